// Fixtures for running the real agent: a complete product folder (agent, signed crypto module,
// codec library, sealed install manifest, sealed policy archive), sealing and unsealing with
// OpenSSL under the build's settings, password-protected 7z archives made with the 7z command,
// and the file entries and archives a publisher would deliver.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tvge2e {

// The build's archive password as text.
std::string ArchivePassword();

// Lowercase hexadecimal SHA-256 of bytes (OpenSSL).
std::string Sha256Hex(const std::string& bytes);

// ARIA-256-CBC with PKCS #7 padding under the build's sealing key and initial value (OpenSSL).
std::string Seal(const std::string& plain);
// The plaintext of sealed bytes; false when they do not unseal.
bool Unseal(const std::string& sealed, std::string& plain);

// A password-protected 7z archive (made with the 7z command) holding each (name, bytes) at its top
// level; its bytes.
std::string Make7z(const std::vector<std::pair<std::string, std::string>>& items);

// The build's policy-signing key (PEM Ed25519 private key).
std::string PolicySigningKey();
// The raw Ed25519 signature over bytes by the PEM private key at keyPath (OpenSSL).
std::string Sign(const std::string& bytes, const std::string& keyPath = PolicySigningKey());
// A password-protected 7z archive holding sealed under name and, beside it, its signature by the
// build's policy key under name + ".sig".
std::string SignedDocumentArchive(const std::string& name, const std::string& sealed);

// One file_info entry of an install manifest; names are relative to the manifest's folder.
struct ManifestEntry {
  std::string name;
  std::string hash;
  std::string version = "1.0.0.0";
  std::string subHash;
};
// The manifest document listing the entries in one folder entry.
std::string ManifestXml(const std::vector<ManifestEntry>& entries);

// One delivered file: its new content, where it goes, and the archive that carries it.
struct Delivery {
  Delivery(std::string entryName, std::string newContent, std::string destinationPath, int type);

  std::string name;
  std::string content;
  std::string destination;
  int updateType;
  std::string version = "1.0.0.0";
  std::string archive;  // a 7z archive holding content under the destination's file name
  std::string source;   // what the policy names as source; set by the test

  // The policy's file element for this delivery (sizes and digests from content and archive);
  // scripts: extra content of the element (onEnter/onLeave).
  std::string Xml(const std::string& scripts = "") const;
};

// A policy document: header (children of policy) and body (what follows policy in the root).
std::string PolicyXml(const std::string& header, const std::string& body);

struct RunOutcome {
  int status = -1;
  std::string output;  // standard output
};

// A product folder: the agent and everything it needs beside it.
class Product {
 public:
  // folder: created when missing; the product's files are added by Install.
  explicit Product(std::string folder);

  const std::string& Folder() const { return folder_; }
  std::string operator/(const std::string& name) const { return folder_ + "/" + name; }

  // Copies the built agent, the signed crypto module and the system's codec library in and seals a
  // manifest listing the agent and the codec library and the extra entries.
  void Install(const std::vector<ManifestEntry>& extra = {});
  // Seals a manifest listing the agent and the codec library as they are now, and the extra entries.
  void WriteManifest(const std::vector<ManifestEntry>& extra = {});
  // The manifest entries of the agent and of the codec library as they are now.
  std::vector<ManifestEntry> OwnEntries() const;
  // Seals the policy document into "tvginst.oqc", signs it with the build's policy key and packs both as
  // the policy archive beside the agent.
  void WritePolicy(const std::string& xml);

  // Runs the agent from the folder (waiting for every process that keeps its output open).
  RunOutcome Run() const;
  // Whether the error log exists, and its unsealed text ("" when missing or not unsealable).
  bool HasErrorLog() const;
  std::string ErrorLog() const;

  // The work folder of the n-th run ("update", "update01", ...): .../install/temp.
  std::string WorkFolder(int number = 0) const;

 private:
  std::string folder_;
};

// The built crypto module without its signature block (the plain ELF image).
std::string UnsignedModule();

}  // namespace tvge2e

// Product fixtures: a complete product folder (agent, signed crypto module, codec library, sealed
// install manifest, sealed policy archive), install manifests, password-protected 7z archives made
// with the 7z command, and the file entries and archives a publisher would deliver. Sealing is done
// by the OpenSSL reference under the keys given; support/BuildSettings.h gives the build's.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tvgtest {

extern const char kCodecLibrary[];  // the system's 7z codec library

// The secrets a product is made with: sealing key (32 bytes), initial value (16 bytes), archive password,
// and the PEM Ed25519 private key its policy documents are signed with (none when empty).
struct ProductKeys {
  std::string sealKey;
  std::string sealIv;
  std::string archivePassword;
  std::string policySigningKey;
  std::string productId;  // the product its signed documents are bound to
};

// A 7z archive (made with the 7z command) holding each (name, bytes) at its top level, encrypted
// with password (none when empty); its bytes.
std::string Make7z(const std::vector<std::pair<std::string, std::string>>& items, const std::string& password);

// Packs the named files of folder (stored under their names, at the archive's top level) into a new
// 7z archive at archivePath with the password given (none when empty), headers encrypted too. Fails
// the test on error.
void Make7zFromFolder(const std::string& archivePath, const std::string& folder, const std::vector<std::string>& names,
                      const std::string& password);

// One file_info entry of an install manifest; names are relative to the manifest's folder.
struct ManifestEntry {
  std::string name;
  std::string hash;
  std::string version = "1.0.0.0";
  std::string subHash;
};
// The manifest document listing the entries in one folder entry with the given path and name (no
// name attribute when empty).
std::string ManifestXml(const std::vector<ManifestEntry>& entries, const std::string& folderPath = "/",
                        const std::string& folderName = "product");

// One delivered file: its new content, where it goes, and the archive that carries it.
struct Delivery {
  Delivery(std::string entryName, std::string newContent, std::string destinationPath, int type,
           const std::string& archivePassword);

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

// A sealed document's archive as a publisher makes it: a 7z archive (under the keys' archive password)
// holding sealed under name and, when the keys have a policy-signing key, its signature under
// name + ".sig".
std::string SignedDocumentArchive(const std::string& name, const std::string& sealed, const ProductKeys& keys);

// The detached signature file (NAME.7z.sig) of the archive bytes as the given role ("policy" or
// "redirection") at place, for product (default: the keys' product), signed by each PEM private key in
// keyPaths (default: the keys' policy-signing key). Made with OpenSSL from the format's description.
std::string ArchiveSignature(const std::string& archive, const std::string& role, const std::string& place,
                             const ProductKeys& keys, const std::string& product = "",
                             const std::vector<std::string>& keyPaths = {});

// Gives the root element of a document an expiry far in the future when it has none (signed documents
// must expire).
std::string WithExpiry(const std::string& xml);

// A document as a publisher serves it: the archive, and beside it its detached signature file.
struct SignedArchive {
  std::string archive;
  std::string signature;
};
// Seals xml (WithExpiry) as name, packs it (SignedDocumentArchive) and signs the archive as role at
// place (ArchiveSignature; empty when the keys have no policy-signing key).
SignedArchive SignDocument(const std::string& name, const std::string& xml, const std::string& role,
                           const std::string& place, const ProductKeys& keys, const std::string& product = "");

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
  Product(std::string folder, ProductKeys keys);

  const std::string& Folder() const { return folder_; }
  std::string operator/(const std::string& name) const { return folder_ + "/" + name; }

  // Copies the built agent, the signed crypto module and the system's codec library in.
  void CopyPrograms();
  // CopyPrograms, then seals a manifest listing the agent and the codec library and the extra entries.
  void Install(const std::vector<ManifestEntry>& extra = {});
  // Seals a manifest listing the agent and the codec library as they are now, and the extra entries.
  void WriteManifest(const std::vector<ManifestEntry>& extra = {});
  // The manifest entries of the agent and of the codec library as they are now.
  std::vector<ManifestEntry> OwnEntries() const;
  // Seals the policy document into "tvginst.oqc" (WithExpiry when signed), signs it with the keys'
  // policy-signing key (when there is one), packs both as the policy archive beside the agent and writes
  // the archive's detached signature "tvginst.oqc.7z.sig" for the place "tvginst.oqc.7z".
  void WritePolicy(const std::string& xml);
  // Puts bytes (whatever they are) as the policy archive, with a detached signature over them by the
  // keys' policy-signing key: the agent gets past the signature and meets the bytes themselves.
  void WritePolicyArchive(const std::string& bytes);

  // Runs the agent from the folder (waiting for every process that keeps its output open).
  RunOutcome Run() const;
  // Whether the error log exists, and its unsealed text ("" when missing or not unsealable).
  bool HasErrorLog() const;
  std::string ErrorLog() const;

  // The work folder of the n-th run ("update", "update01", ...): .../install/temp.
  std::string WorkFolder(int number = 0) const;

  // Sealed and unsealed under the product's keys.
  std::string Seal(const std::string& plain) const;
  bool Unseal(const std::string& sealed, std::string& plain) const;

 private:
  std::string folder_;
  ProductKeys keys_;
};

// The built crypto module without its signature block (the plain ELF image).
std::string UnsignedModule();

}  // namespace tvgtest

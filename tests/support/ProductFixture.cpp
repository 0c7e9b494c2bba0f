#include "support/ProductFixture.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/OpenSslReference.h"
#include "support/TestSupport.h"

namespace tvgtest {

const char kCodecLibrary[] = "/usr/lib/p7zip/7z.so";

namespace {

std::string FileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

std::string Make7z(const std::vector<std::pair<std::string, std::string>>& items, const std::string& password) {
  TempDir staging;
  std::vector<std::string> names;
  for (const auto& item : items) {
    WriteFile(staging / item.first, item.second);
    names.push_back(item.first);
  }
  Make7zFromFolder(staging / "out.7z", staging.path(), names, password);
  return ReadFile(staging / "out.7z");
}

void Make7zFromFolder(const std::string& archivePath, const std::string& folder, const std::vector<std::string>& names,
                      const std::string& password) {
  std::string command = "cd " + ShellQuote(folder) + " && 7z a -t7z -bso0 -bsp0 ";
  if (!password.empty()) command += "-mhe=on " + ShellQuote("-p" + password) + " ";
  command += ShellQuote(archivePath);
  for (const std::string& name : names) command += " " + ShellQuote(name);
  const CommandResult result = RunCommand(command, true);
  ASSERT_EQ(0, result.status) << command << "\n" << result.output;
}

std::string ManifestXml(const std::vector<ManifestEntry>& entries, const std::string& folderPath,
                        const std::string& folderName) {
  std::string xml = "<?xml version=\"1.0\"?><policy><version>1.0.0.0</version><files_info>"
                    "<directory_info path=\"" + folderPath + "\"";
  if (!folderName.empty()) xml += " name=\"" + folderName + "\"";
  xml += ">";
  for (const ManifestEntry& entry : entries) {
    xml += "<file_info name=\"" + entry.name + "\" hash=\"" + entry.hash + "\"";
    if (!entry.subHash.empty()) xml += " sub_hash=\"" + entry.subHash + "\"";
    xml += " version=\"" + entry.version + "\"/>";
  }
  return xml + "</directory_info></files_info></policy>";
}

Delivery::Delivery(std::string entryName, std::string newContent, std::string destinationPath, int type,
                   const std::string& archivePassword)
    : name(std::move(entryName)),
      content(std::move(newContent)),
      destination(std::move(destinationPath)),
      updateType(type),
      archive(Make7z({{FileNameOf(destination), content}}, archivePassword)) {}

std::string Delivery::Xml(const std::string& scripts) const {
  return "<file name=\"" + name + "\">" + scripts + "<version>" + version + "</version><size>" +
         std::to_string(content.size()) + "</size><zipSize>" + std::to_string(archive.size()) +
         "</zipSize><hash>" + Sha256Hex(content) + "</hash><zipHash>" + Sha256Hex(archive) +
         "</zipHash><source>" + source + "</source><destination>" + destination +
         "</destination><updateType>" + std::to_string(updateType) + "</updateType></file>";
}

std::string SignedDocumentArchive(const std::string& name, const std::string& sealed, const ProductKeys& keys) {
  if (keys.policySigningKey.empty()) return Make7z({{name, sealed}}, keys.archivePassword);
  return Make7z({{name, sealed}, {name + ".sig", OpenSslEd25519Sign(keys.policySigningKey, sealed)}},
                keys.archivePassword);
}

namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

void AppendLength(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

std::string ArchiveSignature(const std::string& archive, const std::string& role, const std::string& place,
                             const ProductKeys& keys, const std::string& product,
                             const std::vector<std::string>& keyPaths) {
  const std::string productId = product.empty() ? keys.productId : product;
  const std::string digestHex = Sha256Hex(archive);
  std::string digest;
  for (size_t i = 0; i < digestHex.size(); i += 2) {
    digest += static_cast<char>(std::stoi(digestHex.substr(i, 2), nullptr, 16));
  }
  // "tvg-signed-archive/v1" NUL, then length-prefixed product, role, place, the size and the digest.
  std::string input("tvg-signed-archive/v1", 22);
  for (const std::string* field : {&productId, &role, &place}) {
    AppendLength(input, field->size(), 4);
    input += *field;
  }
  AppendLength(input, archive.size(), 8);
  input += digest;
  std::string text = "tvg-signature 1\nproduct " + productId + "\nrole " + role + "\nplace " + place +
                     "\nsize " + std::to_string(archive.size()) + "\nsha256 " + digestHex + "\n";
  const std::vector<std::string> signers = keyPaths.empty() ? std::vector<std::string>{keys.policySigningKey} : keyPaths;
  for (const std::string& key : signers) {
    text += "ed25519 " + Hex(OpenSslEd25519KeyId(key)) + " " + Hex(OpenSslEd25519Sign(key, input)) + "\n";
  }
  return text;
}

std::string WithExpiry(const std::string& xml) {
  for (const char* root : {"<oqUpdate", "<fileRedirection"}) {
    const size_t at = xml.find(root);
    if (at == std::string::npos) continue;
    const size_t end = xml.find('>', at);
    if (end == std::string::npos || xml.substr(at, end - at).find("expires=") != std::string::npos) return xml;
    std::string out = xml;
    out.insert(at + std::strlen(root), " expires=\"2099-01-01T00:00:00Z\"");
    return out;
  }
  return xml;
}

SignedArchive SignDocument(const std::string& name, const std::string& xml, const std::string& role,
                           const std::string& place, const ProductKeys& keys, const std::string& product) {
  const bool signing = !keys.policySigningKey.empty();
  SignedArchive out;
  out.archive = SignedDocumentArchive(name, SealWith(keys.sealKey, keys.sealIv, signing ? WithExpiry(xml) : xml), keys);
  if (signing) out.signature = ArchiveSignature(out.archive, role, place, keys, product);
  return out;
}

std::string PolicyXml(const std::string& header, const std::string& body) {
  return "<?xml version=\"1.0\"?><oqUpdate><policy>" + header + "</policy>" + body + "</oqUpdate>";
}

Product::Product(std::string folder, ProductKeys keys) : folder_(std::move(folder)), keys_(std::move(keys)) {
  RunCommand("mkdir -p " + ShellQuote(folder_));
  // The agent knows its folder by its resolved path; so do the paths the tests expect.
  char resolved[PATH_MAX];
  if (realpath(folder_.c_str(), resolved) != nullptr) folder_ = resolved;
}

void Product::CopyPrograms() {
  WriteFile(*this / "tvginst", ReadFile(BinDir() + "/tvginst"));
  EXPECT_EQ(0, chmod((*this / "tvginst").c_str(), 0755));
  WriteFile(*this / "libtvcf_osx_u.dylib", ReadFile(BinDir() + "/libtvcf_osx_u.dylib"));
  WriteFile(*this / "7z.so", ReadFile(kCodecLibrary));
}

void Product::Install(const std::vector<ManifestEntry>& extra) {
  CopyPrograms();
  WriteManifest(extra);
}

std::vector<ManifestEntry> Product::OwnEntries() const {
  return {{"tvginst", Sha256Hex(ReadFile(*this / "tvginst")), "1.0.0.0", ""},
          {"7z.so", Sha256Hex(ReadFile(*this / "7z.so")), "1.0.0.0", ""}};
}

void Product::WriteManifest(const std::vector<ManifestEntry>& extra) {
  std::vector<ManifestEntry> entries = OwnEntries();
  entries.insert(entries.end(), extra.begin(), extra.end());
  WriteFile(*this / "tvginfo.oqc", Seal(ManifestXml(entries)));
}

void Product::WritePolicy(const std::string& xml) {
  const SignedArchive policy = SignDocument("tvginst.oqc", xml, "policy", "tvginst.oqc.7z", keys_);
  WriteFile(*this / "tvginst.oqc.7z", policy.archive);
  if (!policy.signature.empty()) WriteFile(*this / "tvginst.oqc.7z.sig", policy.signature);
}

void Product::WritePolicyArchive(const std::string& bytes) {
  WriteFile(*this / "tvginst.oqc.7z", bytes);
  if (!keys_.policySigningKey.empty()) {
    WriteFile(*this / "tvginst.oqc.7z.sig", ArchiveSignature(bytes, "policy", "tvginst.oqc.7z", keys_));
  }
}

RunOutcome Product::Run() const {
  const auto run = RunCommand(ShellQuote(*this / "tvginst"));
  return {run.status, run.output};
}

bool Product::HasErrorLog() const { return Exists(*this / "tvgerr.oqt"); }

std::string Product::ErrorLog() const {
  std::string plain;
  if (!Unseal(ReadFile(*this / "tvgerr.oqt"), plain)) return "";
  return plain;
}

std::string Product::Seal(const std::string& plain) const { return SealWith(keys_.sealKey, keys_.sealIv, plain); }

bool Product::Unseal(const std::string& sealed, std::string& plain) const {
  return UnsealWith(keys_.sealKey, keys_.sealIv, sealed, plain);
}

std::string Product::WorkFolder(int number) const {
  std::string name = "update";
  if (number > 0) name += (number < 10 ? "0" : "") + std::to_string(number);
  return *this / (name + "/install/temp");
}

std::string UnsignedModule() {
  const std::string image = ReadFile(BinDir() + "/libtvcf_osx_u.dylib");
  Elf64_Ehdr header{};
  if (image.size() < sizeof header) return image;
  std::memcpy(&header, image.data(), sizeof header);
  // The section header table ends the ELF image; the signature block follows it.
  const size_t end = header.e_shoff + static_cast<size_t>(header.e_shnum) * header.e_shentsize;
  return image.substr(0, std::min(end, image.size()));
}

}  // namespace tvgtest

/*
 * Makes the inputs the agent reads (sealed documents, signatures, password-protected archives) and
 * lays them out in a product folder where the agent can be run. A policy goes from XML through
 * Seal, then Sign and Make7z, into one archive; a manifest is only sealed. Product remembers just
 * its folder path, so hashes and logs are read from disk at the time of each call. Install has to
 * run before OwnEntries, WriteManifest or Run, which work on the files it copies.
 */
#include "ProductFixture.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/TestSupport.h"
#include "tvg/tvgSettings.h"

namespace tvge2e {
namespace {

const char kCodecLibrary[] = "/usr/lib/p7zip/7z.so";

// With no slash, find_last_of gives npos and adding 1 wraps to 0, so the whole string comes back;
// "/a/b.bin" gives "b.bin".
std::string FileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// One ARIA-256-CBC pass in either direction; false when OpenSSL refuses (bad padding included).
bool Cipher(const std::string& in, std::string& out, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aria_256_cbc(), nullptr, tvg::settings::kSealKey,
                                tvg::settings::kSealIv, encrypt ? 1 : 0) != 1) {
    return false;
  }
  // Padding adds at most one 16-byte block, so 32 spare bytes are enough in both directions; they
  // also keep the buffer non-empty when the input is empty.
  std::string buffer(in.size() + 32, '\0');
  int written = 0;
  int last = 0;
  auto* data = reinterpret_cast<unsigned char*>(&buffer[0]);
  // The final call must write behind what the update wrote. Sealing 20 bytes gives 16 from the
  // update and 16 from the final call; unsealing those 32 gives 16 and then 4, because the last
  // block is held back until its padding is checked.
  if (EVP_CipherUpdate(ctx.get(), data, &written, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), data + written, &last) != 1) {
    return false;
  }
  buffer.resize(static_cast<size_t>(written + last));
  // Assigned only after both steps succeed, so the caller's string is unchanged on failure.
  out = buffer;
  return true;
}

}  // namespace

std::string ArchivePassword() {
  // The explicit size means the array needs no terminator and a zero byte would not cut the
  // password short.
  return std::string(reinterpret_cast<const char*>(tvg::settings::kArchivePassword),
                     tvg::settings::kArchivePasswordSize);
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // The digest buffer has room for the longest digest; only the 32 bytes SHA-256 wrote are
  // converted, giving 64 digits.
  return tvgtest::ToHex(std::string(reinterpret_cast<char*>(digest), length));
}

std::string Seal(const std::string& plain) {
  std::string sealed;
  // An expectation rather than an assertion, because ASSERT macros cannot be used in a function
  // that returns a value; on failure the test is marked failed and an empty string is returned.
  EXPECT_TRUE(Cipher(plain, sealed, true));
  return sealed;
}

bool Unseal(const std::string& sealed, std::string& plain) { return Cipher(sealed, plain, false); }

std::string Make7z(const std::vector<std::pair<std::string, std::string>>& items) {
  tvgtest::TempDir staging;
  std::string names;
  for (const auto& item : items) {
    tvgtest::WriteFile(staging / item.first, item.second);
    names += " " + tvgtest::ShellQuote(item.first);
  }
  // Changing into the staging folder first makes 7z store the bare item names instead of the
  // staging path. The quoted password follows -p without a space, so the shell passes both as one
  // argument.
  const auto made = tvgtest::RunCommand("cd " + tvgtest::ShellQuote(staging.path()) + " && 7z a -bd -p" +
                                            tvgtest::ShellQuote(ArchivePassword()) + " out.7z" + names,
                                        true);
  EXPECT_EQ(0, made.status) << made.output;
  return tvgtest::ReadFile(staging / "out.7z");
}

std::string PolicySigningKey() { return TVG_TEST_POLICY_SIGNING_KEY; }

std::string Sign(const std::string& bytes, const std::string& keyPath) {
  const std::string pem = tvgtest::ReadFile(keyPath);
  // The BIO reads pem in place without copying it, so pem must outlive it; being declared earlier,
  // it is destroyed later.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char signature[64];
  size_t size = sizeof signature;
  // Ed25519 does its own hashing, so the digest argument is null and the message is signed in one
  // call. size goes in as the buffer's capacity and comes out as the signature's length, 64.
  EXPECT_TRUE(key && ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestSign(ctx.get(), signature, &size, reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size()) == 1)
      << "cannot sign with " << keyPath;
  return std::string(reinterpret_cast<const char*>(signature), size);
}

std::string SignedDocumentArchive(const std::string& name, const std::string& sealed) {
  // The signature covers the sealed bytes, not the plaintext, so it can be checked before
  // unsealing.
  return Make7z({{name, sealed}, {name + ".sig", Sign(sealed)}});
}

std::string ManifestXml(const std::vector<ManifestEntry>& entries) {
  std::string xml = "<?xml version=\"1.0\"?><policy><version>1.0.0.0</version><files_info>"
                    "<directory_info path=\"/\" name=\"product\">";
  for (const ManifestEntry& entry : entries) {
    // Values are inserted without XML escaping, so callers must pass names free of quotes,
    // ampersands and less-than signs.
    xml += "<file_info name=\"" + entry.name + "\" hash=\"" + entry.hash + "\"";
    if (!entry.subHash.empty()) xml += " sub_hash=\"" + entry.subHash + "\"";
    xml += " version=\"" + entry.version + "\"/>";
  }
  return xml + "</directory_info></files_info></policy>";
}

// Members are initialised in the order the struct declares them, and archive is built from
// destination and content, so it must stay declared after both.
Delivery::Delivery(std::string entryName, std::string newContent, std::string destinationPath, int type)
    : name(std::move(entryName)),
      content(std::move(newContent)),
      destination(std::move(destinationPath)),
      updateType(type),
      archive(Make7z({{FileNameOf(destination), content}})) {}

// Computed from the members at the time of the call, so source has to be set before. Changing
// content afterwards does not repack archive; the hash would then describe bytes the archive does
// not hold.
std::string Delivery::Xml(const std::string& scripts) const {
  return "<file name=\"" + name + "\">" + scripts + "<version>" + version + "</version><size>" +
         std::to_string(content.size()) + "</size><zipSize>" + std::to_string(archive.size()) +
         "</zipSize><hash>" + Sha256Hex(content) + "</hash><zipHash>" + Sha256Hex(archive) +
         "</zipHash><source>" + source + "</source><destination>" + destination +
         "</destination><updateType>" + std::to_string(updateType) + "</updateType></file>";
}

std::string PolicyXml(const std::string& header, const std::string& body) {
  return "<?xml version=\"1.0\"?><oqUpdate><policy>" + header + "</policy>" + body + "</oqUpdate>";
}

Product::Product(std::string folder) : folder_(std::move(folder)) {
  tvgtest::RunCommand("mkdir -p " + tvgtest::ShellQuote(folder_));
  // The agent knows its folder by its resolved path; so do the paths the tests expect.
  char resolved[PATH_MAX];
  // realpath fails on a missing path, which is why the folder is created first; if it still fails,
  // the path stays as given.
  if (realpath(folder_.c_str(), resolved) != nullptr) folder_ = resolved;
}

void Product::Install(const std::vector<ManifestEntry>& extra) {
  tvgtest::WriteFile(*this / "tvginst", tvgtest::ReadFile(tvgtest::BinDir() + "/tvginst"));
  // Only the bytes were copied, not the file mode, so the agent needs its execute permission set
  // here.
  chmod((*this / "tvginst").c_str(), 0755);
  tvgtest::WriteFile(*this / "libtvcf_osx_u.dylib", tvgtest::ReadFile(tvgtest::BinDir() + "/libtvcf_osx_u.dylib"));
  tvgtest::WriteFile(*this / "7z.so", tvgtest::ReadFile(kCodecLibrary));
  // Last, because the manifest hashes the files copied above.
  WriteManifest(extra);
}

std::vector<ManifestEntry> Product::OwnEntries() const {
  return {{"tvginst", Sha256Hex(tvgtest::ReadFile(*this / "tvginst")), "1.0.0.0", ""},
          {"7z.so", Sha256Hex(tvgtest::ReadFile(*this / "7z.so")), "1.0.0.0", ""}};
}

void Product::WriteManifest(const std::vector<ManifestEntry>& extra) {
  std::vector<ManifestEntry> entries = OwnEntries();
  // Extra entries are appended without a check for duplicates: one named "tvginst" is listed
  // beside the agent's own entry and does not replace it.
  entries.insert(entries.end(), extra.begin(), extra.end());
  tvgtest::WriteFile(*this / "tvginfo.oqc", Seal(ManifestXml(entries)));
}

void Product::WritePolicy(const std::string& xml) {
  tvgtest::WriteFile(*this / "tvginst.oqc.7z", SignedDocumentArchive("tvginst.oqc", Seal(xml)));
}

RunOutcome Product::Run() const {
  const auto run = tvgtest::RunCommand(tvgtest::ShellQuote(*this / "tvginst"));
  return {run.status, run.output};
}

bool Product::HasErrorLog() const { return tvgtest::Exists(*this / "tvgerr.oqt"); }

std::string Product::ErrorLog() const {
  std::string plain;
  // An empty result can also mean a log that did not unseal, so HasErrorLog is the way to ask
  // whether one exists.
  if (!Unseal(tvgtest::ReadFile(*this / "tvgerr.oqt"), plain)) return "";
  return plain;
}

std::string Product::WorkFolder(int number) const {
  std::string name = "update";
  // Numbers below 10 get a leading zero: 0 gives "update", 7 gives "update07" and 12 gives
  // "update12".
  if (number > 0) name += (number < 10 ? "0" : "") + std::to_string(number);
  return *this / (name + "/install/temp");
}

std::string UnsignedModule() {
  const std::string image = tvgtest::ReadFile(tvgtest::BinDir() + "/libtvcf_osx_u.dylib");
  Elf64_Ehdr header{};
  if (image.size() < sizeof header) return image;
  // Copied out because the string's bytes need not be aligned for the header struct.
  std::memcpy(&header, image.data(), sizeof header);
  // The section header table ends the ELF image; the signature block follows it.
  const size_t end = header.e_shoff + static_cast<size_t>(header.e_shnum) * header.e_shentsize;
  // A table at offset 9000 with 30 headers of 64 bytes ends at 10920, and everything from there on
  // is dropped; the minimum keeps the cut within the file.
  return image.substr(0, std::min(end, image.size()));
}

}  // namespace tvge2e

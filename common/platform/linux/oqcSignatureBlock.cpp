#include "oqcSignatureBlock.h"

#include <cstdint>
#include <cstring>
#include <fstream>

#include "oqEd25519.h"

namespace oq {
namespace cmn {
namespace platform {
namespace sigblock {

namespace {

uint32_t LoadLe32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

void AppendLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

bool Parse(const std::string& file, Block& block) {
  if (file.size() < kFixedSize) return false;
  const char* end = file.data() + file.size();
  if (std::memcmp(end - kMagicSize, kMagic, kMagicSize) != 0) return false;
  const uint32_t requirementSize = LoadLe32(end - kMagicSize - 8);
  const uint32_t signatureSize = LoadLe32(end - kMagicSize - 4);
  if (signatureSize != kSignatureSize || requirementSize == 0 || requirementSize > kMaxRequirementSize) return false;
  const size_t blockSize = kFixedSize + requirementSize;
  if (blockSize > file.size()) return false;
  block.contentSize = file.size() - blockSize;
  block.requirements.assign(file, block.contentSize, requirementSize);
  block.signature.assign(file, block.contentSize + requirementSize, kSignatureSize);
  return true;
}

std::string RequirementFor(const std::string& identifier, const std::string& teamId) {
  return "identifier \"" + identifier + "\" and certificate leaf[subject.OU] = \"" + teamId + "\"";
}

bool ReadFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxFileSize) return false;
  content.resize(static_cast<size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(&content[0], size));
}

bool Sign(const std::string& content, const std::string& requirements, const std::string& privateKeyPem,
          std::string& signedFile, std::string& error) {
  if (requirements.empty() || requirements.size() > kMaxRequirementSize) {
    error = "requirement text must be 1 to 4096 bytes";
    return false;
  }
  std::string message = content + requirements;
  AppendLe32(message, static_cast<uint32_t>(requirements.size()));
  std::string signature;
  if (!ed25519::Sign(privateKeyPem, message.data(), message.size(), signature, error)) return false;
  signedFile = content + requirements;
  signedFile += signature;
  AppendLe32(signedFile, static_cast<uint32_t>(requirements.size()));
  AppendLe32(signedFile, static_cast<uint32_t>(kSignatureSize));
  signedFile.append(kMagic, kMagicSize);
  return true;
}

bool Verify(const std::string& file, const std::string& publicKeyPem, std::string& requirements) {
  std::string copy(file);
  return VerifyInPlace(copy, publicKeyPem, requirements);
}

bool VerifyInPlace(std::string& file, const std::string& publicKeyPem, std::string& requirements) {
  Block block;
  if (!Parse(file, block)) return false;
  // The requirement length is signed too, so the boundary between content and requirement text is
  // fixed. The message is the file's own prefix followed by that length: it replaces the signature in
  // the same buffer (a shorter size needs no new storage).
  file.resize(block.contentSize + block.requirements.size());
  AppendLe32(file, static_cast<uint32_t>(block.requirements.size()));
  if (!ed25519::Verify(publicKeyPem, file.data(), file.size(), block.signature)) return false;
  requirements = block.requirements;
  return true;
}

}  // namespace sigblock
}  // namespace platform
}  // namespace cmn
}  // namespace oq

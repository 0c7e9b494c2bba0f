// The signature block appended to a signed library file on Linux:
//
//   [signed content: the file as it was before signing]
//   [requirement text, R bytes of UTF-8]
//   [Ed25519 signature, 64 bytes, over content || requirement text || R as 32-bit little-endian]
//   [R, 32-bit little-endian] [signature length 64, 32-bit little-endian]
//   [magic "TVG-MODULE-SIG01", 16 bytes]
//
// The block is found from the end of the file, so the dynamic loader, which reads the ELF headers at the
// start, is not disturbed. Used by the verifier and by the signing tool.
#pragma once

#include <string>

namespace oq {
namespace cmn {
namespace platform {
namespace sigblock {

constexpr char kMagic[] = "TVG-MODULE-SIG01";
constexpr size_t kMagicSize = 16;
constexpr size_t kSignatureSize = 64;
constexpr size_t kMaxRequirementSize = 4096;
constexpr size_t kFixedSize = kSignatureSize + 4 + 4 + kMagicSize;
// Larger files are not signed or checked: a module is far smaller.
constexpr size_t kMaxFileSize = 512u << 20;

struct Block {
  size_t contentSize = 0;  // bytes of the file before the block
  std::string requirements;
  std::string signature;
};

// Finds a well-formed block at the end of file; false when there is none.
bool Parse(const std::string& file, Block& block);

// The requirement text for a library identifier signed by a team.
std::string RequirementFor(const std::string& identifier, const std::string& teamId);

// Reads a whole file (up to kMaxFileSize); false when it cannot.
bool ReadFile(const std::string& path, std::string& content);

// Signs content || requirements with a PEM private key (Ed25519) and returns content followed by the block.
// On failure returns false with a message in error.
bool Sign(const std::string& content, const std::string& requirements, const std::string& privateKeyPem,
          std::string& signedFile, std::string& error);

// Verifies file against a PEM public key (Ed25519); on success gives the requirement text.
bool Verify(const std::string& file, const std::string& publicKeyPem, std::string& requirements);
// Verify without a second copy of the file: the buffer itself becomes the signed message, so a file
// is held in memory once. `file` is left changed.
bool VerifyInPlace(std::string& file, const std::string& publicKeyPem, std::string& requirements);

}  // namespace sigblock
}  // namespace platform
}  // namespace cmn
}  // namespace oq

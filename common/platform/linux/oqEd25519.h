// Ed25519 signatures over bytes in memory, with keys in PEM form (OpenSSL underneath). Used by the
// module's signature block and by signed policy documents.
#pragma once

#include <cstddef>
#include <string>

namespace oq {
namespace cmn {
namespace platform {
namespace ed25519 {

// Size of every signature.
constexpr std::size_t kSignatureSize = 64;

// Signs size bytes at data with the Ed25519 private key in privateKeyPem. False with error ("not an
// Ed25519 private key in PEM form", "signing failed") and signature unchanged otherwise.
bool Sign(const std::string& privateKeyPem, const void* data, std::size_t size, std::string& signature,
          std::string& error);

// Whether signature (exactly kSignatureSize bytes) is the signature of the Ed25519 public key in
// publicKeyPem over size bytes at data. False for any other key, text or length.
bool Verify(const std::string& publicKeyPem, const void* data, std::size_t size, const std::string& signature);

// The identity of an Ed25519 key: the SHA-256 of its raw 32-byte public key (32 bytes), from the PEM
// public key, or from the PEM private key when isPrivate. False for any other key or text.
bool KeyId(const std::string& pem, bool isPrivate, std::string& id);

}  // namespace ed25519
}  // namespace platform
}  // namespace cmn
}  // namespace oq

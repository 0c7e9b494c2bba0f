/*
 * Wraps OpenSSL's EVP interface in calls that take and return byte strings and keep no state
 * between them. The digest helpers build on OpenSslDigest, and sealing and unsealing both go
 * through OpenSslAria. The Ed25519 functions load the PEM key anew on each call. Refusals by the
 * ARIA and unseal calls come back as false, while digest, seal and key failures are recorded as
 * non-fatal test failures and yield an empty string.
 */
#include "support/OpenSslReference.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>

#include "support/TestSupport.h"

namespace tvgtest {

std::string OpenSslDigest(const EVP_MD* md, const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr) != 1) {
    ADD_FAILURE() << "EVP_Digest failed";
    return std::string();
  }
  // The length is passed explicitly because a raw digest may contain zero bytes; SHA-256 gives 32
  // of them.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Sha256Hex(const std::string& bytes) { return ToHex(OpenSslDigest(EVP_sha256(), bytes)); }

std::string FileSha256Hex(const std::string& path) {
  // Keeps a file that cannot be opened apart from an empty one, which still has a digest of 64
  // hexadecimal characters.
  if (!std::ifstream(path, std::ios::binary).is_open()) return std::string();
  return Sha256Hex(ReadFile(path));
}

namespace {

// Lengths are in bytes, so 24 selects ARIA-192. Any other length gives null, which OpenSslAria
// turns into false.
const EVP_CIPHER* AriaCipher(std::size_t keyLength, bool cbc) {
  switch (keyLength) {
    case 16: return cbc ? EVP_aria_128_cbc() : EVP_aria_128_ecb();
    case 24: return cbc ? EVP_aria_192_cbc() : EVP_aria_192_ecb();
    case 32: return cbc ? EVP_aria_256_cbc() : EVP_aria_256_ecb();
    default: return nullptr;
  }
}

}  // namespace

bool OpenSslAria(bool encrypt, const std::string& key, const std::string& iv, const std::string& in,
                 std::string& out, bool padding) {
  const EVP_CIPHER* cipher = AriaCipher(key.size(), !iv.empty());
  // OpenSSL takes the iv as a bare pointer and reads 16 bytes from it, so the length must be
  // checked here.
  if (cipher == nullptr || (!iv.empty() && iv.size() != 16)) return false;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  const auto* ivBytes = iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data());
  // Padding is set after the init call because it applies to a context that already has its
  // cipher. Without padding, input that is not a multiple of 16 bytes fails in the final step.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, keyBytes, ivBytes, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1) {
    return false;
  }
  // Padding adds at most 16 bytes, so 32 is ample: 20 bytes encrypt to 32 in a buffer of 52. The
  // extra room also keeps the buffer non-empty for empty input.
  std::string buffer(in.size() + 32, '\0');
  auto* data = reinterpret_cast<unsigned char*>(&buffer[0]);
  int written = 0;
  int last = 0;
  // The final step writes right behind the first output. When decrypting with padding, the last
  // block is held back until that step has checked it, so out is assigned only after both succeed.
  if (EVP_CipherUpdate(ctx.get(), data, &written, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), data + written, &last) != 1) {
    return false;
  }
  buffer.resize(static_cast<std::size_t>(written + last));
  out = buffer;
  return true;
}

// The sizes choose the cipher: ARIA-256-CBC needs a 32-byte key and a 16-byte iv, and an empty iv
// would select ECB.
std::string SealWith(const std::string& key, const std::string& iv, const std::string& plain) {
  std::string sealed;
  EXPECT_TRUE(OpenSslAria(true, key, iv, plain, sealed)) << "OpenSSL refused to seal";
  return sealed;
}

// True means the padding was well formed, which does not prove the key right. plain is unchanged
// on false.
bool UnsealWith(const std::string& key, const std::string& iv, const std::string& sealed, std::string& plain) {
  return OpenSslAria(false, key, iv, sealed, plain);
}

std::string OpenSslEd25519Sign(const std::string& keyPath, const std::string& bytes) {
  const std::string pem = ReadFile(keyPath);
  // The BIO reads from pem without copying, so pem must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char signature[64];
  std::size_t size = sizeof signature;
  // Ed25519 does its own hashing, so no digest is named and the message is signed in one call.
  // size goes in as the buffer's capacity and comes out as the signature's length.
  const bool signedOk =
      key && ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestSign(ctx.get(), signature, &size, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
  EXPECT_TRUE(signedOk) << "OpenSSL could not sign with " << keyPath;
  return signedOk ? std::string(reinterpret_cast<const char*>(signature), size) : std::string();
}

std::string OpenSslEd25519PublicKey(const std::string& keyPath) {
  const std::string pem = ReadFile(keyPath);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  // A key type without a raw form, such as RSA, fails here, as does one whose raw key is not 32
  // bytes.
  const bool ok = key && EVP_PKEY_get_raw_public_key(key.get(), raw, &size) == 1 && size == sizeof raw;
  EXPECT_TRUE(ok) << "OpenSSL could not read the public key of " << keyPath;
  return ok ? std::string(reinterpret_cast<const char*>(raw), size) : std::string();
}

std::string OpenSslEd25519KeyId(const std::string& keyPath) {
  const std::string pem = ReadFile(keyPath);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  const bool ok = key && EVP_PKEY_get_raw_public_key(key.get(), raw, &size) == 1 && size == sizeof raw;
  EXPECT_TRUE(ok) << "OpenSSL could not read the public key of " << keyPath;
  // Returns before raw is hashed, since it may not have been filled in.
  if (!ok) return std::string();
  unsigned char digest[32];
  unsigned int digestSize = 0;
  // Hashes the raw key rather than the PEM text, so the id does not depend on how the file is laid
  // out.
  EVP_Digest(raw, size, digest, &digestSize, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), digestSize);
}

}  // namespace tvgtest

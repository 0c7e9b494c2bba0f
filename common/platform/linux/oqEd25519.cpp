#include "oqEd25519.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace oq {
namespace cmn {
namespace platform {
namespace ed25519 {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The Ed25519 key in pem; null for any other key or text.
PkeyPtr LoadKey(const std::string& pem, bool isPrivate) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = isPrivate ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                            : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  PkeyPtr owned(key);
  if (owned && EVP_PKEY_get_id(owned.get()) != EVP_PKEY_ED25519) owned.reset();
  return owned;
}

}  // namespace

bool Sign(const std::string& privateKeyPem, const void* data, std::size_t size, std::string& signature,
          std::string& error) {
  PkeyPtr key = LoadKey(privateKeyPem, true);
  if (!key) {
    error = "not an Ed25519 private key in PEM form";
    return false;
  }
  MdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned char raw[kSignatureSize];
  std::size_t rawSize = sizeof raw;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), raw, &rawSize, static_cast<const unsigned char*>(data), size) != 1 ||
      rawSize != kSignatureSize) {
    error = "signing failed";
    return false;
  }
  signature.assign(reinterpret_cast<const char*>(raw), rawSize);
  return true;
}

bool Verify(const std::string& publicKeyPem, const void* data, std::size_t size, const std::string& signature) {
  if (signature.size() != kSignatureSize) return false;
  PkeyPtr key = LoadKey(publicKeyPem, false);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          static_cast<const unsigned char*>(data), size) == 1;
}

bool KeyId(const std::string& pem, bool isPrivate, std::string& id) {
  PkeyPtr key = LoadKey(pem, isPrivate);
  unsigned char raw[32];
  std::size_t rawSize = sizeof raw;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw, &rawSize) != 1 || rawSize != sizeof raw ||
      EVP_Digest(raw, rawSize, digest, &digestSize, EVP_sha256(), nullptr) != 1 || digestSize != 32) {
    return false;
  }
  id.assign(reinterpret_cast<const char*>(digest), digestSize);
  return true;
}

}  // namespace ed25519
}  // namespace platform
}  // namespace cmn
}  // namespace oq

/*
 * Signs data and checks detached signatures with Ed25519 through OpenSSL. Both directions load
 * their PEM key through LoadEd25519 and then make one call over the complete data. The check
 * against the built-in key is the general check with a fixed public key. Keys and contexts are
 * held by smart pointers, so every return path frees them.
 */
#include "oqDocumentSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "tvg/tvgSettings.h"

using oq::cmn::oqString;

const char kDocumentSignatureSuffix[] = ".sig";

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
PkeyPtr LoadEd25519(const oqString& pem, bool isPrivate) {
  // The BIO reads pem's own memory without copying it, so pem must stay alive until BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = isPrivate ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                            : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  PkeyPtr owned(key);
  // The PEM readers accept other key types too, such as RSA; those are dropped here, so callers
  // need only test for null.
  if (owned && EVP_PKEY_get_id(owned.get()) != EVP_PKEY_ED25519) owned.reset();
  return owned;
}

}  // namespace

bool oqfVerifyDocumentSignature(const oqString& data, const oqString& signature, const oqString& publicKeyPem) {
  if (signature.size() != kDocumentSignatureSize) return false;
  PkeyPtr key = LoadEd25519(publicKeyPem, false);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing. Results are compared with 1
  // because OpenSSL may report an error as a negative number, which a plain truth test would take
  // for a match.
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

bool oqfVerifyTrustedDocumentSignature(const oqString& data, const oqString& signature) {
  static const oqString trusted(reinterpret_cast<const char*>(tvg::settings::kPolicyTrustedKeyPem),
                                tvg::settings::kPolicyTrustedKeyPemSize);
  return oqfVerifyDocumentSignature(data, signature, trusted);
}

bool oqfSignDocument(const oqString& data, const oqString& privateKeyPem, oqString& signature, oqString& error) {
  PkeyPtr key = LoadEd25519(privateKeyPem, true);
  if (!key) {
    error = "not an Ed25519 private key in PEM form";
    return false;
  }
  MdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned char raw[kDocumentSignatureSize];
  // Passed in as the room in raw, and set by EVP_DigestSign to the length written.
  size_t size = sizeof raw;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), raw, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      size != kDocumentSignatureSize) {
    error = "signing failed";
    return false;
  }
  // The caller's signature is assigned only after every step succeeded; a failure sets error and
  // leaves signature as it was.
  signature.assign(reinterpret_cast<const char*>(raw), size);
  return true;
}

// RSA under a fixed 2048-bit key: OAEP decryption and PSS verification of arbitrary bytes, and of
// OpenSSL's own ciphertexts and signatures with one byte changed or none. Invariant: the module and
// OpenSSL accept the same inputs and OAEP gives the same message.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "rsa_u.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes a number as little-endian 32-bit words, lowest word first, zero-filled to the full
// TV_RSA_WORDS. BN_bn2lebinpad fails if the number needs more bytes, so a value that does not fit
// stops the run. The exponent 65537 has the bytes 01 00 01, giving words[0] = 0x00010001 and zeros
// after it.
void ToWords(const BIGNUM* bn, uint32_t* words) {
  uint8_t bytes[4 * TV_RSA_WORDS];
  FUZZ_CHECK(BN_bn2lebinpad(bn, bytes, sizeof(bytes)) == static_cast<int>(sizeof(bytes)));
  for (int i = 0; i < TV_RSA_WORDS; ++i) {
    // The top byte is widened first: as an int, a value from 0x80 up would be shifted into the
    // sign bit.
    words[i] = bytes[4 * i] | (bytes[4 * i + 1] << 8) | (bytes[4 * i + 2] << 16) | (uint32_t(bytes[4 * i + 3]) << 24);
  }
}

// The same key in both forms: evp for OpenSSL, priv and pub for the module. The static in TheKey
// keeps evp alive, so nothing frees it.
struct Key {
  EVP_PKEY* evp = nullptr;
  _RSA_PRIVATE_KEY priv{};
  _RSA_PUBLIC_KEY pub{};
};

// One key for the whole run, from OpenSSL, as the module's records (p the larger prime).
const Key& TheKey() {
  static const Key key = [] {
    Key k;
    k.evp = EVP_RSA_gen(2048);
    FUZZ_CHECK(k.evp != nullptr);
    // Null pointers make EVP_PKEY_get_bn_param allocate each number, which is then ours to free.
    BIGNUM *n = nullptr, *e = nullptr, *p = nullptr, *q = nullptr, *dp = nullptr, *dq = nullptr, *qinv = nullptr;
    EVP_PKEY_get_bn_param(k.evp, "n", &n);
    EVP_PKEY_get_bn_param(k.evp, "e", &e);
    EVP_PKEY_get_bn_param(k.evp, "rsa-factor1", &p);
    EVP_PKEY_get_bn_param(k.evp, "rsa-factor2", &q);
    EVP_PKEY_get_bn_param(k.evp, "rsa-exponent1", &dp);
    EVP_PKEY_get_bn_param(k.evp, "rsa-exponent2", &dq);
    // Each CRT exponent belongs to its prime, so dp and dq move with p and q. The inverse of q
    // modulo p depends on the order too, hence it is computed only after the swap.
    if (BN_cmp(p, q) < 0) {
      std::swap(p, q);
      std::swap(dp, dq);
    }
    BN_CTX* ctx = BN_CTX_new();
    qinv = BN_mod_inverse(nullptr, q, p, ctx);
    BN_CTX_free(ctx);
    k.priv.bits = k.pub.bits = 2048;
    ToWords(n, k.priv.n);
    ToWords(e, k.priv.e);
    ToWords(p, k.priv.p);
    ToWords(q, k.priv.q);
    ToWords(dp, k.priv.dp);
    ToWords(dq, k.priv.dq);
    ToWords(qinv, k.priv.qinv);
    ToWords(n, k.pub.n);
    ToWords(e, k.pub.e);
    for (BIGNUM* bn : {n, e, p, q, dp, dq, qinv}) BN_clear_free(bn);
    return k;
  }();
  return key;
}

// The caller frees the context. An unset label means the empty label in OAEP.
EVP_PKEY_CTX* OaepContext(EVP_PKEY* key, bool encrypt, const Bytes& label) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  const bool ok = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
  FUZZ_CHECK(ok);
  if (!label.empty()) {
    // On success the context takes ownership of the label and frees it with OpenSSL's allocator,
    // so it cannot be given the vector's own memory.
    void* copy = OPENSSL_memdup(label.data(), label.size());
    FUZZ_CHECK(EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, static_cast<int>(label.size())) == 1);
  }
  return ctx;
}

// The caller frees only the returned context, because pctx belongs to it. The salt length is fixed
// at 32, so verification refuses any other.
EVP_MD_CTX* PssContext(EVP_PKEY* key, bool sign) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  const bool ok = (sign ? EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, key)
                        : EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, key)) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1;
  FUZZ_CHECK(ok);
  return md;
}

// Both sides decrypt the same bytes and need agree only on acceptance, not on error codes. outLen
// goes in as the buffer's capacity and comes back as the message length; the output is compared
// only on success.
void Oaep(const Key& key, Bytes ct, const Bytes& label) {
  EVP_PKEY_CTX* ctx = OaepContext(key.evp, false, label);
  Bytes expected(256);
  size_t expectedLen = expected.size();
  const bool theirs = EVP_PKEY_decrypt(ctx, expected.data(), &expectedLen, ct.data(), ct.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  Bytes out(256);
  uint32_t outLen = static_cast<uint32_t>(out.size());
  const uint32_t ours = RSA_OAEP_decrypt(&key.priv, ct.data(), static_cast<uint32_t>(ct.size()),
                                         label.empty() ? nullptr : label.data(),
                                         static_cast<uint32_t>(label.size()), out.data(), &outLen);
  FUZZ_CHECK((ours == 0) == theirs);
  if (theirs) {
    FUZZ_CHECK(outLen == expectedLen);
    FUZZ_CHECK(std::equal(expected.begin(), expected.begin() + expectedLen, out.begin()));
  }
}

void Pss(const Key& key, const Bytes& msg, const Bytes& sig) {
  EVP_MD_CTX* md = PssContext(key.evp, false);
  const bool theirs = EVP_DigestVerify(md, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(md);
  // The module refuses null pointers (result 2): an empty message is still an address.
  static const uint8_t kNothing = 0;
  const uint32_t ours = verify_RSASSA(msg.empty() ? &kNothing : msg.data(), static_cast<uint32_t>(msg.size()), sig.data(),
                                      static_cast<uint32_t>(sig.size()), &key.pub);
  FUZZ_CHECK((ours == 0) == theirs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Key& key = TheKey();
  FuzzedDataProvider input(data, size);
  const uint8_t mode = input.ConsumeIntegral<uint8_t>();
  const uint16_t flip = input.ConsumeIntegral<uint16_t>();
  const Bytes label = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
  switch (mode % 4) {
    case 0:  // arbitrary ciphertext
      // Modes from 128 up ask for 257 bytes, one more than the modulus; mode 4 asks for 256. Input
      // that runs out gives a shorter ciphertext.
      Oaep(key, input.ConsumeBytes<uint8_t>(256 + (mode >> 7)), label);
      break;
    case 1: {  // OpenSSL's ciphertext of the rest, perhaps with one byte changed
      const Bytes msg = input.ConsumeRemainingBytes<uint8_t>();
      // OAEP with SHA-256 leaves 256 - 2 * 32 - 2 = 190 bytes for the message. Encrypting more
      // would fail the check below; -1 keeps such input out of the corpus.
      if (msg.size() > 190) return -1;
      EVP_PKEY_CTX* ctx = OaepContext(key.evp, true, label);
      Bytes ct(256);
      size_t ctLen = ct.size();
      FUZZ_CHECK(EVP_PKEY_encrypt(ctx, ct.data(), &ctLen, msg.data(), msg.size()) == 1);
      EVP_PKEY_CTX_free(ctx);
      // The low bit of flip decides whether to change a byte, the other bits where. With flip 7
      // and mode 5, byte 3 is XORed with 5. The mask is odd, so the byte really changes.
      if (flip & 1) ct[(flip >> 1) % ct.size()] ^= static_cast<uint8_t>(mode | 1);
      Oaep(key, ct, label);
      break;
    }
    case 2: {  // arbitrary signature
      // Taken in its own statement, since the order in which call arguments are evaluated is
      // unspecified.
      const Bytes sig = input.ConsumeBytes<uint8_t>(256);
      Pss(key, input.ConsumeRemainingBytes<uint8_t>(), sig);
      break;
    }
    default: {  // OpenSSL's signature of the rest, perhaps with one byte changed
      const Bytes msg = input.ConsumeRemainingBytes<uint8_t>();
      EVP_MD_CTX* md = PssContext(key.evp, true);
      Bytes sig(256);
      size_t sigLen = sig.size();
      FUZZ_CHECK(EVP_DigestSign(md, sig.data(), &sigLen, msg.data(), msg.size()) == 1);
      EVP_MD_CTX_free(md);
      // The position wraps at the signature's length: flip 515 gives 257 % 256, byte 1.
      if (flip & 1) sig[(flip >> 1) % sig.size()] ^= static_cast<uint8_t>(mode | 1);
      Pss(key, msg, sig);
      break;
    }
  }
  return 0;
}

// The crypto module's wrapper: handle bookkeeping, the state machine, the known-answer tests and the
// forwarding of each service to its algorithm unit.
#include "tv_cu_wrapper.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "aria_u.h"
#include "ctr_drbg_u.h"
#include "noise_mac.h"
#include "rsa_u.h"
#include "sha_u.h"
#include "tv_util.h"

#ifdef TVCF_TESTING
// Test builds expose the known-answer tables (see tv_cu_wrapper_internal.h) so that a test can corrupt
// them; the shipped module keeps them constant and private.
#include "tv_cu_wrapper_internal.h"
#define TVCF_KAT_TABLE
namespace tvcf_kat {
#else
#define TVCF_KAT_TABLE static const
namespace {
#endif
#include "tv_cu_kat_tables.inc"
}  // namespace

#ifdef TVCF_TESTING
using namespace tvcf_kat;
#endif

namespace {

// Fixed when the module is built; known to nothing outside it.
const char kSignatureText[TV_CU_SIGNATURE_BYTES + 1] = "7F3A9C21D84E6B05A1C3E97F2D4B8061C5A9E3F7";
const uint64_t kHandleMask = 0x5A3C96E1F00F7B2Dull;

// Trailer layout of the integrity check (see docs/formats.md).
const uint8_t kTrailerMarker[16] = {'T', 'V', 'C', 'F', '-', 'M', 'O', 'D', 'U', 'L', 'E', '-', 'S', 'I', 'G', '1'};
const uint32_t kTrailerOffL = 16, kTrailerOffSig = 20, kTrailerOffSigHash = 276, kTrailerOffBits = 308,
               kTrailerOffExp = 312, kTrailerOffModulus = 316;

// Wrappers issued by Create and not yet destroyed. The module expects one handle per process; the fixed
// table keeps the bookkeeping free of allocation and exceptions.
const unsigned kMaxLiveWrappers = 256;
const void* g_live[kMaxLiveWrappers];

bool IsLive(const void* address) {
  if (address == nullptr) return false;
  for (const void* live : g_live) {
    if (live == address) return true;
  }
  return false;
}

bool Remember(const void* address) {
  for (const void*& slot : g_live) {
    if (slot == nullptr) {
      slot = address;
      return true;
    }
  }
  return false;
}

void Forget(const void* address) {
  for (const void*& slot : g_live) {
    if (slot == address) slot = nullptr;
  }
}

// A result that leaves the wrapper unusable: memory exhausted, repeated generator output, and for key
// generation five failed pair-wise tests.
enum CriticalSet { kCriticalNone, kCriticalMemory, kCriticalRandom, kCriticalKeyGen };

bool IsCritical(uint32_t rc, CriticalSet set) {
  switch (set) {
    case kCriticalMemory:
      return rc == TV_ERR_MEMORY;
    case kCriticalRandom:
      return rc == TV_ERR_MEMORY || rc == TV_ERR_RNG_REPEAT;
    case kCriticalKeyGen:
      return rc == TV_ERR_MEMORY || rc == TV_ERR_RNG_REPEAT || rc == TV_ERR_RSA_KEYGEN;
    case kCriticalNone:
      break;
  }
  return false;
}

void WordsFromBigEndian(const uint8_t* bytes, uint32_t len, uint32_t* words) {
  for (uint32_t i = 0; i < len / 4; ++i) {
    words[i] = tv_load_be32(bytes + len - 4 * (i + 1));
  }
}

uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The test key pair as interface records.
void TestKeys(_RSA_PUBLIC_KEY* pub, _RSA_PRIVATE_KEY* priv) {
  memset(pub, 0, sizeof *pub);
  memset(priv, 0, sizeof *priv);
  pub->bits = priv->bits = 2048;
  WordsFromBigEndian(kKatRsaN, 256, pub->n);
  WordsFromBigEndian(kKatRsaN, 256, priv->n);
  pub->e[0] = priv->e[0] = 65537;
  WordsFromBigEndian(kKatRsaP, 128, priv->p);
  WordsFromBigEndian(kKatRsaQ, 128, priv->q);
  WordsFromBigEndian(kKatRsaDp, 128, priv->dp);
  WordsFromBigEndian(kKatRsaDq, 128, priv->dq);
  WordsFromBigEndian(kKatRsaQinv, 128, priv->qinv);
}

#ifdef TVCF_TESTING
const char* g_integrity_file = nullptr;
#endif

// The absolute, link-free path of the file this code was loaded from, or false.
bool OwnFilePath(char* path) {
#ifdef TVCF_TESTING
  if (g_integrity_file != nullptr) {
    if (strlen(g_integrity_file) >= PATH_MAX) return false;
    strcpy(path, g_integrity_file);
    return true;
  }
#endif
  Dl_info info;
  memset(&info, 0, sizeof info);
  if (dladdr(reinterpret_cast<void*>(&CTvCuWap::verify_Integrty), &info) == 0 || info.dli_fname == nullptr) {
    return false;
  }
  return realpath(info.dli_fname, path) != nullptr;
}

}  // namespace

#ifdef TVCF_TESTING
void TvSetIntegrityFile(const char* path) { g_integrity_file = path; }
uint64_t TvHandleMaskForTests() { return kHandleMask; }
const char* TvSignatureTextForTests() { return kSignatureText; }
#endif

CTvCuWap::CTvCuWap() : state(TV_STATE_INIT) { memcpy(signature, kSignatureText, TV_CU_SIGNATURE_BYTES); }

CTvCuWap::~CTvCuWap() { tv_wipe(signature, sizeof signature); }

CTvCuWap* CTvCuWap::Create() {
  CTvCuWap* wrapper = new (std::nothrow) CTvCuWap();
  if (wrapper == nullptr) return nullptr;
  if (!Remember(wrapper)) {
    delete wrapper;
    return nullptr;
  }
  return wrapper;
}

void CTvCuWap::Destroy(CTvCuWap* wrapper) {
  if (wrapper == nullptr) return;
  wrapper->DestroyCrypt();
  Forget(wrapper);
  delete wrapper;
}

void* CTvCuWap::Mask(const void* address) {
  return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) ^ uintptr_t(kHandleMask));
}

void* CTvCuWap::Unmask(const void* handle) { return Mask(handle); }

bool CTvCuWap::HasSignature(const void* address) {
  if (!IsLive(address)) return false;
  return memcmp(address, kSignatureText, TV_CU_SIGNATURE_BYTES) == 0;
}

uint32_t CTvCuWap::SetRetByCurState() const { return state == TV_STATE_INIT ? TV_ERR_HANDLE : TV_ERR_STATE; }

uint32_t CTvCuWap::InitializeCrypt() {
  const uint32_t rc = DoKAT();
  if (rc != TV_OK) return rc;
  return TvRBGInitialize();
}

uint32_t CTvCuWap::DoKAT() {
  switch (state) {
    case TV_STATE_ERROR:
      return TV_ERR_STATE;
    case TV_STATE_INIT:
    case TV_STATE_READY:
    case TV_STATE_SELFTEST:
      state = TV_STATE_SELFTEST;
      break;
    default:  // a finished wrapper: the tests still run, but it cannot become ready
      state = TV_STATE_ERROR;
      break;
  }
  static uint32_t (*const kTests[])() = {Kat_SHA,      Kat_RSA_PSS, Kat_ARIA,           Kat_HMAC,
                                         Kat_CTR_DRBG, Kat_RSAES,   Entropy_Health_Test};
  for (uint32_t (*test)() : kTests) {
    const uint32_t rc = test();
    if (rc != TV_OK) {
      state = TV_STATE_ERROR;
      return rc;
    }
  }
  if (state == TV_STATE_SELFTEST) state = TV_STATE_READY;
  return TV_OK;
}

uint32_t CTvCuWap::DestroyCrypt() {
  TvRBGFinalize();
  state = TV_STATE_END;
  return TV_OK;
}

uint32_t CTvCuWap::TvSetState(TV_CRYPTO_STATE next) {
  if (next == state) return TV_OK;
  bool admitted = false;
  if (state == TV_STATE_INIT || state == TV_STATE_READY) {
    admitted = next == TV_STATE_END || next == TV_STATE_SELFTEST || next == TV_STATE_ERROR;
  } else if (state == TV_STATE_SELFTEST) {
    admitted = next == TV_STATE_END || next == TV_STATE_READY || next == TV_STATE_ERROR;
  }
  if (!admitted) {
    state = TV_STATE_ERROR;
    return TV_ERR_STATE;
  }
  state = next;
  return TV_OK;
}

// ---- services ----

#define TVCF_FORWARD(call, critical)                 \
  do {                                               \
    const uint32_t rc_ = (call);                     \
    if (IsCritical(rc_, critical)) state = TV_STATE_ERROR; \
    return rc_;                                      \
  } while (0)

uint32_t CTvCuWap::GenRandom(uint32_t len, uint8_t* out) { TVCF_FORWARD(TvGetRamdom(out, len), kCriticalRandom); }

uint32_t CTvCuWap::KeyGenSymm(ARIA_KEY_SIZE size, _tag_sk_key_buffer* key) {
  // Size 0 is the generator's own refusal (no key bytes to draw); other sizes outside the three key
  // lengths are a length error.
  if (size != 0 && size != ARIA_KEY_128 && size != ARIA_KEY_192 && size != ARIA_KEY_256) return TV_ERR_LENGTH;
  TVCF_FORWARD(KeyGen(size, key), kCriticalRandom);
}

uint32_t CTvCuWap::EncSymm(_tag_sk_key_buffer* key, ARIA_OP_MODE mode, const uint8_t* in, uint32_t in_len,
                           uint8_t* out, uint32_t* out_len) {
  if (out_len == nullptr) return TV_ERR_NULL_ARG;
  return Encrypt(key, mode, in, in_len, out, out_len);
}

uint32_t CTvCuWap::DecSymm(_tag_sk_key_buffer* key, ARIA_OP_MODE mode, const uint8_t* in, uint32_t in_len,
                           uint8_t* out, uint32_t* out_len) {
  if (out_len == nullptr) return TV_ERR_NULL_ARG;
  return Decrypt(key, mode, in, in_len, out, out_len);
}

uint32_t CTvCuWap::HashSHA(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len, SHA_MD_TYPE type) {
  if (type != SHA_MD_256 && type != SHA_MD_512) return TV_ERR_LENGTH;
  if (out_len == nullptr) return TV_ERR_NULL_ARG;
  if (*out_len < uint32_t(type)) {
    *out_len = type;
    return TV_ERR_LENGTH;
  }
  return type == SHA_MD_256 ? hash_SHA256(in, in_len, out, TV_SHA256_DIGEST_LEN)
                            : hash_SHA512(in, in_len, out, TV_SHA512_DIGEST_LEN);
}

uint32_t CTvCuWap::HashMAC(const uint8_t* in, uint32_t in_len, const uint8_t* key, uint32_t key_len, uint8_t* out,
                           uint32_t* out_len, SHA_MD_TYPE type) {
  if (type != SHA_MD_256 && type != SHA_MD_512) return TV_ERR_LENGTH;
  if (out_len == nullptr) return TV_ERR_NULL_ARG;
  if (*out_len < uint32_t(type)) {
    *out_len = type;
    return TV_ERR_LENGTH;
  }
  return type == SHA_MD_256 ? hmac_SHA256(in, in_len, key, key_len, out) : hmac_SHA512(in, in_len, key, key_len, out);
}

uint32_t CTvCuWap::KeyGenAsymm(_RSA_PUBLIC_KEY* pub, _RSA_PRIVATE_KEY* priv, RSA_KEY_SIZE size) {
  if (size != RSA_KEY_2048) return TV_ERR_LENGTH;
  TVCF_FORWARD(RSA_Key_Gen(size, priv, pub), kCriticalKeyGen);
}

uint32_t CTvCuWap::TvEncPK(_RSA_PUBLIC_KEY* pub, const uint8_t* msg, uint32_t msg_len, const uint8_t* label,
                           uint32_t label_len, uint8_t* out, uint32_t* out_len) {
  TVCF_FORWARD(RSA_OAEP_encrypt(pub, msg, msg_len, label, label_len, out, out_len, 0), kCriticalRandom);
}

uint32_t CTvCuWap::TvDecPK(_RSA_PRIVATE_KEY* priv, const uint8_t* in, uint32_t in_len, const uint8_t* label,
                           uint32_t label_len, uint8_t* out, uint32_t* out_len) {
  TVCF_FORWARD(RSA_OAEP_decrypt(priv, in, in_len, label, label_len, out, out_len), kCriticalMemory);
}

uint32_t CTvCuWap::TvSignPK(const uint8_t* msg, uint32_t msg_len, uint8_t* sig, uint32_t* sig_len,
                            _RSA_PRIVATE_KEY* priv) {
  TVCF_FORWARD(sign_RSASSA(msg, msg_len, sig, sig_len, priv, 0), kCriticalRandom);
}

uint32_t CTvCuWap::TvVerifyPK(const uint8_t* msg, uint32_t msg_len, const uint8_t* sig, uint32_t sig_len,
                              _RSA_PUBLIC_KEY* pub) {
  TVCF_FORWARD(verify_RSASSA(msg, msg_len, sig, sig_len, pub), kCriticalMemory);
}

#undef TVCF_FORWARD

// ---- known-answer tests ----

uint32_t CTvCuWap::Kat_SHA() {
  static const char* const kSha256Messages[2] = {"abc", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"};
  static const char* const kSha512Messages[2] = {
      "abc",
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnop"
      "qrstu"};
  uint8_t digest[TV_SHA512_DIGEST_LEN];
  for (int i = 0; i < 2; ++i) {
    const uint8_t* msg = reinterpret_cast<const uint8_t*>(kSha256Messages[i]);
    if (hash_SHA256(msg, uint32_t(strlen(kSha256Messages[i])), digest, TV_SHA256_DIGEST_LEN) != TV_OK ||
        memcmp(digest, kKatSha256Digest[i], TV_SHA256_DIGEST_LEN) != 0) {
      return TV_ERR_KAT_SHA256;
    }
  }
  for (int i = 0; i < 2; ++i) {
    const uint8_t* msg = reinterpret_cast<const uint8_t*>(kSha512Messages[i]);
    if (hash_SHA512(msg, uint32_t(strlen(kSha512Messages[i])), digest, TV_SHA512_DIGEST_LEN) != TV_OK ||
        memcmp(digest, kKatSha512Digest[i], TV_SHA512_DIGEST_LEN) != 0) {
      return TV_ERR_KAT_SHA512;
    }
  }
  return TV_OK;
}

uint32_t CTvCuWap::Kat_HMAC() {
  static const char kMessage1[] = "Hi There";
  static const char kMessage7[] =
      "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
      "hashed before being used by the HMAC algorithm.";
  uint8_t key1[20], key7[131];
  memset(key1, 0x0b, sizeof key1);
  memset(key7, 0xaa, sizeof key7);
  const uint8_t* keys[2] = {key1, key7};
  const uint32_t key_lens[2] = {sizeof key1, sizeof key7};
  const uint8_t* msgs[2] = {reinterpret_cast<const uint8_t*>(kMessage1), reinterpret_cast<const uint8_t*>(kMessage7)};
  const uint32_t msg_lens[2] = {sizeof kMessage1 - 1, sizeof kMessage7 - 1};
  uint8_t mac[TV_SHA512_DIGEST_LEN];
  for (int i = 0; i < 2; ++i) {
    if (hmac_SHA256(msgs[i], msg_lens[i], keys[i], key_lens[i], mac) != TV_OK ||
        memcmp(mac, kKatHmacSha256[i], TV_SHA256_DIGEST_LEN) != 0) {
      return TV_ERR_KAT_HMAC_SHA256;
    }
    if (hmac_SHA512(msgs[i], msg_lens[i], keys[i], key_lens[i], mac) != TV_OK ||
        memcmp(mac, kKatHmacSha512[i], TV_SHA512_DIGEST_LEN) != 0) {
      return TV_ERR_KAT_HMAC_SHA512;
    }
  }
  return TV_OK;
}

uint32_t CTvCuWap::Kat_ARIA() {
  uint32_t rc = TV_OK;
  for (int v = 0; v < 6 && rc == TV_OK; ++v) {
    _tag_sk_key_buffer key;
    memset(&key, 0, sizeof key);
    key.key_len = 16u + 8u * uint32_t(v % 3);
    memcpy(key.key, kKatAriaKey, key.key_len);
    const ARIA_OP_MODE mode = v < 3 ? ARIA_OP_ECB : ARIA_OP_CBC;
    if (mode == ARIA_OP_CBC) memcpy(key.iv, kKatAriaIv, sizeof key.iv);
    uint8_t cipher[32], plain[32];
    uint32_t cipher_len = sizeof cipher, plain_len = sizeof plain;
    if (Encrypt(&key, mode, kKatAriaPlain[v], 16, cipher, &cipher_len) != TV_OK ||
        Decrypt(&key, mode, cipher, cipher_len, plain, &plain_len) != TV_OK ||
        memcmp(cipher, kKatAriaCipher[v], 16) != 0 || plain_len != 16 || memcmp(plain, kKatAriaPlain[v], 16) != 0) {
      rc = TV_ERR_KAT_ARIA;
    }
    tv_wipe(&key, sizeof key);
  }
  return rc;
}

uint32_t CTvCuWap::Kat_CTR_DRBG() {
  for (int v = 0; v < 2; ++v) {
    uint8_t out[16] = {0};
    TvRBGFinalize();
    const uint32_t rc = ctr_drbg_test(kKatDrbgEntropy[v], 16, kKatDrbgNonce[v], 8, kKatDrbgPersonalisation[v], 16,
                                      kKatDrbgReseedEntropy[v], 16, out, sizeof out);
    TvRBGFinalize();
    if (rc != TV_OK || memcmp(out, kKatDrbgOutput[v], sizeof out) != 0) return TV_ERR_KAT_DRBG;
  }
  return TV_OK;
}

uint32_t CTvCuWap::Kat_RSA_PSS() {
  _RSA_PUBLIC_KEY pub;
  _RSA_PRIVATE_KEY priv;
  TestKeys(&pub, &priv);
  uint32_t rc = TV_OK;
  for (int m = 0; m < 2 && rc == TV_OK; ++m) {
    uint8_t sig[256];
    uint32_t sig_len = sizeof sig;
    if (sign_RSASSA(kKatRsaMessage[m], 16, sig, &sig_len, &priv, 1) != TV_OK ||
        verify_RSASSA(kKatRsaMessage[m], 16, sig, sig_len, &pub) != TV_OK || sig_len != 256 ||
        memcmp(sig, kKatRsaPssSignature[m], 256) != 0) {
      rc = TV_ERR_KAT_RSA_PSS;
    }
  }
  tv_wipe(&priv, sizeof priv);
  return rc;
}

uint32_t CTvCuWap::Kat_RSAES() {
  _RSA_PUBLIC_KEY pub;
  _RSA_PRIVATE_KEY priv;
  TestKeys(&pub, &priv);
  uint32_t rc = TV_OK;
  for (int m = 0; m < 2 && rc == TV_OK; ++m) {
    uint8_t cipher[256] = {0}, plain[256] = {0};
    uint32_t cipher_len = sizeof cipher, plain_len = sizeof plain;
    if (RSA_OAEP_encrypt(&pub, kKatRsaMessage[m], 16, nullptr, 0, cipher, &cipher_len, 1) != TV_OK ||
        RSA_OAEP_decrypt(&priv, cipher, cipher_len, nullptr, 0, plain, &plain_len) != TV_OK || cipher_len != 256 ||
        memcmp(cipher, kKatRsaOaepCiphertext[m], 256) != 0 || plain_len != 16 ||
        memcmp(plain, kKatRsaMessage[m], 16) != 0) {
      rc = TV_ERR_KAT_RSAES;
    }
  }
  tv_wipe(&priv, sizeof priv);
  return rc;
}

uint32_t CTvCuWap::Entropy_Health_Test() {
  uint8_t first[NOISE_POOL_BYTES], second[NOISE_POOL_BYTES];
  memset(first, 0, sizeof first);
  memset(second, 0, sizeof second);
  GetNoise(first, sizeof first);
  GetNoise(second, sizeof second);
  const bool same = memcmp(first, second, sizeof first) == 0;
  tv_wipe(first, sizeof first);
  tv_wipe(second, sizeof second);
  return same ? TV_ERR_ENTROPY : TV_OK;
}

// ---- module file check ----

uint32_t CTvCuWap::verify_Integrty() {
  char path[PATH_MAX];
  if (!OwnFilePath(path)) return TV_ERR_INTEGRITY;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return TV_ERR_INTEGRITY;

  uint32_t rc = TV_ERR_INTEGRITY;
  uint8_t* data = nullptr;
  uint8_t trailer[TV_CU_TRAILER_BYTES];
  do {
    if (fseek(file, 0, SEEK_END) != 0) break;
    const long size = ftell(file);
    if (size <= long(TV_CU_TRAILER_BYTES)) break;
    const long body = size - long(TV_CU_TRAILER_BYTES);
    if (fseek(file, body, SEEK_SET) != 0 || fread(trailer, 1, sizeof trailer, file) != sizeof trailer) break;

    if (memcmp(trailer, kTrailerMarker, sizeof kTrailerMarker) != 0) break;
    uint8_t sig_hash[TV_SHA256_DIGEST_LEN];
    hash_SHA256(trailer + kTrailerOffSig, 256, sig_hash, sizeof sig_hash);
    if (!tv_ct_equal(sig_hash, trailer + kTrailerOffSigHash, sizeof sig_hash)) break;

    // L counts leading bytes of the file; as a signed number it must lie within the part before the trailer.
    const int32_t covered = int32_t(LoadLE32(trailer + kTrailerOffL));
    if (covered < 0 || long(covered) > body) break;

    _RSA_PUBLIC_KEY pub;
    memset(&pub, 0, sizeof pub);
    pub.bits = LoadLE32(trailer + kTrailerOffBits);
    pub.e[0] = LoadLE32(trailer + kTrailerOffExp);
    for (uint32_t i = 0; i < 64; ++i) pub.n[i] = LoadLE32(trailer + kTrailerOffModulus + 4 * i);

    data = new (std::nothrow) uint8_t[covered > 0 ? covered : 1];
    if (data == nullptr) break;
    if (fseek(file, 0, SEEK_SET) != 0 || fread(data, 1, size_t(covered), file) != size_t(covered)) break;
    if (verify_RSASSA(data, uint32_t(covered), trailer + kTrailerOffSig, 256, &pub) == TV_OK) rc = TV_OK;
  } while (false);

  delete[] data;
  fclose(file);
  return rc;
}

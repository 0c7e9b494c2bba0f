// Constant-time checks of the crypto module's secret-handling operations, run under valgrind memcheck.
//
// Each group marks its secret inputs undefined (VALGRIND_MAKE_MEM_UNDEFINED). Memcheck then reports
// every conditional branch ("Conditional jump or move depends on uninitialised value(s)") and every
// memory address ("Use of uninitialised value of size N") computed from a secret, wherever it happens
// in the module. Results are marked defined again before the harness looks at them, so that only what
// the output itself reveals (its length, accept or reject) may depend on a secret. The harness also
// checks each result against a value computed beforehand with nothing marked, so a group that did not
// run its operation cannot pass.
//
// Run by CTest as `valgrind --error-exitcode=99 tvg_ct_check <group>` (label ct). Without valgrind the
// client requests do nothing and only the results are checked.
#include <dlfcn.h>
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aria_u.h"
#include "ctr_drbg_u.h"
#include "rsa_u.h"
#include "sha_u.h"
#include "tv_cu.h"
#include "tv_cu_wrapper_internal.h"
#include "tv_util.h"

namespace {

using aria_u_detail::AriaPath;
using Bytes = std::vector<uint8_t>;

int g_failures = 0;

void Secret(const void* p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void Reveal(const void* p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }
template <typename T>
void Reveal(const T& v) {
  Reveal(&v, sizeof v);
}

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++g_failures;
  }
}

// Deterministic filler bytes (xorshift).
Bytes Filler(size_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x >> 7);
  }
  return out;
}

// ARIA ---------------------------------------------------------------------------------------------

_tag_sk_key_buffer AriaKey(uint32_t key_len, uint32_t seed) {
  _tag_sk_key_buffer k;
  memset(&k, 0, sizeof k);
  k.key_len = key_len;
  const Bytes key = Filler(key_len, seed), iv = Filler(16, seed + 1);
  memcpy(k.key, key.data(), key_len);
  memcpy(k.iv, iv.data(), 16);
  return k;
}

// The key bytes are secret; the length, the IV and the mode are not.
void SecretKey(const _tag_sk_key_buffer& k) { Secret(k.key, sizeof k.key); }

struct Run {
  uint32_t rc;
  uint32_t len;
  Bytes out;
};

Run AriaEncrypt(AriaPath path, const _tag_sk_key_buffer& key, ARIA_OP_MODE mode, const Bytes& plain, bool secret) {
  _tag_sk_key_buffer k = key;
  Bytes in = plain, out(plain.size() + 16);
  uint32_t len = uint32_t(out.size());
  if (secret) {
    SecretKey(k);
    Secret(in.data(), in.size());
  }
  const uint32_t rc = aria_u_detail::Encrypt_on(path, &k, mode, in.data(), uint32_t(in.size()), out.data(), &len);
  Reveal(rc);
  Reveal(len);
  Reveal(out.data(), out.size());
  return {rc, len, out};
}

// Decryption with a secret key; the ciphertext is marked too, so the padding and the plaintext are
// secret whichever way they are derived.
Run AriaDecrypt(AriaPath path, const _tag_sk_key_buffer& key, ARIA_OP_MODE mode, const Bytes& cipher, bool secret) {
  _tag_sk_key_buffer k = key;
  Bytes in = cipher, out(cipher.size() + 16);
  uint32_t len = uint32_t(out.size());
  if (secret) {
    SecretKey(k);
    Secret(in.data(), in.size());
  }
  const uint32_t rc = aria_u_detail::Decrypt_on(path, &k, mode, in.data(), uint32_t(in.size()), out.data(), &len);
  Reveal(rc);
  Reveal(len);
  Reveal(out.data(), out.size());
  return {rc, len, out};
}

// Raw blocks without padding through the block function (ECB, or CBC from the key's IV), for
// ciphertexts whose decrypted padding is chosen.
Bytes AriaRaw(const _tag_sk_key_buffer& key, ARIA_OP_MODE mode, const Bytes& plain) {
  ARIA_ROUND_KEYS ks;
  const uint32_t rounds = key_schedule(&key, &ks, ARIA_DIR_ENCRYPT);
  Bytes out = plain;
  uint8_t chain[16];
  memcpy(chain, key.iv, 16);
  for (size_t off = 0; off < out.size(); off += 16) {
    if (mode == ARIA_OP_CBC) {
      for (int i = 0; i < 16; ++i) out[off + i] ^= chain[i];
    }
    DoCryption(&ks, rounds, &out[off]);
    memcpy(chain, &out[off], 16);
  }
  return out;
}

void CheckSame(const Run& want, const Run& got, const std::string& what) {
  Check(want.rc == got.rc, what + ": result " + std::to_string(got.rc) + ", expected " + std::to_string(want.rc));
  Check(want.len == got.len, what + ": length");
  Check(want.out == got.out, what + ": output");
}

void AriaBlockFunction(AriaPath path, const std::string& path_name, uint32_t key_len) {
  const std::string name = path_name + " block function, key " + std::to_string(key_len);
  const _tag_sk_key_buffer key = AriaKey(key_len, 100 + key_len);
  const Bytes block = Filler(16, 7);
  Bytes want[2];
  for (int secret = 0; secret < 2; ++secret) {
    _tag_sk_key_buffer k = key;
    if (secret) SecretKey(k);
    for (int dir = 0; dir < 2; ++dir) {
      ARIA_ROUND_KEYS ks;
      const uint32_t rounds = aria_u_detail::key_schedule_on(path, &k, &ks, dir);
      Bytes b = block;
      if (secret) Secret(b.data(), b.size());
      aria_u_detail::DoCryption_on(path, &ks, rounds, b.data());
      Reveal(b.data(), b.size());
      if (secret) {
        Check(b == want[dir], name + (dir ? " decrypt" : " encrypt"));
      } else {
        want[dir] = b;
      }
    }
  }
}

// Every path the processor (as valgrind presents it) offers. Valgrind cannot execute the GFNI and VAES
// instructions and hides them from CPUID; it runs AES-NI. So under valgrind the portable and the
// 128-bit AES-NI paths run.
void Aria() {
  const struct {
    AriaPath path;
    const char* name;
  } kPaths[] = {{AriaPath::kPortable, "portable"},
                {AriaPath::kAesni, "AES-NI"},
                {AriaPath::kVaes, "AES-NI+VAES"},
                {AriaPath::kGfni, "GFNI"},
                {AriaPath::kGfniWide, "GFNI+AVX2"}};
  for (const auto& p : kPaths) {
    const AriaPath path = p.path;
    const std::string path_name = p.name;
    if (!aria_u_detail::aria_path_available(path)) {
      std::printf("aria: %s path not available here, not checked\n", path_name.c_str());
      continue;
    }
    std::printf("aria: checking the %s path\n", path_name.c_str());
    for (uint32_t key_len : {16u, 24u, 32u}) {
      AriaBlockFunction(path, path_name, key_len);
      for (ARIA_OP_MODE mode : {ARIA_OP_ECB, ARIA_OP_CBC}) {
        const std::string name =
            path_name + " key " + std::to_string(key_len) + (mode == ARIA_OP_ECB ? " ECB" : " CBC");
        const _tag_sk_key_buffer key = AriaKey(key_len, key_len + mode);
        // 83 bytes: five whole blocks and a partial one, so that grouped and single blocks both run.
        const Bytes plain = Filler(83, 3);
        const Run enc_ref = AriaEncrypt(path, key, mode, plain, false);
        Check(enc_ref.rc == TV_OK && enc_ref.len == 96, name + ": reference encryption");
        CheckSame(enc_ref, AriaEncrypt(path, key, mode, plain, true), name + " encrypt");

        const Bytes cipher(enc_ref.out.begin(), enc_ref.out.begin() + enc_ref.len);
        const Run dec_ref = AriaDecrypt(path, key, mode, cipher, false);
        Check(dec_ref.rc == TV_OK && dec_ref.len == 83, name + ": reference decryption");
        CheckSame(dec_ref, AriaDecrypt(path, key, mode, cipher, true), name + " decrypt");

        // Padding bytes of every kind, valid and invalid: the check may reveal only accept or reject.
        for (uint8_t last : {uint8_t(0x00), uint8_t(0x01), uint8_t(0x10), uint8_t(0x11), uint8_t(0xff)}) {
          Bytes padded = Filler(48, 5);
          padded[47] = last;
          const Bytes raw = AriaRaw(key, mode, padded);
          const Run ref = AriaDecrypt(path, key, mode, raw, false);
          const bool valid = last >= 1 && last <= 16;
          Check(ref.rc == (valid ? TV_OK : uint32_t(TV_ERR_ARIA_DECRYPT)), name + ": reference padding case");
          CheckSame(ref, AriaDecrypt(path, key, mode, raw, true), name + " padding byte " + std::to_string(last));
        }
      }
    }
  }
}

// SHA-2 and HMAC ------------------------------------------------------------------------------------

void Sha() {
  for (uint32_t len : {0u, 3u, 55u, 64u, 200u}) {
    const Bytes msg = Filler(len, 11 + len);
    for (int wide = 0; wide < 2; ++wide) {
      const std::string name = std::string(wide ? "SHA-512" : "SHA-256") + " of " + std::to_string(len) + " bytes";
      Bytes want(64), got(64);
      Bytes in = msg;
      (wide ? hash_SHA512 : hash_SHA256)(in.data(), len, want.data(), wide ? 64 : 32);
      Secret(in.data(), in.size());
      const uint32_t rc = (wide ? hash_SHA512 : hash_SHA256)(in.data(), len, got.data(), wide ? 64 : 32);
      Reveal(rc);
      Reveal(got.data(), got.size());
      Check(rc == 0 && got == want, name);
    }
  }
}

void Hmac() {
  for (uint32_t key_len : {20u, 64u, 65u, 128u, 131u}) {
    const Bytes key = Filler(key_len, 21 + key_len), msg = Filler(150, 22);
    for (int wide = 0; wide < 2; ++wide) {
      const std::string name = std::string(wide ? "HMAC-SHA-512" : "HMAC-SHA-256") + ", key of " +
                               std::to_string(key_len) + " bytes";
      auto mac = wide ? hmac_SHA512 : hmac_SHA256;
      Bytes want(64), got(64), k = key, m = msg;
      mac(m.data(), uint32_t(m.size()), k.data(), key_len, want.data());
      Secret(k.data(), k.size());
      Secret(m.data(), m.size());
      const uint32_t rc = mac(m.data(), uint32_t(m.size()), k.data(), key_len, got.data());
      Reveal(rc);
      Reveal(got.data(), got.size());
      Check(rc == 0 && got == want, name);
    }
  }
}

// Comparison helpers ---------------------------------------------------------------------------------

void Compare() {
  const Bytes a = Filler(64, 31);
  struct Case {
    const char* name;
    int flip;  // index of the byte that differs, or -1
  };
  for (const Case& c : {Case{"equal", -1}, Case{"first byte differs", 0}, Case{"last byte differs", 63},
                        Case{"middle byte differs", 17}}) {
    Bytes x = a, y = a;
    if (c.flip >= 0) y[size_t(c.flip)] ^= 0x40;
    Secret(x.data(), x.size());
    Secret(y.data(), y.size());
    bool same = tv_ct_equal(x.data(), y.data(), x.size());
    Reveal(same);
    Check(same == (c.flip < 0), std::string("tv_ct_equal, ") + c.name);
  }
}

// RSA with a secret private key ------------------------------------------------------------------------

void WordsFromBigEndian(const uint8_t* bytes, uint32_t len, uint32_t* words) {
  for (uint32_t i = 0; i < len / 4; ++i) words[i] = tv_load_be32(bytes + len - 4 * (i + 1));
}

// The self-test key pair; everything but n and e is secret.
_RSA_PRIVATE_KEY SecretRsaKey() {
  _RSA_PRIVATE_KEY priv;
  memset(&priv, 0, sizeof priv);
  priv.bits = 2048;
  WordsFromBigEndian(tvcf_kat::kKatRsaN, 256, priv.n);
  priv.e[0] = 65537;
  WordsFromBigEndian(tvcf_kat::kKatRsaP, 128, priv.p);
  WordsFromBigEndian(tvcf_kat::kKatRsaQ, 128, priv.q);
  WordsFromBigEndian(tvcf_kat::kKatRsaDp, 128, priv.dp);
  WordsFromBigEndian(tvcf_kat::kKatRsaDq, 128, priv.dq);
  WordsFromBigEndian(tvcf_kat::kKatRsaQinv, 128, priv.qinv);
  Secret(priv.p, sizeof priv.p);
  Secret(priv.q, sizeof priv.q);
  Secret(priv.dp, sizeof priv.dp);
  Secret(priv.dq, sizeof priv.dq);
  Secret(priv.qinv, sizeof priv.qinv);
  return priv;
}

void RsaOaepDecrypt() {
  const _RSA_PRIVATE_KEY priv = SecretRsaKey();
  for (int m = 0; m < 2; ++m) {
    const std::string name = "OAEP decryption of self-test ciphertext " + std::to_string(m);
    uint8_t out[256];
    uint32_t len = sizeof out;
    const uint32_t rc = RSA_OAEP_decrypt(&priv, tvcf_kat::kKatRsaOaepCiphertext[m], 256, nullptr, 0, out, &len);
    Reveal(rc);
    Reveal(len);
    Reveal(out, sizeof out);
    Check(rc == TV_OK && len == 16 && memcmp(out, tvcf_kat::kKatRsaMessage[m], 16) == 0, name);
  }
  // A ciphertext that does not decode: the decoding may reveal only that it failed.
  uint8_t bad[256];
  memcpy(bad, tvcf_kat::kKatRsaOaepCiphertext[0], 256);
  bad[200] ^= 1;
  uint8_t out[256];
  uint32_t len = sizeof out;
  const uint32_t rc = RSA_OAEP_decrypt(&priv, bad, 256, nullptr, 0, out, &len);
  Reveal(rc);
  Reveal(len);
  Check(rc == 5634, "OAEP decryption of a damaged ciphertext fails");
}

void RsaPssSign() {
  const _RSA_PRIVATE_KEY priv = SecretRsaKey();
  for (int m = 0; m < 2; ++m) {
    uint8_t sig[256];
    uint32_t len = sizeof sig;
    const uint32_t rc = sign_RSASSA(tvcf_kat::kKatRsaMessage[m], 16, sig, &len, &priv, /*test=*/1);
    Reveal(rc);
    Reveal(len);
    Reveal(sig, sizeof sig);
    Check(rc == TV_OK && len == 256 && memcmp(sig, tvcf_kat::kKatRsaPssSignature[m], 256) == 0,
          "PSS signature of self-test message " + std::to_string(m));
  }
}

// The shipped module through its interface ---------------------------------------------------------
//
// The same services as the agent reaches them: the built library loaded with dlopen, a handle from
// TvInit (self-tests and integrity check included), then the symmetric services with secret keys and
// data. The expected values come from the units, computed with nothing marked.

CTv_cu* LoadModule() {
  void* lib = dlopen(TVG_CT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return nullptr;
  auto get = reinterpret_cast<TvGetCTvCuFn>(dlsym(lib, "getCTv_cu"));
  return get != nullptr ? get() : nullptr;
}

void ModuleSymmetric() {
  CTv_cu* m = LoadModule();
  void* handle = nullptr;
  Check(m != nullptr, std::string("loading ") + TVG_CT_MODULE_PATH);
  if (m == nullptr) return;
  Check(m->TvInit(&handle) == TV_OK, "TvInit");
  if (handle == nullptr) return;

  for (ARIA_OP_MODE mode : {ARIA_OP_ECB, ARIA_OP_CBC}) {
    const std::string name = std::string("TvEncSymk/TvDecSymk ") + (mode == ARIA_OP_ECB ? "ECB" : "CBC");
    const _tag_sk_key_buffer key = AriaKey(32, 60 + mode);
    const Bytes plain = Filler(70, 61);
    const Run enc_ref = AriaEncrypt(AriaPath::kPortable, key, mode, plain, false);
    _tag_sk_key_buffer k = key;
    Bytes in = plain, out(96, 0);
    unsigned len = unsigned(out.size());
    SecretKey(k);
    Secret(in.data(), in.size());
    uint32_t rc = m->TvEncSymk(handle, &k, mode, in.data(), unsigned(in.size()), out.data(), &len);
    Reveal(rc);
    Reveal(len);
    Reveal(out.data(), out.size());
    Check(rc == enc_ref.rc && len == enc_ref.len && memcmp(out.data(), enc_ref.out.data(), len) == 0,
          name + " encrypt");

    for (int valid = 0; valid < 2; ++valid) {
      Bytes padded = Filler(64, 62);
      padded[63] = valid ? 0x05 : 0x20;
      const Bytes raw = AriaRaw(key, mode, padded);
      const Run dec_ref = AriaDecrypt(AriaPath::kPortable, key, mode, raw, false);
      k = key;
      Bytes c = raw, p(raw.size() + 16, 0);
      unsigned plen = unsigned(p.size());
      SecretKey(k);
      Secret(c.data(), c.size());
      rc = m->TvDecSymk(handle, &k, mode, c.data(), unsigned(c.size()), p.data(), &plen);
      Reveal(rc);
      Reveal(plen);
      Reveal(p.data(), p.size());
      Check(rc == dec_ref.rc && plen == dec_ref.len && p == dec_ref.out,
            name + (valid ? " decrypt" : " decrypt with bad padding"));
    }
  }

  for (SHA_MD_TYPE type : {SHA_MD_256, SHA_MD_512}) {
    const std::string name = type == SHA_MD_256 ? "SHA-256" : "SHA-512";
    const Bytes msg = Filler(150, 63), key = Filler(40, 64);
    Bytes want_hash(64, 0), want_mac(64, 0);
    (type == SHA_MD_256 ? hash_SHA256 : hash_SHA512)(msg.data(), uint32_t(msg.size()), want_hash.data(), type);
    (type == SHA_MD_256 ? hmac_SHA256 : hmac_SHA512)(msg.data(), uint32_t(msg.size()), key.data(),
                                                      uint32_t(key.size()), want_mac.data());
    Bytes m1 = msg, k1 = key, out(64, 0);
    unsigned len = 64;
    Secret(m1.data(), m1.size());
    uint32_t rc = m->TvHash(handle, type, m1.data(), unsigned(m1.size()), out.data(), &len);
    Reveal(rc);
    Reveal(len);
    Reveal(out.data(), out.size());
    Check(rc == TV_OK && memcmp(out.data(), want_hash.data(), type) == 0, "TvHash " + name);

    len = 64;
    Secret(k1.data(), k1.size());
    rc = m->TvHMAC(handle, type, k1.data(), unsigned(k1.size()), m1.data(), unsigned(m1.size()), out.data(), &len);
    Reveal(rc);
    Reveal(len);
    Reveal(out.data(), out.size());
    Check(rc == TV_OK && memcmp(out.data(), want_mac.data(), type) == 0, "TvHMAC " + name);
  }
  m->TvDestroy(handle);
}

// The random bit generator on an explicit state: instantiate, generate across a counter carry, reseed
// and generate again with the entropy, the nonce and the state marked secret.
void Drbg() {
  ctr_initialize();
  const Bytes entropy = Filler(32, 71), nonce = Filler(16, 72), reseed = Filler(32, 73);
  auto run = [&](bool secret) {
    Bytes e = entropy, n = nonce, r = reseed, out(83, 0);
    if (secret) {
      Secret(e.data(), e.size());
      Secret(n.data(), n.size());
      Secret(r.data(), r.size());
    }
    CTR_DRBG_STATE state;
    uint32_t rc = ctr_drbg_instantiate(&state, e.data(), uint32_t(e.size()), n.data(), uint32_t(n.size()), nullptr, 0);
    // A counter that carries through its low bytes on the next block.
    std::memset(state.V + 12, 0xff, 4);
    if (rc == TV_OK) rc = ctr_drbg_generate(&state, out.data(), uint32_t(out.size()), nullptr, 0);
    if (rc == TV_OK) rc = ctr_drbg_reseed(&state, r.data(), uint32_t(r.size()), nullptr, 0);
    Bytes second(40, 0);
    if (rc == TV_OK) rc = ctr_drbg_generate(&state, second.data(), uint32_t(second.size()), nullptr, 0);
    out.insert(out.end(), second.begin(), second.end());
    Reveal(rc);
    Reveal(out.data(), out.size());
    tv_wipe(&state, sizeof state);
    return rc == TV_OK ? out : Bytes();
  };
  const Bytes want = run(false);
  const Bytes got = run(true);
  Check(!want.empty() && want == got, "CTR_DRBG instantiate, generate, reseed, generate");
}

// Canaries: leaks the check must report, proving that marking and memcheck work in this build.

volatile uint8_t g_sink;

void CanaryBranch() {
  Bytes s = Filler(16, 41);
  Secret(s.data(), s.size());
  uint8_t v = s[3];
  if (v & 1) g_sink = 1;  // a branch on a secret bit
  else g_sink = 2;
}

void CanaryIndex() {
  static const uint8_t table[256] = {1};
  Bytes s = Filler(16, 42);
  Secret(s.data(), s.size());
  g_sink = table[s[5]];  // an address computed from a secret byte
}

struct Group {
  const char* name;
  void (*run)();
};
const Group kGroups[] = {
    {"aria", Aria},
    {"sha", Sha},
    {"hmac", Hmac},
    {"compare", Compare},
    {"drbg", Drbg},
    {"module_symmetric", ModuleSymmetric},
    {"rsa_oaep_decrypt", RsaOaepDecrypt},
    {"rsa_pss_sign", RsaPssSign},
    {"canary_branch", CanaryBranch},
    {"canary_index", CanaryIndex},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s GROUP\ngroups:", argv[0]);
    for (const Group& g : kGroups) std::fprintf(stderr, " %s", g.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  for (const Group& g : kGroups) {
    if (std::strcmp(argv[1], g.name) != 0) continue;
    g.run();
    std::printf("%s: %s%s\n", g.name, g_failures == 0 ? "results correct" : "WRONG RESULTS",
                RUNNING_ON_VALGRIND ? " (under valgrind)" : " (not under valgrind: no constant-time check)");
    return g_failures == 0 ? 0 : 1;
  }
  std::fprintf(stderr, "unknown group %s\n", argv[1]);
  return 2;
}

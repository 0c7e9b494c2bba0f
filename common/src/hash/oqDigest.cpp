#include "oqDigest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <new>

namespace oq {
namespace cmn {
namespace digest {

namespace {

const EVP_MD* Fetch(const char* name, const EVP_MD* fallback) {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  // Kept for the life of the process. Without it every Init looks the algorithm up again, which costs
  // more than hashing a short message.
  if (EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr)) return md;
#else
  (void)name;
#endif
  return fallback;
}

const EVP_MD* MessageDigest(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kMd5: {
      static const EVP_MD* const md = Fetch("MD5", EVP_md5());
      return md;
    }
    case Algorithm::kSha1: {
      static const EVP_MD* const md = Fetch("SHA1", EVP_sha1());
      return md;
    }
    case Algorithm::kSha256: {
      static const EVP_MD* const md = Fetch("SHA256", EVP_sha256());
      return md;
    }
  }
  return nullptr;
}

// The seeded MD5 variant starts from other initial values, which EVP cannot be given: it runs on
// OpenSSL's MD5 functions of the older interface, deprecated since OpenSSL 3.0 but still provided.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
constexpr uint32_t kMd5SeedMultiplier[4] = {3, 5, 7, 11};

bool SeededMd5Init(MD5_CTX& ctx, uint32_t seed) {
  if (MD5_Init(&ctx) != 1) return false;
  ctx.A += seed * kMd5SeedMultiplier[0];
  ctx.B += seed * kMd5SeedMultiplier[1];
  ctx.C += seed * kMd5SeedMultiplier[2];
  ctx.D += seed * kMd5SeedMultiplier[3];
  return true;
}

bool SeededMd5Update(MD5_CTX& ctx, const uint8_t* data, size_t len) { return MD5_Update(&ctx, data, len) == 1; }

bool SeededMd5Final(MD5_CTX& ctx, uint8_t* out) { return MD5_Final(out, &ctx) == 1; }
#pragma GCC diagnostic pop

}  // namespace

size_t SizeOf(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kMd5:
      return 16;
    case Algorithm::kSha1:
      return 20;
    case Algorithm::kSha256:
      return 32;
  }
  return 0;
}

struct Context::State {
  EVP_MD_CTX* running = nullptr;
  EVP_MD_CTX* peek = nullptr;  // made at the first Peek, emptied after each
  bool open = false;           // between a successful Init and Final
  bool seeded = false;         // the computation runs in md5 below, not in running
  MD5_CTX md5{};

  ~State() {
    EVP_MD_CTX_free(running);
    EVP_MD_CTX_free(peek);
    OPENSSL_cleanse(&md5, sizeof md5);
  }
};

Context::Context(Algorithm algorithm) : m_algorithm(algorithm) {}

Context::~Context() = default;

bool Context::Init(uint32_t seed) {
  if (m_state == nullptr) m_state.reset(new (std::nothrow) State);
  if (m_state == nullptr) return false;
  State& s = *m_state;
  s.open = false;
  s.seeded = seed != 0;
  if (s.seeded) {
    if (m_algorithm != Algorithm::kMd5 || !SeededMd5Init(s.md5, seed)) return false;
  } else {
    if (s.running == nullptr) s.running = EVP_MD_CTX_new();
    const EVP_MD* md = MessageDigest(m_algorithm);
    if (s.running == nullptr || md == nullptr || EVP_DigestInit_ex(s.running, md, nullptr) != 1) return false;
  }
  s.open = true;
  return true;
}

bool Context::Update(const uint8_t* data, size_t len) {
  if (m_state == nullptr || !m_state->open) return false;
  State& s = *m_state;
  if (s.seeded) return SeededMd5Update(s.md5, data, len);
  return EVP_DigestUpdate(s.running, data, len) == 1;
}

bool Context::Final(uint8_t* out) {
  if (m_state == nullptr || !m_state->open || out == nullptr) return false;
  State& s = *m_state;
  s.open = false;
  if (s.seeded) return SeededMd5Final(s.md5, out);
  return EVP_DigestFinal_ex(s.running, out, nullptr) == 1;
}

bool Context::Peek(uint8_t* out) {
  if (m_state == nullptr || !m_state->open || out == nullptr) return false;
  State& s = *m_state;
  if (s.seeded) {
    MD5_CTX copy = s.md5;
    const bool done = SeededMd5Final(copy, out);
    OPENSSL_cleanse(&copy, sizeof copy);
    return done;
  }
  if (s.peek == nullptr) s.peek = EVP_MD_CTX_new();
  if (s.peek == nullptr) return false;
  const bool done = EVP_MD_CTX_copy_ex(s.peek, s.running) == 1 && EVP_DigestFinal_ex(s.peek, out, nullptr) == 1;
  // The copy's state is wiped and released now rather than held until the next Peek.
  EVP_MD_CTX_reset(s.peek);
  return done;
}

}  // namespace digest
}  // namespace cmn
}  // namespace oq

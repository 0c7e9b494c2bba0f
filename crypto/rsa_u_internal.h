// What the RSA units share: the sizes of RSA-2048, limb arrays for the constant-time arithmetic, and
// the private operation with blinding (rsa_crt.cpp).
#ifndef TVCF_RSA_U_INTERNAL_H
#define TVCF_RSA_U_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "arith_ct.h"
#include "rsa_u.h"
#include "tv_util.h"

namespace rsa_detail {

constexpr uint32_t kBits = 2048;
constexpr uint32_t kModBytes = kBits / 8;  // k
constexpr uint32_t kModWords = kBits / 32;
constexpr uint32_t kPrimeWords = kModWords / 2;

using bsa_ct::u64;
constexpr int kModLimbs = kModWords / 2;
constexpr int kPrimeLimbs = kPrimeWords / 2;

// A stack array of limbs, wiped when it goes out of scope.
template <int N>
struct Limbs {
  u64 v[N];
  Limbs() { std::memset(v, 0, sizeof v); }
  ~Limbs() { tv_wipe(v, sizeof v); }
  Limbs(const Limbs&) = delete;
  Limbs& operator=(const Limbs&) = delete;
  operator u64*() { return v; }
  operator const u64*() const { return v; }
};

inline void LoadLimbs(const BSA* a, u64* d, int limbs) {
  bsa_ct::FromWords(d, limbs, a->words, a->length < 2 * limbs ? a->length : 2 * limbs);
}

inline void StoreLimbs(const u64* v, BSA* r) {
  bsa_ct::ToWords(r->words, v, kModLimbs);
  r->length = static_cast<int32_t>(kModWords);  // untrimmed: the length says nothing of the value
  r->sign = 1;
}

// Private operation with blinding: out = c^d mod n computed as b^-1 * (c * b^e)^d for a fresh random b,
// so the CRT exponentiations never see c itself. c is below n. Every step on secret values runs in
// time independent of them.
uint32_t BlindedPrivate(const RSA_PRIVATE_NUMS* priv, const BSA* c, BSA* out);

}  // namespace rsa_detail

#endif  // TVCF_RSA_U_INTERNAL_H

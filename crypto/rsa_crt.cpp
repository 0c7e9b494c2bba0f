// RSA-2048 private operations by CRT: the primes as Montgomery moduli, exponentiation modulo each prime,
// Garner's recombination, and the blinding that keeps the exponentiations from seeing the input.
#include <cstdint>
#include <cstring>

#include "arith_ct.h"
#include "ctr_drbg_u.h"
#include "rsa_u.h"
#include "rsa_u_internal.h"
#include "tv_util.h"

namespace rsa_detail {
namespace {

constexpr uint32_t kOk = 0;

// The key as Montgomery moduli: n (public) and the primes p and q (secret, set up in constant time).
struct CrtKey {
  bsa_ct::Mont n, p, q;
  Limbs<kPrimeLimbs> dp, dq, qinv_m;  // qinv in Montgomery form modulo p
  Limbs<kPrimeLimbs> p3;              // R^3 mod p, R = 2^1024
  Limbs<kPrimeLimbs> q3;
};

// x mod one prime in Montgomery form, for x below n: one Montgomery reduction (x < n = p * q < prime * R,
// as each prime is below R), then a product with R^3.
void ToPrimeMont(const bsa_ct::Mont& m, const u64* r3, const u64* x, u64* out) {
  bsa_ct::MontReduce(m, out, x);
  bsa_ct::MontMul(m, out, out, r3);
}

// (x * b^e)^d mod one prime, for x and b below n (no blinding factor when b is null); the blinding
// factor's power is taken modulo the prime, where the products are a quarter of those modulo n.
void PrimePower(const bsa_ct::Mont& m, const u64* r3, const u64* x, const u64* b, const u64* d, u64* out) {
  Limbs<kPrimeLimbs> t, bm, be;
  ToPrimeMont(m, r3, x, t);
  if (b != nullptr) {
    ToPrimeMont(m, r3, b, bm);
    std::memcpy(be.v, bm.v, sizeof be.v);
    for (int i = 0; i < 16; ++i) bsa_ct::MontSqr(m, be, be);
    bsa_ct::MontMul(m, be, be, bm);  // b^65537
    bsa_ct::MontMul(m, t, t, be);
  }
  bsa_ct::MontExp(m, t, t, d, kPrimeLimbs, 32 * kPrimeWords);
  bsa_ct::FromMont(m, out, t);
}

// out = m2 + ((m1 - m2) * qinv mod p) * q (Garner) for m1 below p and m2 below q: the number below n
// with those residues, by fixed-size operations only.
void Recombine(const bsa_ct::Mont& p, const bsa_ct::Mont& q, const u64* qinv_m, const u64* m1, const u64* m2,
               u64* out) {
  Limbs<kPrimeLimbs> m2p, h;
  bsa_ct::SubIfAbove(m2p, m2, 0, p.m, kPrimeLimbs);  // m2 < q < 2^1024 < 2p
  bsa_ct::ModSub(h, m1, m2p, p.m, kPrimeLimbs);
  bsa_ct::MontMul(p, h, h, qinv_m);
  Limbs<kModLimbs> t;
  for (int j = 0; j < kPrimeLimbs; ++j) {
    u64 c = 0;
    for (int i = 0; i < kPrimeLimbs; ++i) {
      bsa_ct::u128 s = static_cast<bsa_ct::u128>(h[i]) * q.m[j] + t[i + j] + c;
      t[i + j] = static_cast<u64>(s);
      c = static_cast<u64>(s >> 64);
    }
    t[j + kPrimeLimbs] = c;
  }
  u64 carry = bsa_ct::Add(t, t, m2, kPrimeLimbs);
  for (int i = kPrimeLimbs; i < kModLimbs; ++i) {
    bsa_ct::u128 s = static_cast<bsa_ct::u128>(t[i]) + carry;
    t[i] = static_cast<u64>(s);
    carry = static_cast<u64>(s >> 64);
  }
  std::memcpy(out, t.v, sizeof t.v);
}

// out = (x * b^e)^d mod n by CRT for x and b below n (b may be null).
void CrtPower(const CrtKey& key, const u64* x, const u64* b, u64* out) {
  Limbs<kPrimeLimbs> m1, m2;
  PrimePower(key.p, key.p3, x, b, key.dp, m1);
  PrimePower(key.q, key.q3, x, b, key.dq, m2);
  Recombine(key.p, key.q, key.qinv_m, m1, m2, out);
}

void SetUpCrtKey(const RSA_PRIVATE_NUMS* priv, CrtKey* key) {
  Limbs<kModLimbs> n;
  Limbs<kPrimeLimbs> p, q, qinv;
  LoadLimbs(&priv->n, n, kModLimbs);
  LoadLimbs(&priv->p, p, kPrimeLimbs);
  LoadLimbs(&priv->q, q, kPrimeLimbs);
  LoadLimbs(&priv->dp, key->dp, kPrimeLimbs);
  LoadLimbs(&priv->dq, key->dq, kPrimeLimbs);
  LoadLimbs(&priv->qinv, qinv, kPrimeLimbs);
  // n's set-up uses n alone (not the primes), so that its values stay public ones: the blinding
  // inverse, whose time depends on its input, must see nothing computed from the primes.
  bsa_ct::MontInit(&key->n, n, kModLimbs);
  bsa_ct::MontInit(&key->p, p, kPrimeLimbs);
  bsa_ct::MontInit(&key->q, q, kPrimeLimbs);
  bsa_ct::MontMul(key->p, key->p3, key->p.rr, key->p.rr);
  bsa_ct::MontMul(key->q, key->q3, key->q.rr, key->q.rr);
  bsa_ct::ToMont(key->p, key->qinv_m, qinv);
}

// A random residue modulo n: x * R^-1 mod n for 2047 random bits x (one Montgomery reduction). As x
// runs over [0, 2^2047), a part of [0, n), the residues are distinct: 2047 bits of entropy, all the
// blinding needs.
uint32_t RandomResidue(const bsa_ct::Mont& n, u64* out) {
  uint8_t bytes[kModBytes];
  uint32_t rc = TvGetRamdom(bytes, sizeof bytes);
  if (rc == kOk) {
    Limbs<2 * kModLimbs> x;
    for (uint32_t i = 0; i < sizeof bytes; ++i) {
      x[i / 8] |= static_cast<u64>(bytes[sizeof bytes - 1 - i]) << (8 * (i % 8));
    }
    x[kModLimbs - 1] &= ~(1ull << 63);
    bsa_ct::MontReduce(n, out, x);
  }
  tv_wipe(bytes, sizeof bytes);
  return rc;
}

// Montgomery form of b^-1 mod n. The inversion runs in variable time, so it runs on b * a for a second
// random a and the result is multiplied back by a: its timing depends on a value independent of b and
// of everything secret. False when b * a shares a factor with n, or when the inverse does not check.
bool BlindingInverse(const bsa_ct::Mont& n, const u64* b, const u64* a, u64* binv_m) {
  Limbs<kModLimbs> a_m, t, inv, check;
  bsa_ct::ToMont(n, a_m, a);
  bsa_ct::MontMul(n, t, a_m, b);  // a * b
  if (!bsa_ct::InverseVartime(t, n.m, kModLimbs, inv)) return false;
  bsa_ct::ToMont(n, t, t);
  bsa_ct::MontMul(n, check, t, inv);
  u64 diff = 0;
  for (int i = 0; i < kModLimbs; ++i) diff |= check[i] ^ (i == 0 ? 1 : 0);
  if (diff != 0) return false;
  bsa_ct::MontMul(n, t, a_m, inv);  // a * (a * b)^-1 = b^-1
  bsa_ct::ToMont(n, binv_m, t);
  return true;
}

}  // namespace

uint32_t BlindedPrivate(const RSA_PRIVATE_NUMS* priv, const BSA* c, BSA* out) {
  CrtKey key;
  SetUpCrtKey(priv, &key);
  const bsa_ct::Mont& n = key.n;
  Limbs<kModLimbs> b, a, binv_m;
  for (int attempt = 0;; ++attempt) {
    uint32_t rc = RandomResidue(n, b);
    if (rc == kOk) rc = RandomResidue(n, a);
    if (rc != kOk) return rc;
    if (BlindingInverse(n, b, a, binv_m) || attempt >= 3) break;  // shares a factor with n: draw again
  }
  Limbs<kModLimbs> x;
  LoadLimbs(c, x, kModLimbs);
  CrtPower(key, x, b, x);  // (c * b^e)^d = c^d * b
  bsa_ct::MontMul(n, x, x, binv_m);
  StoreLimbs(x, out);
  bsa_ct::BurnStack();
  return kOk;
}

}  // namespace rsa_detail

uint32_t RSA_CRT_private_exponent(const RSA_PRIVATE_NUMS* priv, const BSA* c, BSA* r) {
  using namespace rsa_detail;  // NOLINT(google-build-using-namespace): the unit's own helpers
  CrtKey key;
  SetUpCrtKey(priv, &key);
  Limbs<kModLimbs> x;
  LoadLimbs(c, x, kModLimbs);
  CrtPower(key, x, nullptr, x);
  StoreLimbs(x, r);
  bsa_ct::BurnStack();
  return kOk;
}

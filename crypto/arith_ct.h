// Constant-time Montgomery arithmetic for the RSA private operation (internal to the crypto module).
//
// Numbers are arrays of n 64-bit limbs, least significant first, with n fixed by the public modulus
// length (16 for the 1024-bit primes of RSA-2048, 32 for its modulus). Every loop bound, memory address
// and branch depends on n and on public positions only, never on the values: the final subtraction of
// a Montgomery product is a masked select, the exponentiation reads its table by a masked scan of all
// entries, and the set-up of a modulus uses no division. R = 2^(64n).
//
// The products run on one of two kernels: portable C++ with 128-bit products, or MULX with the ADCX/ADOX
// carry chains (x86-64 with BMI2 and ADX, detected once at run time, unless TVCF_CPU_CAP removes them:
// tv_cpu.h). Both give the same results.
#pragma once

#include <cstdint>
#include <cstring>

#include "tv_util.h"

namespace bsa_ct {

using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

constexpr int kMaxLimbs = 32;  // 2048-bit moduli

enum class MontPath { kPortable, kMulx };

bool mont_path_available(MontPath path);  // the portable path always is
MontPath mont_default_path();             // the fastest available

// ---------------------------------------------------------------------------------------------------
// Masks and fixed-length limb loops

// Hides a mask's origin from the optimiser, so that it cannot turn a select back into a branch.
inline u64 Barrier(u64 x) {
  __asm__("" : "+r"(x));
  return x;
}
inline u64 MaskNonZero(u64 x) { return Barrier(0 - ((x | (0 - x)) >> 63)); }  // all ones iff x != 0
inline u64 MaskEq(u64 a, u64 b) { return ~MaskNonZero(a ^ b); }

// r = mask ? a : b over n limbs (r may be a or b).
inline void Select(u64* r, u64 mask, const u64* a, const u64* b, int n) {
  for (int i = 0; i < n; ++i) r[i] = (a[i] & mask) | (b[i] & ~mask);
}

// r = a - b over n limbs; returns the borrow (0 or 1).
inline u64 Sub(u64* r, const u64* a, const u64* b, int n) {
  u64 borrow = 0;
  for (int i = 0; i < n; ++i) {
    u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
    r[i] = static_cast<u64>(d);
    borrow = static_cast<u64>(d >> 64) & 1;
  }
  return borrow;
}

// r = a + b over n limbs; returns the carry (0 or 1).
inline u64 Add(u64* r, const u64* a, const u64* b, int n) {
  u64 carry = 0;
  for (int i = 0; i < n; ++i) {
    u128 s = static_cast<u128>(a[i]) + b[i] + carry;
    r[i] = static_cast<u64>(s);
    carry = static_cast<u64>(s >> 64);
  }
  return carry;
}

// r = a - m when a >= m, else a, for a below 2m given as n limbs and a top limb (0 or 1). Leaves
// a - m on the stack: callers on secret values clear their stack afterwards (BurnStack).
inline void SubIfAbove(u64* r, const u64* a, u64 top, const u64* m, int n) {
  u64 d[kMaxLimbs];
  const u64 borrow = Sub(d, a, m, n);
  Select(r, MaskNonZero(top | (borrow ^ 1)), d, a, n);
}

// Clears the stack below the caller's frame, where the Montgomery kernels keep their intermediate
// values (clearing in every product would cost more than the product's own bookkeeping).
void BurnStack();

// r = (a - b) mod m for a, b below m.
inline void ModSub(u64* r, const u64* a, const u64* b, const u64* m, int n) {
  u64 d[kMaxLimbs], s[kMaxLimbs];
  const u64 borrow = Sub(d, a, b, n);
  Add(s, d, m, n);
  Select(r, 0 - borrow, s, d, n);
  tv_wipe(d, sizeof d);
  tv_wipe(s, sizeof s);
}

// Limbs from little-endian 32-bit words and back; missing words are zero.
inline void FromWords(u64* d, int limbs, const std::uint32_t* w, int words) {
  for (int i = 0; i < limbs; ++i) {
    const u64 lo = 2 * i < words ? w[2 * i] : 0;
    const u64 hi = 2 * i + 1 < words ? w[2 * i + 1] : 0;
    d[i] = lo | (hi << 32);
  }
}
inline void ToWords(std::uint32_t* w, const u64* d, int limbs) {
  for (int i = 0; i < limbs; ++i) {
    w[2 * i] = static_cast<std::uint32_t>(d[i]);
    w[2 * i + 1] = static_cast<std::uint32_t>(d[i] >> 32);
  }
}

// ---------------------------------------------------------------------------------------------------
// Montgomery modulus

using MulFn = void (*)(u64* r, const u64* a, const u64* b, const u64* m, u64 mp);
using SqrFn = void (*)(u64* r, const u64* a, const u64* m, u64 mp);
using RedFn = void (*)(u64* r, const u64* t, const u64* m, u64 mp);

struct Mont {
  int n = 0;
  u64 m[kMaxLimbs];
  u64 mp = 0;         // -m^-1 mod 2^64
  u64 one[kMaxLimbs];  // R mod m: 1 in Montgomery form
  u64 rr[kMaxLimbs];   // R^2 mod m
  MulFn mul = nullptr;
  SqrFn sqr = nullptr;
  RedFn red = nullptr;
  bool avx512_scan = false;  // the exponentiation's table scan in AVX-512 registers (MULX path only)
  ~Mont() { tv_wipe(this, sizeof *this); }
};

// Sets up an odd modulus m of n limbs (16 or 32) whose top bit is set, in time independent of its
// value, on the given path (the portable one when the asked path is unavailable). Returns false for
// another limb count. An even m or a clear top bit gives wrong results, never out-of-bounds access.
bool MontInit(Mont* ctx, const u64* m, int n, MontPath path);
inline bool MontInit(Mont* ctx, const u64* m, int n) { return MontInit(ctx, m, n, mont_default_path()); }

// Inputs below m; results below m; r may be an operand.
inline void MontMul(const Mont& c, u64* r, const u64* a, const u64* b) { c.mul(r, a, b, c.m, c.mp); }
inline void MontSqr(const Mont& c, u64* r, const u64* a) { c.sqr(r, a, c.m, c.mp); }
// r = t * R^-1 mod m for t of 2n limbs below m * R.
inline void MontReduce(const Mont& c, u64* r, const u64* t) { c.red(r, t, c.m, c.mp); }
inline void ToMont(const Mont& c, u64* r, const u64* a) { MontMul(c, r, a, c.rr); }
void FromMont(const Mont& c, u64* r, const u64* a);

// r = a^e in Montgomery form (a in Montgomery form, below m) for the ebits low bits of e (elimbs limbs),
// by fixed 5-bit windows: the same squarings, products and table scans for every a and e.
void MontExp(const Mont& c, u64* r, const u64* a, const u64* e, int elimbs, int ebits);

// r = y^-1 mod m for an odd m of n limbs (n <= kMaxLimbs) and y below m; false when gcd(y, m) != 1.
// Bernstein-Yang division steps, 62 at a time on the low words, then applied to the full values.
// Its time depends on y and m: only for public values or values masked by a random factor.
bool InverseVartime(const u64* y, const u64* m, int n, u64* r);

}  // namespace bsa_ct

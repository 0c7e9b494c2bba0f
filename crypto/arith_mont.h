// Montgomery exponentiation loops under BSA_mont_pow_mod and BSA_mont_sw_pow_mod (internal to
// arith_u).
#pragma once

#include <cstdint>
#include <cstring>

#include "arith_u.h"
#include "arith_words.h"
#include "tv_util.h"

namespace bsa_words {

template <typename L>
struct Wide;
template <>
struct Wide<uint32_t> {
  using T = uint64_t;
};
#if defined(__SIZEOF_INT128__)
#define BSA_WIDE_LIMBS 1
__extension__ typedef unsigned __int128 u128;
template <>
struct Wide<uint64_t> {
  using T = u128;
};
#endif

// The exponentiation loops run on limbs of 32 or 64 bits: for an even word count the modulus is
// packed into 64-bit limbs, which halves the limb count and quarters the products. R is 2^(32k)
// either way, so every Montgomery value is the same number.
// N fixes the limb count at compile time for the common moduli (0: taken from the context), so the
// word loops have constant trip counts.
template <typename L, int N>
struct MontEngine {
  using D = typename Wide<L>::T;
  static constexpr int kBits = 8 * sizeof(L);
  static constexpr int kMax = BSA_WORDS / 2 + 2;
  int n_dynamic = 0;
  L m[kMax];
  L mp = 0;
  L t[2 * kMax + 2];

  ~MontEngine() { tv_wipe(t, sizeof t); }

  // r += a * w over len limbs; returns the carry out. The 2-limb sum a*w + r + c cannot overflow.
  static L MulAdd(L* r, const L* a, int len, L w) {
    L c = 0;
#pragma GCC unroll 8
    for (int i = 0; i < len; ++i) {
      D t = static_cast<D>(a[i]) * w + r[i] + c;
      r[i] = static_cast<L>(t);
      c = static_cast<L>(t >> kBits);
    }
    return c;
  }

  int Size() const { return N != 0 ? N : n_dynamic; }

  // t = a * R^-1 mod m for the 2n limbs in t; result written to r.
  void Reduce(L* r) {
    const int n = Size();
    L top = 0;
    for (int i = 0; i < n; ++i) {
      L u = t[i] * mp;
      D s = static_cast<D>(t[i + n]) + MulAdd(t + i, m, n, u) + top;
      t[i + n] = static_cast<L>(s);
      top = static_cast<L>(s >> kBits);
    }
    L* hi = t + n;
    // hi + top * 2^(n bits) is below 2m: subtract m once when it is not below m.
    bool ge = top != 0;
    if (!ge) {
      ge = true;
      for (int i = n - 1; i >= 0; --i) {
        if (hi[i] != m[i]) {
          ge = hi[i] > m[i];
          break;
        }
      }
    }
    if (ge) {
      L borrow = 0;
      for (int i = 0; i < n; ++i) {
        L x = hi[i], y = m[i];
        L d = x - y - borrow;
        borrow = (x < y) || (x - y < borrow);
        r[i] = d;
      }
    } else {
      for (int i = 0; i < n; ++i) r[i] = hi[i];
    }
  }

  void Mul(L* r, const L* a, const L* b) {
    const int n = Size();
    t[n] = 0;
    for (int i = 0; i < n; ++i) t[i] = 0;
    for (int j = 0; j < n; ++j) t[n + j] = MulAdd(t + j, a, n, b[j]);
    Reduce(r);
  }

  void Sqr(L* r, const L* a) {
    const int n = Size();
    for (int i = 0; i < 2 * n; ++i) t[i] = 0;
    for (int i = 0; i + 1 < n; ++i) t[i + n] = MulAdd(t + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
    L carry = 0;
    for (int i = 0; i < 2 * n; ++i) {
      L w = t[i];
      t[i] = static_cast<L>(w << 1) | carry;
      carry = w >> (kBits - 1);
    }
    D c = 0;
    for (int i = 0; i < n; ++i) {
      D sq = static_cast<D>(a[i]) * a[i];
      c += static_cast<D>(t[2 * i]) + static_cast<L>(sq);
      t[2 * i] = static_cast<L>(c);
      c = (c >> kBits) + t[2 * i + 1] + (sq >> kBits);
      t[2 * i + 1] = static_cast<L>(c);
      c >>= kBits;
    }
    Reduce(r);
  }

  // Limbs from 32-bit words (missing words are zero) and back.
  void Pack(L* d, const uint32_t* w, int words) const {
    const int n = Size();
    constexpr int per = sizeof(L) / 4;
    for (int i = 0; i < n; ++i) {
      L v = 0;
      for (int j = per - 1; j >= 0; --j) {
        int idx = i * per + j;
        v = static_cast<L>(static_cast<D>(v) << 16 << 16) | (idx < words ? w[idx] : 0u);
      }
      d[i] = v;
    }
  }
  void Unpack(uint32_t* w, const L* d) const {
    const int n = Size();
    constexpr int per = sizeof(L) / 4;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < per; ++j) w[i * per + j] = static_cast<uint32_t>(d[i] >> (32 * j));
    }
  }

  void Init(const BSA_MONT_CTX* ctx) {
    n_dynamic = ctx->m.length * 4 / static_cast<int>(sizeof(L));
    Pack(m, ctx->m.words, ctx->m.length);
    // -m^-1 mod 2^bits from the 32-bit value by Newton steps (each doubles the correct bits).
    L inv = static_cast<L>(0u - ctx->m_prime);
    while (static_cast<L>(inv * m[0]) != 1) inv = static_cast<L>(inv * (static_cast<L>(2) - m[0] * inv));
    mp = static_cast<L>(0) - inv;
  }
};

inline int Bit(const BSA* e, int i) { return (e->words[i / 32] >> (i % 32)) & 1; }

// r = a^e * R mod m (Montgomery form) for a below m; binary or sliding window.
template <typename L, int N>
void PowEngine(const BSA* a, const BSA* e, const BSA_MONT_CTX* ctx, BSA* r, bool window) {
  MontEngine<L, N> eng;
  eng.Init(ctx);
  const int n = eng.Size();
  constexpr int kMax = MontEngine<L, N>::kMax;
  L one[kMax], r2[kMax], base[kMax], acc[kMax];
  L table[16][kMax];
  eng.Pack(one, ctx->r_mod.words, ctx->r_mod.length);
  eng.Pack(r2, ctx->r2_mod.words, ctx->r2_mod.length);
  eng.Pack(base, a->words, Len(a));
  eng.Mul(base, base, r2);  // a * R mod m
  const int bits = BSA_nonzero_bits_num(e);
  std::memcpy(acc, one, sizeof(L) * n);
  if (!window) {
    for (int i = bits - 1; i >= 0; --i) {
      eng.Sqr(acc, acc);
      if (Bit(e, i)) eng.Mul(acc, acc, base);
    }
  } else {
    std::memcpy(table[0], base, sizeof(L) * n);
    L sq[kMax];
    eng.Sqr(sq, base);
    for (int j = 1; j < 16; ++j) eng.Mul(table[j], table[j - 1], sq);  // a^(2j+1)
    tv_wipe(sq, sizeof sq);
    bool started = false;
    int i = bits - 1;
    while (i >= 0) {
      if (!Bit(e, i)) {
        if (started) eng.Sqr(acc, acc);
        --i;
        continue;
      }
      int low = i - 4 < 0 ? 0 : i - 4;
      while (!Bit(e, low)) ++low;  // the window ends in a one bit
      int value = 0;
      for (int j = i; j >= low; --j) value = (value << 1) | Bit(e, j);
      if (started) {
        for (int j = i; j >= low; --j) eng.Sqr(acc, acc);
        eng.Mul(acc, acc, table[value >> 1]);
      } else {
        std::memcpy(acc, table[value >> 1], sizeof(L) * n);
        started = true;
      }
      i = low - 1;
    }
  }
  eng.Unpack(r->words, acc);
  Finish(r, ctx->m.length, 1);
  tv_wipe(table, sizeof table);
  tv_wipe(base, sizeof base);
  tv_wipe(acc, sizeof acc);
}

}  // namespace bsa_words

// Big-number arithmetic: word loops, products, division and the number-theoretic helpers built on them.
#include "arith_u.h"

#include <array>
#include <cstring>
#include <ctime>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "arith_ct.h"
#include "arith_mont.h"
#include "arith_words.h"
#include "ctr_drbg_u.h"
#include "tv_util.h"

using namespace bsa_words;

// ---------------------------------------------------------------------------------------------------
// Tables

const uint8_t bits_to_index[256] = {
    0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

namespace {

// The first 2048 primes, built at compile time by a sieve, then a 0 terminator.
constexpr std::array<uint32_t, 2049> MakeSmallPrimes() {
  std::array<uint32_t, 2049> primes{};
  int count = 0;
  for (uint32_t candidate = 2; count < 2048; ++candidate) {
    bool prime = true;
    for (int i = 0; i < count && primes[i] * primes[i] <= candidate; ++i) {
      if (candidate % primes[i] == 0) {
        prime = false;
        break;
      }
    }
    if (prime) primes[count++] = candidate;
  }
  primes[2048] = 0;
  return primes;
}

constexpr std::array<uint32_t, 2049> kSmallPrimes = MakeSmallPrimes();
static_assert(kSmallPrimes[2047] == 17863, "the 2048th prime is 17863");

}  // namespace

const uint32_t small_prime[2049] = {
#define P(i) kSmallPrimes[i]
#define P8(i) P(i), P(i + 1), P(i + 2), P(i + 3), P(i + 4), P(i + 5), P(i + 6), P(i + 7)
#define P64(i) P8(i), P8(i + 8), P8(i + 16), P8(i + 24), P8(i + 32), P8(i + 40), P8(i + 48), P8(i + 56)
#define P512(i) P64(i), P64(i + 64), P64(i + 128), P64(i + 192), P64(i + 256), P64(i + 320), P64(i + 384), P64(i + 448)
    P512(0), P512(512), P512(1024), P512(1536), 0,
#undef P512
#undef P64
#undef P8
#undef P
};

// ---------------------------------------------------------------------------------------------------
// Helpers on records

namespace {

// A working number on the stack, wiped when it goes out of scope.
struct Tmp {
  uint32_t w[BSA_WORDS + 3];
  BSA n;
  Tmp() : n{0, w, 0} {}
  ~Tmp() { tv_wipe(w, sizeof w); }
  Tmp(const Tmp&) = delete;
  Tmp& operator=(const Tmp&) = delete;
  BSA* operator->() { return &n; }
  BSA* get() { return &n; }
};

inline void SetWord(BSA* r, uint32_t w) {
  r->words[0] = w;
  Finish(r, 1, 1);
}

}  // namespace

uint32_t BSA_copy(const BSA* a, BSA* r) {
  int n = Len(a);
  if (r->words != a->words) std::memmove(r->words, a->words, n * sizeof(uint32_t));
  Finish(r, n, a->sign);
  return 0;
}

uint32_t BSA_shl(const BSA* a, int32_t bits, BSA* r) {
  int n = Len(a);
  if (bits < 0) return BSA_shr(a, -bits, r);
  int ws = bits / 32, bs = bits % 32;
  int32_t sign = a->sign;
  if (n == 0) {
    Finish(r, 0, 0);
    return 0;
  }
  uint32_t* rw = r->words;
  const uint32_t* aw = a->words;
  if (bs == 0) {
    for (int i = n - 1; i >= 0; --i) rw[i + ws] = aw[i];
    rw[n + ws] = 0;
  } else {
    rw[n + ws] = aw[n - 1] >> (32 - bs);
    for (int i = n - 1; i > 0; --i) rw[i + ws] = (aw[i] << bs) | (aw[i - 1] >> (32 - bs));
    rw[ws] = aw[0] << bs;
  }
  for (int i = 0; i < ws; ++i) rw[i] = 0;
  Finish(r, n + ws + 1, sign);
  return 0;
}

uint32_t BSA_shr(const BSA* a, int32_t bits, BSA* r) {
  int n = Len(a);
  if (bits < 0) return BSA_shl(a, -bits, r);
  int ws = bits / 32, bs = bits % 32;
  int32_t sign = a->sign;
  if (ws >= n) {
    Finish(r, 0, 0);
    return 0;
  }
  int rn = n - ws;
  uint32_t* rw = r->words;
  const uint32_t* aw = a->words;
  if (bs == 0) {
    for (int i = 0; i < rn; ++i) rw[i] = aw[i + ws];
  } else {
    for (int i = 0; i < rn - 1; ++i) rw[i] = (aw[i + ws] >> bs) | (aw[i + ws + 1] << (32 - bs));
    rw[rn - 1] = aw[n - 1] >> bs;
  }
  Finish(r, rn, sign);
  return 0;
}

uint32_t BSA_shr_1bit(const BSA* a, BSA* r) { return BSA_shr(a, 1, r); }

int32_t BSA_nonzero_bits_num(const BSA* a) {
  int n = Len(a);
  if (n == 0) return 0;
  uint32_t top = a->words[n - 1];
  int bits = 0;
  if (top >> 24) {
    bits = 24 + bits_to_index[top >> 24];
  } else if (top >> 16) {
    bits = 16 + bits_to_index[top >> 16];
  } else if (top >> 8) {
    bits = 8 + bits_to_index[top >> 8];
  } else {
    bits = bits_to_index[top];
  }
  return (n - 1) * 32 + bits;
}

int32_t BSA_ucomp(const BSA* a, const BSA* b) {
  int na = Len(a), nb = Len(b);
  if (na != nb) return na > nb ? 1 : -1;
  return Compare(a->words, b->words, na);
}

uint32_t BSA_uadd(const BSA* a, const BSA* b, BSA* r) {
  int na = Len(a), nb = Len(b);
  if (na < nb) {
    std::swap(a, b);
    std::swap(na, nb);
  }
  uint32_t carry = AddWords(r->words, a->words, b->words, nb);
  carry = AddWord(r->words + nb, a->words + nb, na - nb, carry);
  r->words[na] = carry;
  Finish(r, na + 1, 1);
  return 0;
}

uint32_t BSA_usub(const BSA* a, const BSA* b, BSA* r) {
  int na = Len(a), nb = Len(b);
  uint32_t borrow = SubWords(r->words, a->words, b->words, nb);
  SubWord(r->words + nb, a->words + nb, na - nb, borrow);
  Finish(r, na, 1);
  return 0;
}

uint32_t BSA_UWORD_add(const BSA* a, uint32_t w, BSA* r) {
  int n = Len(a);
  if (n == 0) {
    SetWord(r, w);
    return 0;
  }
  r->words[n] = AddWord(r->words, a->words, n, w);
  Finish(r, n + 1, 1);
  return 0;
}

uint32_t BSA_UWORD_sub(const BSA* a, uint32_t w, BSA* r) {
  int n = Len(a);
  if (n == 0 || (n == 1 && a->words[0] < w)) {  // below zero: the magnitude of the negative result
    uint32_t v = n == 0 ? w : w - a->words[0];
    r->words[0] = v;
    Finish(r, 1, -1);
    return 0;
  }
  SubWord(r->words, a->words, n, w);
  Finish(r, n, 1);
  return 0;
}

uint32_t BSA_UWORD_mul(const BSA* a, uint32_t w, BSA* r) {
  int n = Len(a);
  r->words[n] = MulWords(r->words, a->words, n, w);
  Finish(r, n + 1, 1);
  return 0;
}

uint32_t BSA_UWORD_mul_add(const BSA* a, uint32_t w, BSA* acc) {
  int na = Len(a), nc = Len(acc);
  for (int i = nc; i <= na; ++i) acc->words[i] = 0;
  int top = nc > na + 1 ? nc : na + 1;
  uint32_t carry = MulAddWords(acc->words, a->words, na, w);
  carry = AddWord(acc->words + na, acc->words + na, top - na, carry);
  acc->words[top] = carry;
  Finish(acc, top + 1, 1);
  return 0;
}

uint32_t BSA_add(const BSA* a, const BSA* b, BSA* r) {
  int32_t sa = Len(a) ? a->sign : 0, sb = Len(b) ? b->sign : 0;
  if (sa == 0) return BSA_copy(b, r);
  if (sb == 0) return BSA_copy(a, r);
  if ((sa < 0) == (sb < 0)) {
    BSA_uadd(a, b, r);
    Finish(r, r->length, sa);
    return 0;
  }
  int cmp = BSA_ucomp(a, b);
  if (cmp == 0) {
    Finish(r, 0, 0);
  } else if (cmp > 0) {
    BSA_usub(a, b, r);
    Finish(r, r->length, sa);
  } else {
    BSA_usub(b, a, r);
    Finish(r, r->length, sb);
  }
  return 0;
}

uint32_t BSA_sub(const BSA* a, const BSA* b, BSA* r) {
  int32_t sa = Len(a) ? a->sign : 0, sb = Len(b) ? b->sign : 0;
  if (sb == 0) return BSA_copy(a, r);
  if (sa == 0) {
    BSA_copy(b, r);
    Finish(r, r->length, -sb);
    return 0;
  }
  if ((sa < 0) != (sb < 0)) {
    BSA_uadd(a, b, r);
    Finish(r, r->length, sa);
    return 0;
  }
  int cmp = BSA_ucomp(a, b);
  if (cmp == 0) {
    Finish(r, 0, 0);
  } else if (cmp > 0) {
    BSA_usub(a, b, r);
    Finish(r, r->length, sa);
  } else {
    BSA_usub(b, a, r);
    Finish(r, r->length, -sb);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Products

uint32_t BSA_plain_mul(const BSA* a, const BSA* b, BSA* r) {
  int na = Len(a), nb = Len(b);
  int32_t sign = a->sign * b->sign;
  if (na == 0 || nb == 0) {
    Finish(r, 0, 0);
    return 0;
  }
  MulSchool(r->words, a->words, na, b->words, nb);
  Finish(r, na + nb, sign);
  return 0;
}

uint32_t BSA_plain_sqr(const BSA* a, BSA* r) {
  int n = Len(a);
  SqrSchool(r->words, a->words, n);
  Finish(r, 2 * n, 1);
  return 0;
}

uint32_t BSA_kar_mul(const BSA* a, const BSA* b, BSA* r) {
  int na = Len(a), nb = Len(b);
  if (na != nb || na % 2 != 0 || na == 0) return BSA_plain_mul(a, b, r);
  int32_t sign = a->sign * b->sign;
  MulKaratsuba(r->words, a->words, b->words, na);
  Finish(r, 2 * na, sign);
  return 0;
}

uint32_t BSA_kar_sqr(const BSA* a, BSA* r) {
  int n = Len(a);
  if (n % 2 != 0 || n == 0) return BSA_plain_sqr(a, r);
  SqrKaratsuba(r->words, a->words, n);
  Finish(r, 2 * n, 1);
  return 0;
}

uint32_t BSA_mul(const BSA* a, const BSA* b, BSA* r) {
  if (a == b || (a->words == b->words && a->length == b->length)) return BSA_sqr(a, r);
  int na = Len(a), nb = Len(b);
  if (na >= kKaratsubaMin && na == nb && na % 2 == 0) return BSA_kar_mul(a, b, r);
  return BSA_plain_mul(a, b, r);
}

uint32_t BSA_sqr(const BSA* a, BSA* r) {
  int n = Len(a);
  if (n >= kKaratsubaMin && n % 2 == 0) return BSA_kar_sqr(a, r);
  return BSA_plain_sqr(a, r);
}

// ---------------------------------------------------------------------------------------------------
// Division

uint32_t UWORD_div(uint32_t hi, uint32_t lo, uint32_t d) {
  if (d == 0 || hi >= d) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(((static_cast<uint64_t>(hi) << 32) | lo) / d);
}

uint32_t BSA_div(const BSA* a, const BSA* b, BSA* q, BSA* r) {
  int na = Len(a), nb = Len(b);
  if (nb == 0) return 0xFFFFFFFFu;
  int32_t sa = a->sign < 0 ? -1 : 1, sb = b->sign < 0 ? -1 : 1;
  int cmp = BSA_ucomp(a, b);
  if (cmp < 0) {
    if (r != nullptr) BSA_copy(a, r);
    if (q != nullptr) Finish(q, 0, 0);
    return 0;
  }
  if (cmp == 0) {
    if (q != nullptr) SetWord(q, 1), Finish(q, 1, sa * sb);
    if (r != nullptr) Finish(r, 0, 0);
    return 0;
  }
  uint32_t qt[BSA_WORDS + 2], rt[BSA_WORDS + 2];
  DivWords(qt, rt, a->words, na, b->words, nb);
  if (q != nullptr) {
    std::memcpy(q->words, qt, (na - nb + 1) * sizeof(uint32_t));
    Finish(q, na - nb + 1, sa * sb);
  }
  if (r != nullptr) {
    std::memcpy(r->words, rt, nb * sizeof(uint32_t));
    Finish(r, nb, sa);
  }
  tv_wipe(qt, (na - nb + 1) * sizeof(uint32_t));
  tv_wipe(rt, nb * sizeof(uint32_t));
  return 0;
}

uint32_t BSA_mod(const BSA* a, const BSA* m, BSA* r) {
  uint32_t rc = BSA_div(a, m, nullptr, r);
  if (rc != 0) return rc;
  if (r->sign < 0 && r->length != 0) {
    BSA mm = *m;
    mm.sign = 1;
    BSA_add(&mm, r, r);  // |m| - |r| for a negative remainder
    Finish(r, r->length, 1);
  }
  return 0;
}

uint32_t BSA_mul_mod(const BSA* a, const BSA* b, const BSA* m, BSA* r) {
  Tmp t;
  BSA_mul(a, b, t.get());
  return BSA_mod(t.get(), m, r);
}

uint32_t BSA_half_UWORD_mod(const BSA* a, uint32_t d) {
  int n = Len(a);
  if (d == 0) return 0xFFFFFFFFu;
  return ModSmall(a->words, n, d);
}

// ---------------------------------------------------------------------------------------------------
// GCD and inverse

uint32_t BSA_binary_gcd(const BSA* a, const BSA* b, BSA* r) {
  Tmp x, y;
  BSA_copy(a, x.get());
  BSA_copy(b, y.get());
  x->sign = x->length ? 1 : 0;
  y->sign = y->length ? 1 : 0;
  if (x->length == 0) return BSA_copy(y.get(), r);
  if (y->length == 0) return BSA_copy(x.get(), r);
  int shift = 0;
  while (((x->words[0] | y->words[0]) & 1) == 0) {
    BSA_shr_1bit(x.get(), x.get());
    BSA_shr_1bit(y.get(), y.get());
    ++shift;
  }
  while (x->length != 0) {
    while (x->length != 0 && (x->words[0] & 1) == 0) BSA_shr_1bit(x.get(), x.get());
    while (y->length != 0 && (y->words[0] & 1) == 0) BSA_shr_1bit(y.get(), y.get());
    if (BSA_ucomp(x.get(), y.get()) >= 0) {
      BSA_usub(x.get(), y.get(), x.get());
    } else {
      BSA_usub(y.get(), x.get(), y.get());
    }
  }
  return BSA_shl(y.get(), shift, r);
}

uint32_t BSA_gcd(const BSA* a, const BSA* b, BSA* r) {
  Tmp x, y;
  BSA_copy(a, x.get());
  BSA_copy(b, y.get());
  return BSA_binary_gcd(x.get(), y.get(), r);
}

uint32_t BSA_mul_inv_mod(const BSA* a, const BSA* m, BSA* r) {
  // Extended Euclid: a * t_i = (-1)^i * r_i (mod m), keeping only the magnitudes of t.
  Tmp u, v, rem, quo, t0, t1, t2;
  BSA mm = *m;
  mm.sign = 1;
  BSA_copy(&mm, u.get());
  if (BSA_mod(a, &mm, v.get()) != 0) return 0xFFFFFFFFu;
  Finish(t0.get(), 0, 0);
  SetWord(t1.get(), 1);
  int parity = 0;  // index i of the pair (v, t1)
  while (v->length != 0) {
    if (v->length == 1 && v->words[0] == 1) break;
    // Most quotients are 1 (about 40 %): one subtraction then stands in for the long division.
    BSA_usub(u.get(), v.get(), rem.get());
    if (BSA_ucomp(rem.get(), v.get()) < 0) {
      SetWord(quo.get(), 1);
    } else {
      BSA_div(u.get(), v.get(), quo.get(), rem.get());
    }
    // t2 = t0 + quo * t1
    if (quo->length == 1 && quo->words[0] == 1) {
      BSA_uadd(t0.get(), t1.get(), t2.get());
    } else if (quo->length == 1) {
      BSA_copy(t0.get(), t2.get());
      BSA_UWORD_mul_add(t1.get(), quo->words[0], t2.get());
    } else {
      BSA_mul(quo.get(), t1.get(), t2.get());
      BSA_uadd(t2.get(), t0.get(), t2.get());
    }
    std::swap(u.n.words, v.n.words);
    std::swap(u.n.length, v.n.length);
    std::swap(v.n.words, rem.n.words);
    std::swap(v.n.length, rem.n.length);
    std::swap(t0.n.words, t1.n.words);
    std::swap(t0.n.length, t1.n.length);
    std::swap(t1.n.words, t2.n.words);
    std::swap(t1.n.length, t2.n.length);
    parity ^= 1;
  }
  // The swaps above exchange arrays between the stack numbers; every array is still owned and wiped
  // by exactly one of them.
  if (v->length == 0) {  // gcd != 1 (the loop leaves v = 0 only when no remainder reached 1)
    Finish(r, 0, 0);
    return 0;
  }
  t1->sign = 1;
  if (parity) {
    BSA_usub(&mm, t1.get(), r);  // t1 < m here
  } else {
    BSA_mod(t1.get(), &mm, r);
  }
  Finish(r, r->length, 1);
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Conversions

uint32_t OSTR_to_BSA(const uint8_t* bytes, uint32_t size, BSA* r) {
  int n = static_cast<int>((size + 3) / 4);
  for (int i = 0; i < n; ++i) r->words[i] = 0;
  for (uint32_t i = 0; i < size; ++i) {
    uint32_t pos = size - 1 - i;  // byte i from the least significant end
    r->words[i / 4] |= static_cast<uint32_t>(bytes[pos]) << (8 * (i % 4));
  }
  r->length = n;
  r->sign = 1;
  return 0;
}

uint32_t BSA_to_OSTR(const BSA* a, uint8_t* bytes, uint32_t* size) {
  if (a == nullptr || bytes == nullptr || a->words == nullptr) return 0xFFFFFFFFu;
  int n = a->length < 0 ? 0 : a->length;
  uint32_t total = static_cast<uint32_t>(n) * 4;
  for (int i = 0; i < n; ++i) {
    uint32_t w = a->words[n - 1 - i];
    bytes[4 * i] = static_cast<uint8_t>(w >> 24);
    bytes[4 * i + 1] = static_cast<uint8_t>(w >> 16);
    bytes[4 * i + 2] = static_cast<uint8_t>(w >> 8);
    bytes[4 * i + 3] = static_cast<uint8_t>(w);
  }
  if (size != nullptr) *size = total;
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Montgomery arithmetic

uint32_t BSA_UWORD_mul_inv_mod_2e(uint32_t w) {
  // Lift the inverse one bit at a time: x * w = 1 mod 2^(i+1) for each i.
  uint32_t x = 1;
  for (int i = 1; i < 32; ++i) {
    if (((w * x) >> i) & 1u) x |= 1u << i;
  }
  return x;
}

uint32_t BSA_MONT_CTX_init(BSA_MONT_CTX* ctx, uint32_t* scratch, const BSA* m) {
  const int k = Len(m);
  if (k == 0 || (m->words[0] & 1u) == 0 || 2 * k + 1 > BSA_WORDS) return 0xFFFFFFFFu;
  ctx->m = BSA{1, scratch, 0};
  ctx->r_mod = BSA{1, scratch + k, 0};
  ctx->r2_mod = BSA{1, scratch + 2 * k, 0};
  std::memcpy(scratch, m->words, k * sizeof(uint32_t));
  ctx->m.length = k;
  Tmp power;
  SetWord(power.get(), 1);
  BSA_shl(power.get(), 32 * k, power.get());
  BSA_mod(power.get(), &ctx->m, &ctx->r_mod);
  SetWord(power.get(), 1);
  BSA_shl(power.get(), 64 * k, power.get());
  BSA_mod(power.get(), &ctx->m, &ctx->r2_mod);
  ctx->m_prime = 0u - BSA_UWORD_mul_inv_mod_2e(m->words[0]);
  return 0;
}

uint32_t BSA_mont_red_mod(BSA* t, const BSA_MONT_CTX* ctx) {
  const int k = ctx->m.length;
  const uint32_t* m = ctx->m.words;
  uint32_t* w = t->words;
  for (int i = Len(t); i <= 2 * k; ++i) w[i] = 0;
  uint32_t top = 0;
  for (int i = 0; i < k; ++i) {
    uint32_t u = w[i] * ctx->m_prime;
    uint64_t s = static_cast<uint64_t>(w[i + k]) + MulAddWords(w + i, m, k, u) + top;
    w[i + k] = static_cast<uint32_t>(s);
    top = static_cast<uint32_t>(s >> 32);
  }
  w[2 * k] = top;
  std::memmove(w, w + k, (k + 1) * sizeof(uint32_t));
  if (w[k] != 0 || Compare(w, m, k) >= 0) w[k] -= SubWords(w, w, m, k);
  Finish(t, k + 1, 1);
  return 0;
}

uint32_t BSA_mont_mul_mod(const BSA* a, const BSA* b, const BSA_MONT_CTX* ctx, BSA* r) {
  Tmp t;
  if (a == b || (a->words == b->words && a->length == b->length)) {
    BSA_sqr(a, t.get());
  } else {
    BSA_mul(a, b, t.get());
  }
  BSA_mont_red_mod(t.get(), ctx);
  return BSA_copy(t.get(), r);
}

namespace {

void PowDispatch(const BSA* a, const BSA* e, const BSA_MONT_CTX* ctx, BSA* r, bool window) {
#if !defined(BSA_WIDE_LIMBS)
  PowEngine<uint32_t, 0>(a, e, ctx, r, window);  // no 128-bit product on this target
#else
  switch (ctx->m.length) {
    case 32:  // 1024-bit moduli: the CRT halves of RSA-2048
      PowEngine<uint64_t, 16>(a, e, ctx, r, window);
      break;
    case 64:  // 2048-bit moduli
      PowEngine<uint64_t, 32>(a, e, ctx, r, window);
      break;
    default:
      if (ctx->m.length % 2 == 0) {
        PowEngine<uint64_t, 0>(a, e, ctx, r, window);
      } else {
        PowEngine<uint32_t, 0>(a, e, ctx, r, window);
      }
  }
#endif
}

}  // namespace

uint32_t BSA_mont_pow_mod(const BSA* a, const BSA* e, const BSA_MONT_CTX* ctx, BSA* r) {
  PowDispatch(a, e, ctx, r, false);
  return 0;
}

uint32_t BSA_mont_sw_pow_mod(const BSA* a, const BSA* e, const BSA_MONT_CTX* ctx, BSA* r) {
  PowDispatch(a, e, ctx, r, true);
  return 0;
}

uint32_t BSA_pow_mod(BSA* a, const BSA* e, const BSA* m, BSA* r) {
  const int k = Len(m);
  if (k == 0 || (m->words[0] & 1u) == 0) return 0xFFFFFFFFu;
  if (Len(a) >= k) BSA_mod(a, m, a);
  const int32_t sign = a->sign < 0 ? -1 : 1;
  uint32_t scratch[3 * BSA_WORDS];
  BSA_MONT_CTX ctx;
  uint32_t rc = BSA_MONT_CTX_init(&ctx, scratch, m);
  if (rc != 0) return rc;
  Tmp t;
  if (Len(e) > 1) {
    BSA_mont_sw_pow_mod(a, e, &ctx, t.get());
  } else {
    BSA_mont_pow_mod(a, e, &ctx, t.get());
  }
  BSA_mont_red_mod(t.get(), &ctx);
  BSA_copy(t.get(), r);
  const bool odd = Len(e) != 0 && (e->words[0] & 1u);
  Finish(r, r->length, odd ? sign : 1);
  tv_wipe(scratch, 3 * k * sizeof(uint32_t));
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Primes

namespace {

// The module's own generator for Miller-Rabin bases (splitmix64), so the host's rand() state is
// neither reseeded nor consumed.
struct BaseChooser {
  uint64_t state;
  explicit BaseChooser(uint64_t seed) : state(seed) {}
  uint32_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
  }
};

bool HasSmallFactor(const BSA* a) {
  const int n = Len(a);
  for (int i = 0; small_prime[i] != 0; ++i) {
    if (ModSmall(a->words, n, small_prime[i]) == 0) return true;
  }
  return false;
}

}  // namespace

int32_t BSA_mr_prime_test(const BSA* a, int32_t rounds) {
  if (Len(a) == 0 || HasSmallFactor(a)) return 0;
  if (Len(a) == 1 && a->words[0] == 1) return 0;
  Tmp n, nm1, d, y, base, sq;
  BSA_copy(a, n.get());
  n->sign = 1;
  BSA_UWORD_sub(n.get(), 1, nm1.get());
  int s = 0;
  while (!Bit(nm1.get(), s)) ++s;
  BSA_shr(nm1.get(), s, d.get());
  BaseChooser chooser(static_cast<uint64_t>(std::time(nullptr)));
  int32_t result = 1;
  for (int round = 0; round < rounds && result == 1; ++round) {
    SetWord(base.get(), small_prime[chooser.Next() % 2048]);
    BSA_pow_mod(base.get(), d.get(), n.get(), y.get());
    if (y->length == 1 && y->words[0] == 1) continue;
    bool passed = false;
    for (int i = 0; i < s; ++i) {
      if (BSA_ucomp(y.get(), nm1.get()) == 0) {
        passed = true;
        break;
      }
      BSA_sqr(y.get(), sq.get());
      BSA_mod(sq.get(), n.get(), y.get());
    }
    if (!passed) result = 0;
  }
  return result;
}

uint32_t BSA_prob_prime_gen(int32_t rounds, const BSA* low, const BSA* high, const BSA* step, BSA* r) {
  const int nh = Len(high);
  if (nh == 0 || Len(step) == 0 || BSA_ucomp(low, high) > 0) return 0xFFFFFFFFu;
  uint8_t random[4 * BSA_WORDS];
  uint32_t rc = TvGetRamdom(random, static_cast<uint32_t>(4 * nh));
  if (rc != 0) {
    tv_wipe(random, sizeof random);
    return rc;
  }
  Tmp x, span, t, limit;
  OSTR_to_BSA(random, static_cast<uint32_t>(4 * nh), x.get());
  tv_wipe(random, sizeof random);
  BSA_sub(high, low, span.get());
  BSA_UWORD_add(span.get(), 1, span.get());
  BSA_mod(x.get(), span.get(), x.get());
  BSA_add(x.get(), low, x.get());
  BSA_mod(x.get(), step, t.get());
  BSA_sub(x.get(), t.get(), x.get());
  BSA_UWORD_add(x.get(), 1, x.get());
  if (BSA_ucomp(x.get(), low) < 0) BSA_add(x.get(), step, x.get());
  if (BSA_ucomp(x.get(), high) > 0) BSA_sub(x.get(), step, x.get());
  BSA_sub(high, step, limit.get());

  // Residues of x by the small primes, advanced with x: a candidate with a zero residue would fail
  // the trial division that opens the probable-prime test, so it is skipped without running it.
  const bool sieve = Len(step) == 1;
  uint32_t residue[2048], advance[2048];
  if (sieve) {
    for (int i = 0; i < 2048; ++i) {
      residue[i] = BSA_half_UWORD_mod(x.get(), small_prime[i]);
      advance[i] = step->words[0] % small_prime[i];
    }
  }
  for (;;) {
    bool candidate = true;
    if (sieve) {
      for (int i = 0; i < 2048; ++i) candidate &= residue[i] != 0;
    }
    if (candidate && BSA_mr_prime_test(x.get(), rounds) == 1) break;
    BSA_sub(x.get(), limit.get(), t.get());
    if (t->sign > 0) {
      tv_wipe(residue, sizeof residue);
      return 0xFFFFFFFFu;
    }
    BSA_add(x.get(), step, x.get());
    if (sieve) {
      for (int i = 0; i < 2048; ++i) {
        uint32_t v = residue[i] + advance[i];
        residue[i] = v >= small_prime[i] ? v - small_prime[i] : v;
      }
    }
  }
  BSA_copy(x.get(), r);
  tv_wipe(residue, sizeof residue);
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Constant-time Montgomery arithmetic (arith_ct.h)

namespace bsa_ct {
namespace {

// t[0 .. len) += a[0 .. len) * w; returns the carry word. Portable form.
inline u64 RowPortable(u64* t, const u64* a, int len, u64 w) {
  u64 c = 0;
  for (int i = 0; i < len; ++i) {
    u128 s = static_cast<u128>(a[i]) * w + t[i] + c;
    t[i] = static_cast<u64>(s);
    c = static_cast<u64>(s >> 64);
  }
  return c;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BSA_CT_HAVE_MULX 1
// The same row with MULX and two carry chains, unrolled for a length L fixed at compile time (1 to 16),
// with a carry word in: t[0 .. L) += a * w + carry. ADCX adds the low halves of the products into t,
// ADOX the high half of the previous product, so neither chain waits on the other. The high halves
// alternate between two registers, so after an odd number of steps the carry out is in hi, after an
// even number in prev. Runs on processors with BMI2 and ADX only (the caller checks).
#define BSA_CT_STEP(i, P, Q)                          \
  "mulx " #i "*8(%[a]), %[lo], %[" #Q "]\n\t"         \
  "adcx " #i "*8(%[t]), %[lo]\n\t"                   \
  "adox %[" #P "], %[lo]\n\t"                        \
  "mov %[lo], " #i "*8(%[t])\n\t"
#define BSA_CT_STEPS1 BSA_CT_STEP(0, prev, hi)
#define BSA_CT_STEPS2 BSA_CT_STEPS1 BSA_CT_STEP(1, hi, prev)
#define BSA_CT_STEPS3 BSA_CT_STEPS2 BSA_CT_STEP(2, prev, hi)
#define BSA_CT_STEPS4 BSA_CT_STEPS3 BSA_CT_STEP(3, hi, prev)
#define BSA_CT_STEPS5 BSA_CT_STEPS4 BSA_CT_STEP(4, prev, hi)
#define BSA_CT_STEPS6 BSA_CT_STEPS5 BSA_CT_STEP(5, hi, prev)
#define BSA_CT_STEPS7 BSA_CT_STEPS6 BSA_CT_STEP(6, prev, hi)
#define BSA_CT_STEPS8 BSA_CT_STEPS7 BSA_CT_STEP(7, hi, prev)
#define BSA_CT_STEPS9 BSA_CT_STEPS8 BSA_CT_STEP(8, prev, hi)
#define BSA_CT_STEPS10 BSA_CT_STEPS9 BSA_CT_STEP(9, hi, prev)
#define BSA_CT_STEPS11 BSA_CT_STEPS10 BSA_CT_STEP(10, prev, hi)
#define BSA_CT_STEPS12 BSA_CT_STEPS11 BSA_CT_STEP(11, hi, prev)
#define BSA_CT_STEPS13 BSA_CT_STEPS12 BSA_CT_STEP(12, prev, hi)
#define BSA_CT_STEPS14 BSA_CT_STEPS13 BSA_CT_STEP(13, hi, prev)
#define BSA_CT_STEPS15 BSA_CT_STEPS14 BSA_CT_STEP(14, prev, hi)
#define BSA_CT_STEPS16 BSA_CT_STEPS15 BSA_CT_STEP(15, hi, prev)
#define BSA_CT_ROW(L, OUT)                                  \
  template <>                                               \
  inline u64 RowL<L>(u64 * t, const u64* a, u64 w, u64 carry) { \
    u64 prev = carry, lo, hi;                               \
    __asm__ volatile("xor %[lo], %[lo]\n\t" BSA_CT_STEPS##L  \
                     "mov $0, %[lo]\n\t"                   \
                     "adcx %[lo], %[" #OUT "]\n\t"          \
                     "adox %[lo], %[" #OUT "]\n\t"          \
                     : [prev] "+&r"(prev), [lo] "=&r"(lo), [hi] "=&r"(hi) \
                     : [a] "r"(a), [t] "r"(t), "d"(w)        \
                     : "cc", "memory");                      \
    return OUT;                                             \
  }
template <int L>
u64 RowL(u64* t, const u64* a, u64 w, u64 carry);
BSA_CT_ROW(1, hi)
BSA_CT_ROW(2, prev)
BSA_CT_ROW(3, hi)
BSA_CT_ROW(4, prev)
BSA_CT_ROW(5, hi)
BSA_CT_ROW(6, prev)
BSA_CT_ROW(7, hi)
BSA_CT_ROW(8, prev)
BSA_CT_ROW(9, hi)
BSA_CT_ROW(10, prev)
BSA_CT_ROW(11, hi)
BSA_CT_ROW(12, prev)
BSA_CT_ROW(13, hi)
BSA_CT_ROW(14, prev)
BSA_CT_ROW(15, hi)
BSA_CT_ROW(16, prev)
#undef BSA_CT_ROW
#undef BSA_CT_STEPS16
#undef BSA_CT_STEPS15
#undef BSA_CT_STEPS14
#undef BSA_CT_STEPS13
#undef BSA_CT_STEPS12
#undef BSA_CT_STEPS11
#undef BSA_CT_STEPS10
#undef BSA_CT_STEPS9
#undef BSA_CT_STEPS8
#undef BSA_CT_STEPS7
#undef BSA_CT_STEPS6
#undef BSA_CT_STEPS5
#undef BSA_CT_STEPS4
#undef BSA_CT_STEPS3
#undef BSA_CT_STEPS2
#undef BSA_CT_STEPS1
#undef BSA_CT_STEP

// Rows of up to 32 limbs unrolled (two chained pieces past 16); len is a constant wherever this is
// inlined, so the switch disappears.
__attribute__((always_inline)) inline u64 RowMulxFast(u64* t, const u64* a, int len, u64 w) {
  u64 c = 0;
  if (len > 16) {
    c = RowL<16>(t, a, w, 0);
    t += 16;
    a += 16;
    len -= 16;
  }
  switch (len) {
#define BSA_CT_CASE(L) \
  case L:              \
    return RowL<L>(t, a, w, c);
    BSA_CT_CASE(1) BSA_CT_CASE(2) BSA_CT_CASE(3) BSA_CT_CASE(4) BSA_CT_CASE(5) BSA_CT_CASE(6)
    BSA_CT_CASE(7) BSA_CT_CASE(8) BSA_CT_CASE(9) BSA_CT_CASE(10) BSA_CT_CASE(11) BSA_CT_CASE(12)
    BSA_CT_CASE(13) BSA_CT_CASE(14) BSA_CT_CASE(15) BSA_CT_CASE(16)
#undef BSA_CT_CASE
    default:
      return c;
  }
}

#endif

using RowFn = u64 (*)(u64*, const u64*, int, u64);

// r = t * R^-1 mod m for the 2N limbs of t (destroyed), t below m * R.
template <RowFn Row, int N>
inline void ReduceIn(u64* r, u64* t, const u64* m, u64 mp) {
  u64 top = 0;
  for (int i = 0; i < N; ++i) {
    const u64 c = Row(t + i, m, N, t[i] * mp);
    u128 s = static_cast<u128>(t[i + N]) + c + top;
    t[i + N] = static_cast<u64>(s);
    top = static_cast<u64>(s >> 64);
  }
  SubIfAbove(r, t + N, top, m, N);  // the value is below 2m
}

template <RowFn Row, int N>
void Red(u64* r, const u64* t, const u64* m, u64 mp) {
  u64 w[2 * N];
  std::memcpy(w, t, sizeof w);
  ReduceIn<Row, N>(r, w, m, mp);
}

template <RowFn Row, int N>
void Mul(u64* r, const u64* a, const u64* b, const u64* m, u64 mp) {
  u64 t[2 * N];
  for (int i = 0; i < N; ++i) t[i] = 0;
  for (int j = 0; j < N; ++j) t[j + N] = Row(t + j, a, N, b[j]);
  ReduceIn<Row, N>(r, t, m, mp);
}

// t[2i + 1 .. i + N) += a[i + 1 .. N) * a[i] for every i, with the row lengths as constants.
template <RowFn Row, int N, int... I>
inline void Triangle(u64* t, const u64* a, std::integer_sequence<int, I...>) {
  ((t[I + N] = Row(t + 2 * I + 1, a + I + 1, N - I - 1, a[I])), ...);
}

// t[0 .. 2n) = 2 t + the squares of the n limbs of a (the result fits 2n limbs).
using DiagFn = void (*)(u64* t, const u64* a, int n);

inline void DiagPortable(u64* t, const u64* a, int n) {
  u64 carry = 0;
  for (int i = 0; i < 2 * n; ++i) {
    const u64 w = t[i];
    t[i] = (w << 1) | carry;
    carry = w >> 63;
  }
  u128 c = 0;
  for (int i = 0; i < n; ++i) {
    const u128 sq = static_cast<u128>(a[i]) * a[i];
    c += static_cast<u128>(t[2 * i]) + static_cast<u64>(sq);
    t[2 * i] = static_cast<u64>(c);
    c = (c >> 64) + t[2 * i + 1] + static_cast<u64>(sq >> 64);
    t[2 * i + 1] = static_cast<u64>(c);
    c >>= 64;
  }
}

#if defined(BSA_CT_HAVE_MULX)
// The same in one pass: ADCX of a word to itself doubles it with the carry of the previous word, ADOX
// adds the square's halves on the other chain.
inline void DiagMulx(u64* t, const u64* a, int n) {
  u64 x, lo, hi, count = static_cast<u64>(n);
  __asm__ volatile(
      "xor %[x], %[x]\n\t"  // CF = OF = 0
      "1:\n\t"
      "jrcxz 2f\n\t"
      "mov (%[a]), %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "mov (%[t]), %[x]\n\t"
      "adcx %[x], %[x]\n\t"
      "adox %[lo], %[x]\n\t"
      "mov %[x], (%[t])\n\t"
      "mov 8(%[t]), %[x]\n\t"
      "adcx %[x], %[x]\n\t"
      "adox %[hi], %[x]\n\t"
      "mov %[x], 8(%[t])\n\t"
      "lea 8(%[a]), %[a]\n\t"
      "lea 16(%[t]), %[t]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      : [x] "=&r"(x), [lo] "=&r"(lo), [hi] "=&r"(hi), [a] "+r"(a), [t] "+r"(t), "+c"(count)
      :
      : "rdx", "cc", "memory");
}
#endif

// The square computes each cross product once, doubles their sum and adds the squares of the limbs.
template <RowFn Row, DiagFn Diag, int N>
void Sqr(u64* r, const u64* a, const u64* m, u64 mp) {
  u64 t[2 * N];
  for (int i = 0; i < 2 * N; ++i) t[i] = 0;
  Triangle<Row, N>(t, a, std::make_integer_sequence<int, N - 1>());
  Diag(t, a, N);
  ReduceIn<Row, N>(r, t, m, mp);
}

struct Kernels {
  MulFn mul;
  SqrFn sqr;
  RedFn red;
};

template <RowFn Row, DiagFn Diag, int N>
constexpr Kernels KernelsOf() {
  return Kernels{&Mul<Row, N>, &Sqr<Row, Diag, N>, &Red<Row, N>};
}

#if defined(BSA_CT_HAVE_MULX)
bool DetectMulx() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const unsigned kBmi2 = 1u << 8, kAdx = 1u << 19;
  return (ebx & kBmi2) != 0 && (ebx & kAdx) != 0;
}
bool HasMulx() {
  static const bool has = DetectMulx();
  return has;
}
#endif

bool PickKernels(int n, MontPath path, Kernels* k) {
#if defined(BSA_CT_HAVE_MULX)
  if (path == MontPath::kMulx && HasMulx()) {
    if (n == 16) return *k = KernelsOf<RowMulxFast, DiagMulx, 16>(), true;
    if (n == 32) return *k = KernelsOf<RowMulxFast, DiagMulx, 32>(), true;
    return false;
  }
#else
  (void)path;
#endif
  if (n == 16) return *k = KernelsOf<RowPortable, DiagPortable, 16>(), true;
  if (n == 32) return *k = KernelsOf<RowPortable, DiagPortable, 32>(), true;
  return false;
}

constexpr int kWindow = 5;
constexpr int kTable = 1 << kWindow;

// The kWindow bits of e from bit pos on (bits past the last limb are zero). pos is public.
inline u64 WindowAt(const u64* e, int elimbs, int pos) {
  const int idx = pos / 64, sh = pos % 64;
  u64 v = idx < elimbs ? e[idx] >> sh : 0;
  if (sh > 64 - kWindow && idx + 1 < elimbs) v |= e[idx + 1] << (64 - sh);
  return v & (kTable - 1);
}

// r = table[idx] by reading every entry. N fixed, so the inner loop is vectorised.
template <int N>
inline void LookupN(u64* r, const u64 (*table)[kMaxLimbs], u64 idx) {
  u64 acc[N] = {0};
  for (int i = 0; i < kTable; ++i) {
    const u64 mask = MaskEq(static_cast<u64>(i), idx);
    for (int l = 0; l < N; ++l) acc[l] |= table[i][l] & mask;
  }
  std::memcpy(r, acc, sizeof acc);
}
#if defined(BSA_CT_HAVE_MULX)
// The same scan eight limbs at a time in AVX-512 registers.
template <int N>
__attribute__((target("avx512f"))) void LookupAvx512(u64* r, const u64 (*table)[kMaxLimbs], u64 idx) {
  __m512i acc[N / 8];
  for (int l = 0; l < N / 8; ++l) acc[l] = _mm512_setzero_si512();
  for (int i = 0; i < kTable; ++i) {
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(MaskEq(static_cast<u64>(i), idx)));
    for (int l = 0; l < N / 8; ++l) {
      const __m512i v = _mm512_loadu_si512(table[i] + 8 * l);
      acc[l] = _mm512_ternarylogic_epi64(acc[l], v, mask, 0xF8);  // acc | (v & mask)
    }
  }
  for (int l = 0; l < N / 8; ++l) _mm512_storeu_si512(r + 8 * l, acc[l]);
}

// AVX-512F in the processor, and its registers saved by the operating system (XCR0 bits 1, 2, 5-7).
bool DetectAvx512() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if ((ecx & (1u << 27)) == 0) return false;  // OSXSAVE
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0xE6u) != 0xE6u) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & (1u << 16)) != 0;
}
bool HasAvx512() {
  static const bool has = DetectAvx512();
  return has;
}
#endif

inline void Lookup(u64* r, const u64 (*table)[kMaxLimbs], u64 idx, int n, bool avx512) {
#if defined(BSA_CT_HAVE_MULX)
  if (avx512) {
    if (n == 16) {
      LookupAvx512<16>(r, table, idx);
    } else {
      LookupAvx512<kMaxLimbs>(r, table, idx);
    }
    return;
  }
#else
  (void)avx512;
#endif
  if (n == 16) {
    LookupN<16>(r, table, idx);
  } else {
    LookupN<kMaxLimbs>(r, table, idx);
  }
}

__attribute__((noinline)) void BurnStackArea() {
  unsigned char area[12288];
  tv_wipe(area, sizeof area);
}

}  // namespace

void BurnStack() { BurnStackArea(); }

bool mont_path_available(MontPath path) {
#if defined(BSA_CT_HAVE_MULX)
  return path == MontPath::kPortable || HasMulx();
#else
  return path == MontPath::kPortable;
#endif
}

MontPath mont_default_path() {
  return mont_path_available(MontPath::kMulx) ? MontPath::kMulx : MontPath::kPortable;
}

bool MontInit(Mont* ctx, const u64* m, int n, MontPath path) {
  Kernels k{};
  if (!PickKernels(n, path, &k)) return false;
  ctx->n = n;
  ctx->mul = k.mul;
  ctx->sqr = k.sqr;
  ctx->red = k.red;
#if defined(BSA_CT_HAVE_MULX)
  ctx->avx512_scan = path == MontPath::kMulx && HasMulx() && HasAvx512();
#endif
  std::memcpy(ctx->m, m, n * sizeof(u64));
  // -m^-1 mod 2^64 by Newton steps: m is its own inverse mod 8, and each step doubles the bits.
  u64 inv = m[0];
  for (int i = 0; i < 5; ++i) inv *= 2 - m[0] * inv;
  ctx->mp = 0 - inv;
  // R mod m = R - m, as m > R / 2.
  const u64 zero[kMaxLimbs] = {0};
  Sub(ctx->one, zero, m, n);
  // 2^(64n + n) mod m by n doublings, the Montgomery form of 2^n; six Montgomery squarings raise it to
  // 2^(64n), whose Montgomery form is R^2 mod m.
  u64 x[kMaxLimbs];
  std::memcpy(x, ctx->one, n * sizeof(u64));
  for (int i = 0; i < n; ++i) {
    const u64 top = x[n - 1] >> 63;
    for (int j = n - 1; j > 0; --j) x[j] = (x[j] << 1) | (x[j - 1] >> 63);
    x[0] <<= 1;
    SubIfAbove(x, x, top, m, n);
  }
  for (int i = 0; i < 6; ++i) ctx->sqr(x, x, ctx->m, ctx->mp);
  std::memcpy(ctx->rr, x, n * sizeof(u64));
  tv_wipe(x, sizeof x);
  return true;
}

void FromMont(const Mont& c, u64* r, const u64* a) {
  u64 t[2 * kMaxLimbs] = {0};
  std::memcpy(t, a, c.n * sizeof(u64));
  MontReduce(c, r, t);
  tv_wipe(t, sizeof t);
}

void MontExp(const Mont& c, u64* r, const u64* a, const u64* e, int elimbs, int ebits) {
  const int n = c.n;
  u64 table[kTable][kMaxLimbs];
  u64 acc[kMaxLimbs], pick[kMaxLimbs];
  std::memcpy(table[0], c.one, n * sizeof(u64));
  std::memcpy(table[1], a, n * sizeof(u64));
  for (int i = 2; i < kTable; ++i) {
    if (i % 2 == 0) {
      MontSqr(c, table[i], table[i / 2]);
    } else {
      MontMul(c, table[i], table[i - 1], a);
    }
  }
  const int windows = ebits <= 0 ? 1 : (ebits + kWindow - 1) / kWindow;
  Lookup(acc, table, WindowAt(e, elimbs, (windows - 1) * kWindow), n, c.avx512_scan);
  for (int w = windows - 2; w >= 0; --w) {
    for (int s = 0; s < kWindow; ++s) MontSqr(c, acc, acc);
    Lookup(pick, table, WindowAt(e, elimbs, w * kWindow), n, c.avx512_scan);
    MontMul(c, acc, acc, pick);
  }
  std::memcpy(r, acc, n * sizeof(u64));
  tv_wipe(table, sizeof table);
  tv_wipe(acc, sizeof acc);
  tv_wipe(pick, sizeof pick);
  BurnStack();
}

namespace {

// The inverse works on signed numbers in limbs of 62 bits: v = sum of l[i] * 2^(62 i), every limb but
// the top one in [0, 2^62), the top one signed. Products of a limb and a transition factor (at most 2^62
// in size) then fit 124 bits, and sums of three of them fit a signed 128-bit accumulator.
__extension__ typedef __int128 i128;
constexpr int kLimbs62 = (64 * kMaxLimbs + 2 + 61) / 62;  // a value in (-2m, m) with its sign
constexpr u64 kM62 = (1ull << 62) - 1;

struct Signed62 {
  int64_t l[kLimbs62];
};

// 2x2 matrix of 62 division steps: [f', g'] = [[u, v], [q, r]] [f, g] / 2^62.
struct Trans {
  int64_t u, v, q, r;
};

void ToSigned62(const u64* a, int n, Signed62* out) {
  for (int i = 0; i < kLimbs62; ++i) {
    const int bit = 62 * i, idx = bit / 64, sh = bit % 64;
    u64 v = idx < n ? a[idx] >> sh : 0;
    if (sh > 2 && idx + 1 < n) v |= a[idx + 1] << (64 - sh);
    out->l[i] = static_cast<int64_t>(v & kM62);
  }
}

// Two's complement over n + 1 limbs of 64 bits (the value fits).
void FromSigned62(const Signed62& a, u64* out, int n) {
  const int words = n + 1;
  for (int i = 0; i < words; ++i) out[i] = 0;
  const u64 fill = a.l[kLimbs62 - 1] < 0 ? ~0ull : 0;
  for (int i = 0; i < kLimbs62; ++i) {
    const u64 v = static_cast<u64>(a.l[i]);  // the top limb's sign bits are filled in below
    const int bit = 62 * i, idx = bit / 64, sh = bit % 64;
    if (idx >= words) break;
    out[idx] |= v << sh;
    if (idx + 1 < words) {
      u64 hi = sh ? v >> (64 - sh) : 0;
      if (i + 1 == kLimbs62) {
        hi |= sh ? fill << sh : 0;  // sign bits above the top limb
        for (int j = idx + 2; j < words; ++j) out[j] = fill;
      }
      out[idx + 1] |= hi;
    }
  }
}

// 62 division steps (Bernstein and Yang) on the low words of f (odd) and g, several at a time where g
// has trailing zeros; returns the new eta (minus delta).
int64_t DivSteps62(int64_t eta, u64 f0, u64 g0, Trans* t) {
  u64 u = 1, v = 0, q = 0, r = 1, f = f0, g = g0;
  int i = 62;
  for (;;) {
    const int zeros = __builtin_ctzll(g | (~0ull << i));
    g >>= zeros;
    u <<= zeros;
    v <<= zeros;
    eta -= zeros;
    i -= zeros;
    if (i == 0) break;
    u64 w;
    if (eta < 0) {  // swap f and g (negating the new g) and cancel up to 6 low bits of g
      eta = -eta;
      u64 x = f;
      f = g;
      g = 0 - x;
      x = u;
      u = q;
      q = 0 - x;
      x = v;
      v = r;
      r = 0 - x;
      const int limit = eta + 1 > i ? i : static_cast<int>(eta + 1);
      const u64 mask = (~0ull >> (64 - limit)) & 63u;
      w = (f * g * (f * f - 2)) & mask;
    } else {  // cancel up to 4 low bits of g
      const int limit = eta + 1 > i ? i : static_cast<int>(eta + 1);
      const u64 mask = (~0ull >> (64 - limit)) & 15u;
      w = f + (((f + 1) & 4) << 1);
      w = (0 - w * g) & mask;
    }
    g += f * w;
    q += u * w;
    r += v * w;
  }
  t->u = static_cast<int64_t>(u);
  t->v = static_cast<int64_t>(v);
  t->q = static_cast<int64_t>(q);
  t->r = static_cast<int64_t>(r);
  return eta;
}

// [d, e] = t [d, e] / 2^62 mod m, keeping both in (-2m, m): a multiple of m clears the low 62 bits.
void UpdateDe(Signed62* d, Signed62* e, const Trans& t, const Signed62& m, u64 m_inv62, int len) {
  const int64_t sd = d->l[len - 1] >> 63, se = e->l[len - 1] >> 63;
  int64_t md = (t.u & sd) + (t.v & se), me = (t.q & sd) + (t.r & se);
  i128 cd = static_cast<i128>(t.u) * d->l[0] + static_cast<i128>(t.v) * e->l[0];
  i128 ce = static_cast<i128>(t.q) * d->l[0] + static_cast<i128>(t.r) * e->l[0];
  md -= static_cast<int64_t>((m_inv62 * static_cast<u64>(cd) + static_cast<u64>(md)) & kM62);
  me -= static_cast<int64_t>((m_inv62 * static_cast<u64>(ce) + static_cast<u64>(me)) & kM62);
  cd += static_cast<i128>(m.l[0]) * md;
  ce += static_cast<i128>(m.l[0]) * me;
  cd >>= 62;
  ce >>= 62;
  for (int i = 1; i < len; ++i) {
    cd += static_cast<i128>(t.u) * d->l[i] + static_cast<i128>(t.v) * e->l[i] + static_cast<i128>(m.l[i]) * md;
    ce += static_cast<i128>(t.q) * d->l[i] + static_cast<i128>(t.r) * e->l[i] + static_cast<i128>(m.l[i]) * me;
    d->l[i - 1] = static_cast<int64_t>(static_cast<u64>(cd) & kM62);
    e->l[i - 1] = static_cast<int64_t>(static_cast<u64>(ce) & kM62);
    cd >>= 62;
    ce >>= 62;
  }
  d->l[len - 1] = static_cast<int64_t>(cd);
  e->l[len - 1] = static_cast<int64_t>(ce);
}

// [f, g] = t [f, g] / 2^62 over their first len limbs (exact: the steps cleared the low 62 bits).
void UpdateFg(Signed62* f, Signed62* g, const Trans& t, int len) {
  i128 cf = static_cast<i128>(t.u) * f->l[0] + static_cast<i128>(t.v) * g->l[0];
  i128 cg = static_cast<i128>(t.q) * f->l[0] + static_cast<i128>(t.r) * g->l[0];
  cf >>= 62;
  cg >>= 62;
  for (int i = 1; i < len; ++i) {
    cf += static_cast<i128>(t.u) * f->l[i] + static_cast<i128>(t.v) * g->l[i];
    cg += static_cast<i128>(t.q) * f->l[i] + static_cast<i128>(t.r) * g->l[i];
    f->l[i - 1] = static_cast<int64_t>(static_cast<u64>(cf) & kM62);
    g->l[i - 1] = static_cast<int64_t>(static_cast<u64>(cg) & kM62);
    cf >>= 62;
    cg >>= 62;
  }
  f->l[len - 1] = static_cast<int64_t>(cf);
  g->l[len - 1] = static_cast<int64_t>(cg);
}

// The sign of f (-1, 0 or 1) when f is 1 or -1 over its first len limbs; 0 otherwise.
int UnitSign(const Signed62& f, int len) {
  if (len == 1) return f.l[0] == 1 ? 1 : (f.l[0] == -1 ? -1 : 0);
  bool one = f.l[0] == 1 && f.l[len - 1] == 0, minus = f.l[0] == static_cast<int64_t>(kM62) && f.l[len - 1] == -1;
  for (int i = 1; i + 1 < len; ++i) {
    one = one && f.l[i] == 0;
    minus = minus && f.l[i] == static_cast<int64_t>(kM62);
  }
  return one ? 1 : (minus ? -1 : 0);
}

}  // namespace

bool InverseVartime(const u64* y, const u64* m, int n, u64* r) {
  if (n < 1 || n > kMaxLimbs || (m[0] & 1) == 0) return false;
  Signed62 mm, f, g, d{}, e{};
  ToSigned62(m, n, &mm);
  ToSigned62(m, n, &f);
  ToSigned62(y, n, &g);
  e.l[0] = 1;
  u64 inv = m[0];
  for (int i = 0; i < 5; ++i) inv *= 2 - m[0] * inv;
  const u64 m_inv62 = inv & kM62;
  // Invariants: f = y d and g = y e (mod m), gcd(f, g) = gcd(m, y); the steps end with g = 0 and
  // f = +-gcd. Each round runs 62 steps on the low words, then applies them to the full values; f and
  // g lose about 62 bits a round, and the limb count follows them down.
  int len = kLimbs62;
  int64_t eta = -1;
  for (int round = 0; round < 4 * kLimbs62 * 62; ++round) {
    Trans t;
    eta = DivSteps62(eta, static_cast<u64>(f.l[0]), static_cast<u64>(g.l[0]), &t);
    UpdateDe(&d, &e, t, mm, m_inv62, kLimbs62);
    UpdateFg(&f, &g, t, len);
    if (g.l[0] == 0) {
      int64_t rest = 0;
      for (int j = 1; j < len; ++j) rest |= g.l[j];
      if (rest == 0) break;
    }
    const int64_t fn = f.l[len - 1], gn = g.l[len - 1];
    if (len > 1 && (fn ^ (fn >> 63)) == 0 && (gn ^ (gn >> 63)) == 0) {
      f.l[len - 2] = static_cast<int64_t>(static_cast<u64>(f.l[len - 2]) | (static_cast<u64>(fn) << 62));
      g.l[len - 2] = static_cast<int64_t>(static_cast<u64>(g.l[len - 2]) | (static_cast<u64>(gn) << 62));
      --len;
    }
  }
  const int sign = UnitSign(f, len);
  if (sign == 0) return false;
  // d = sign * y^-1 in (-2m, m): to [0, m).
  u64 w[kMaxLimbs + 1], mw[kMaxLimbs + 1], t[kMaxLimbs + 1];
  FromSigned62(d, w, n);
  std::memcpy(mw, m, n * sizeof(u64));
  mw[n] = 0;
  if (sign < 0) {
    u64 carry = 1;
    for (int i = 0; i <= n; ++i) {
      u128 s = static_cast<u128>(~w[i]) + carry;
      w[i] = static_cast<u64>(s);
      carry = static_cast<u64>(s >> 64);
    }
  }
  while ((w[n] >> 63) != 0) Add(w, w, mw, n + 1);
  while (Sub(t, w, mw, n + 1) == 0) std::memcpy(w, t, (n + 1) * sizeof(u64));
  std::memcpy(r, w, n * sizeof(u64));
  return true;
}

}  // namespace bsa_ct

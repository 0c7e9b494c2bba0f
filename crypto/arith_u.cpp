// Big-number arithmetic: word loops, products, division and the number-theoretic helpers built on them.
// Montgomery arithmetic and exponentiation are in arith_mont.cpp, primes in arith_prime.cpp, the
// constant-time arithmetic of arith_ct.h in arith_ct.cpp and arith_ct_inverse.cpp.
#include "arith_u.h"

#include <cstring>
#include <utility>

#include "arith_u_internal.h"
#include "arith_words.h"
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

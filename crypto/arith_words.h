// Word-array loops under the big-number records (internal to arith_u). Arrays are least significant
// word first; lengths are word counts; the caller sizes every output.
#pragma once

#include <cstdint>
#include <cstring>

#include "arith_u.h"
#include "tv_util.h"

namespace bsa_words {

// Karatsuba pays from this many words on; it recurses while the halves are even and above kHalfMin.
constexpr int kKaratsubaMin = 38;
constexpr int kHalfMin = 16;

inline int Trim(const uint32_t* w, int n) {
  while (n > 0 && w[n - 1] == 0) --n;
  return n;
}

inline int Len(const BSA* a) { return Trim(a->words, a->length < 0 ? 0 : a->length); }

// Sets the trimmed length of r and a sign fitting the magnitude.
inline void Finish(BSA* r, int n, int32_t sign) {
  r->length = Trim(r->words, n);
  r->sign = r->length == 0 ? 0 : (sign < 0 ? -1 : 1);
}

inline int Compare(const uint32_t* a, const uint32_t* b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

// r = a + b over n words; returns the carry.
inline uint32_t AddWords(uint32_t* r, const uint32_t* a, const uint32_t* b, int n) {
  uint64_t c = 0;
  for (int i = 0; i < n; ++i) {
    c += static_cast<uint64_t>(a[i]) + b[i];
    r[i] = static_cast<uint32_t>(c);
    c >>= 32;
  }
  return static_cast<uint32_t>(c);
}

// r = a + w over n words; returns the carry.
inline uint32_t AddWord(uint32_t* r, const uint32_t* a, int n, uint32_t w) {
  uint64_t c = w;
  for (int i = 0; i < n; ++i) {
    c += a[i];
    r[i] = static_cast<uint32_t>(c);
    c >>= 32;
  }
  return static_cast<uint32_t>(c);
}

// r = a - b over n words; returns the borrow.
inline uint32_t SubWords(uint32_t* r, const uint32_t* a, const uint32_t* b, int n) {
  uint32_t borrow = 0;
  for (int i = 0; i < n; ++i) {
    uint64_t d = static_cast<uint64_t>(a[i]) - b[i] - borrow;
    r[i] = static_cast<uint32_t>(d);
    borrow = static_cast<uint32_t>(d >> 63);
  }
  return borrow;
}

// r = a - w over n words; returns the borrow.
inline uint32_t SubWord(uint32_t* r, const uint32_t* a, int n, uint32_t w) {
  uint32_t borrow = w;
  for (int i = 0; i < n; ++i) {
    uint64_t d = static_cast<uint64_t>(a[i]) - borrow;
    r[i] = static_cast<uint32_t>(d);
    borrow = static_cast<uint32_t>(d >> 63);
  }
  return borrow;
}

// r = a * w over n words; returns the top word.
inline uint32_t MulWords(uint32_t* r, const uint32_t* a, int n, uint32_t w) {
  uint64_t c = 0;
  for (int i = 0; i < n; ++i) {
    c += static_cast<uint64_t>(a[i]) * w;
    r[i] = static_cast<uint32_t>(c);
    c >>= 32;
  }
  return static_cast<uint32_t>(c);
}

// r += a * w over n words; returns the carry out of word n - 1.
inline uint32_t MulAddWords(uint32_t* r, const uint32_t* a, int n, uint32_t w) {
  uint64_t c = 0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t t0 = static_cast<uint64_t>(a[i]) * w + r[i] + c;
    r[i] = static_cast<uint32_t>(t0);
    uint64_t t1 = static_cast<uint64_t>(a[i + 1]) * w + r[i + 1] + (t0 >> 32);
    r[i + 1] = static_cast<uint32_t>(t1);
    uint64_t t2 = static_cast<uint64_t>(a[i + 2]) * w + r[i + 2] + (t1 >> 32);
    r[i + 2] = static_cast<uint32_t>(t2);
    uint64_t t3 = static_cast<uint64_t>(a[i + 3]) * w + r[i + 3] + (t2 >> 32);
    r[i + 3] = static_cast<uint32_t>(t3);
    c = t3 >> 32;
  }
  for (; i < n; ++i) {
    uint64_t t = static_cast<uint64_t>(a[i]) * w + r[i] + c;
    r[i] = static_cast<uint32_t>(t);
    c = t >> 32;
  }
  return static_cast<uint32_t>(c);
}

// r[0 .. na + nb) = a * b; r does not overlap the operands.
inline void MulSchool(uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb) {
  if (na == 0 || nb == 0) {
    for (int i = 0; i < na + nb; ++i) r[i] = 0;
    return;
  }
  r[na] = MulWords(r, a, na, b[0]);
  for (int j = 1; j < nb; ++j) r[na + j] = MulAddWords(r + j, a, na, b[j]);
}

// r[0 .. 2n) = a^2: each cross product once, doubled, plus the squares of the words.
inline void SqrSchool(uint32_t* r, const uint32_t* a, int n) {
  for (int i = 0; i < 2 * n; ++i) r[i] = 0;
  if (n == 0) return;
  for (int i = 0; i + 1 < n; ++i) r[i + n] = MulAddWords(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  uint32_t top = 0;
  for (int i = 0; i < 2 * n; ++i) {
    uint32_t w = r[i];
    r[i] = (w << 1) | top;
    top = w >> 31;
  }
  uint64_t c = 0;
  for (int i = 0; i < n; ++i) {
    uint64_t sq = static_cast<uint64_t>(a[i]) * a[i];
    c += static_cast<uint64_t>(r[2 * i]) + static_cast<uint32_t>(sq);
    r[2 * i] = static_cast<uint32_t>(c);
    c = (c >> 32) + r[2 * i + 1] + (sq >> 32);
    r[2 * i + 1] = static_cast<uint32_t>(c);
    c >>= 32;
  }
}

void MulKaratsuba(uint32_t* r, const uint32_t* a, const uint32_t* b, int n);
void SqrKaratsuba(uint32_t* r, const uint32_t* a, int n);

inline void MulHalf(uint32_t* r, const uint32_t* a, const uint32_t* b, int h) {
  if (h % 2 == 0 && h > kHalfMin) {
    MulKaratsuba(r, a, b, h);
  } else {
    MulSchool(r, a, h, b, h);
  }
}

inline void SqrHalf(uint32_t* r, const uint32_t* a, int h) {
  if (h % 2 == 0 && h > kHalfMin) {
    SqrKaratsuba(r, a, h);
  } else {
    SqrSchool(r, a, h);
  }
}

// Largest operand length the Karatsuba temporaries hold.
constexpr int kKaratsubaMaxWords = 152;

// r[0 .. 2n) = a * b for an even n, by a0*b0, a1*b1 and |a0 - a1| * |b1 - b0|.
inline void MulKaratsuba(uint32_t* r, const uint32_t* a, const uint32_t* b, int n) {
  const int h = n / 2;
  uint32_t t[3 * kKaratsubaMaxWords];
  uint32_t* da = t;
  uint32_t* db = t + h;
  uint32_t* z1 = t + n;
  uint32_t* mid = t + 2 * n;
  MulHalf(r, a, b, h);
  MulHalf(r + n, a + h, b + h, h);
  const int sa = Compare(a, a + h, h);
  if (sa >= 0) {
    SubWords(da, a, a + h, h);
  } else {
    SubWords(da, a + h, a, h);
  }
  const int sb = Compare(b + h, b, h);
  if (sb >= 0) {
    SubWords(db, b + h, b, h);
  } else {
    SubWords(db, b, b + h, h);
  }
  MulHalf(z1, da, db, h);
  uint32_t c = AddWords(mid, r, r + n, n);
  if ((sa < 0) == (sb < 0)) {
    c += AddWords(mid, mid, z1, n);
  } else {
    c -= SubWords(mid, mid, z1, n);
  }
  c += AddWords(r + h, r + h, mid, n);
  AddWord(r + h + n, r + h + n, h, c);
  tv_wipe(t, 3 * n * sizeof(uint32_t));
}

// r[0 .. 2n) = a^2 for an even n, by a0^2, a1^2 and (a0 - a1)^2.
inline void SqrKaratsuba(uint32_t* r, const uint32_t* a, int n) {
  const int h = n / 2;
  uint32_t t[3 * kKaratsubaMaxWords];
  uint32_t* da = t;
  uint32_t* z1 = t + n;
  uint32_t* mid = t + 2 * n;
  SqrHalf(r, a, h);
  SqrHalf(r + n, a + h, h);
  if (Compare(a, a + h, h) >= 0) {
    SubWords(da, a, a + h, h);
  } else {
    SubWords(da, a + h, a, h);
  }
  SqrHalf(z1, da, h);
  uint32_t c = AddWords(mid, r, r + n, n);
  c -= SubWords(mid, mid, z1, n);
  c += AddWords(r + h, r + h, mid, n);
  AddWord(r + h + n, r + h + n, h, c);
  tv_wipe(t, 3 * n * sizeof(uint32_t));
}

// a mod d for a one-word d.
inline uint32_t ModSmall(const uint32_t* a, int n, uint32_t d) {
  uint64_t rem = 0;
  for (int i = n - 1; i >= 0; --i) rem = ((rem << 32) | a[i]) % d;
  return static_cast<uint32_t>(rem);
}

inline int LeadingZeros(uint32_t w) {
  int n = 0;
  while ((w & 0x80000000u) == 0) {
    w <<= 1;
    ++n;
  }
  return n;
}

// Long division of a (na words) by b (nb words, top word non-zero, na >= nb): q gets na - nb + 1
// words, rem gets nb words. Each quotient digit is estimated from the top two words, corrected
// against the next one, and fixed by at most one add-back.
inline void DivWords(uint32_t* q, uint32_t* rem, const uint32_t* a, int na, const uint32_t* b, int nb) {
  if (nb == 1) {
    uint64_t r = 0;
    for (int i = na - 1; i >= 0; --i) {
      uint64_t cur = (r << 32) | a[i];
      q[i] = static_cast<uint32_t>(cur / b[0]);
      r = cur % b[0];
    }
    rem[0] = static_cast<uint32_t>(r);
    return;
  }
  uint32_t vn[BSA_WORDS + 1];
  uint32_t un[BSA_WORDS + 2];
  const int s = LeadingZeros(b[nb - 1]);
  if (s == 0) {
    std::memcpy(vn, b, nb * sizeof(uint32_t));
    std::memcpy(un, a, na * sizeof(uint32_t));
    un[na] = 0;
  } else {
    for (int i = nb - 1; i > 0; --i) vn[i] = (b[i] << s) | (b[i - 1] >> (32 - s));
    vn[0] = b[0] << s;
    un[na] = a[na - 1] >> (32 - s);
    for (int i = na - 1; i > 0; --i) un[i] = (a[i] << s) | (a[i - 1] >> (32 - s));
    un[0] = a[0] << s;
  }
  const uint64_t base = 1ull << 32;
  const uint32_t v1 = vn[nb - 1], v2 = vn[nb - 2];
  for (int j = na - nb; j >= 0; --j) {
    uint64_t num = (static_cast<uint64_t>(un[j + nb]) << 32) | un[j + nb - 1];
    uint64_t qhat = num / v1;
    uint64_t rhat = num % v1;
    while (qhat >= base || qhat * v2 > ((rhat << 32) | un[j + nb - 2])) {
      --qhat;
      rhat += v1;
      if (rhat >= base) break;
    }
    uint64_t carry = 0;
    uint32_t borrow = 0;
    for (int i = 0; i < nb; ++i) {
      uint64_t p = qhat * vn[i] + carry;
      carry = p >> 32;
      uint64_t d = static_cast<uint64_t>(un[i + j]) - static_cast<uint32_t>(p) - borrow;
      un[i + j] = static_cast<uint32_t>(d);
      borrow = static_cast<uint32_t>(d >> 63);
    }
    uint64_t d = static_cast<uint64_t>(un[j + nb]) - carry - borrow;
    un[j + nb] = static_cast<uint32_t>(d);
    if (d >> 63) {  // estimate one too large: add the divisor back
      --qhat;
      un[j + nb] += AddWords(un + j, un + j, vn, nb);
    }
    q[j] = static_cast<uint32_t>(qhat);
  }
  if (s == 0) {
    std::memcpy(rem, un, nb * sizeof(uint32_t));
  } else {
    for (int i = 0; i < nb; ++i) rem[i] = (un[i] >> s) | (un[i + 1] << (32 - s));
  }
  tv_wipe(un, (na + 1) * sizeof(uint32_t));
  tv_wipe(vn, nb * sizeof(uint32_t));
}

}  // namespace bsa_words

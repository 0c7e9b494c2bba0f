// Modular inverse for the constant-time arithmetic (arith_ct.h), by Bernstein-Yang division steps. Its
// time depends on its operands: RSA calls it on public values or on values masked by a random factor.
#include <cstdint>
#include <cstring>

#include "arith_ct.h"

namespace bsa_ct {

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

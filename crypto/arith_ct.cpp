// Constant-time Montgomery arithmetic for the RSA private operation (arith_ct.h): the product kernels,
// the modulus set-up and the fixed-window exponentiation. The inverse is in arith_ct_inverse.cpp.
#include "arith_ct.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tv_cpu.h"
#include "tv_util.h"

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
bool HasMulx() { return tv_cpu_has(TV_CPU_MULX); }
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

bool HasAvx512() { return tv_cpu_has(TV_CPU_AVX512); }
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

}  // namespace bsa_ct

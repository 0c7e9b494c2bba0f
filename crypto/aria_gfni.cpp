// ARIA's GFNI paths, bytes in block order. The S-boxes are GF2P8AFFINEINVQB / GF2P8AFFINEQB with the
// affine maps as operands; the diffusion layer's shuffles pick each byte from its own S-box's result
// (aria_gfni_rounds.inc), so nothing but those instructions stands between two rounds.
//  - kGfniImpl: one block per 128-bit register (GFNI, SSE4.1); independent blocks (ECB, CBC
//    decryption) four at a time.
//  - kGfniWideImpl: two blocks per 256-bit register (GFNI, AVX2), independent blocks eight at a time.
//    CBC encryption, where each block waits for the one before, and the key schedule stay on 128 bits.
// Neither copies the round keys: they are read from the caller's schedule.
#include "aria_u.h"
#include "aria_u_internal.h"

#ifdef TV_ARIA_X86
#include <immintrin.h>

using namespace aria_impl;

namespace {

struct GfniTables {
  alignas(16) uint8_t diffuse[2][8][16];  // by layer: SB1, SB1, SB2, SB2, SB3, SB3, SB4, SB4
  alignas(16) uint8_t select[4][16];      // layer 2: SB1, SB2, SB3, SB4
  bool ok;                                // every output byte found room for its terms
};

// Which S-box (0..3 for SB1..SB4) the byte at position pos takes in a layer.
constexpr int BoxOf(int layer, int pos) { return (pos + (layer == kLayer1 ? 0 : 2)) % 4; }

constexpr GfniTables MakeGfniTables() {
  GfniTables t{};
  t.ok = true;
  for (int l = 0; l < 2; ++l) {
    for (int k = 0; k < 8; ++k) {
      for (int i = 0; i < 16; ++i) t.diffuse[l][k][i] = 0x80;
    }
    // Output byte i is the sum of the substitution's bytes kDiffusionShuffle[0..6][i], each taken from
    // its S-box's result, two shuffles per S-box.
    for (int i = 0; i < 16; ++i) {
      int used[4] = {0, 0, 0, 0};
      for (int k = 0; k < 7; ++k) {
        const int m = kDiffusionShuffle[k][i];
        const int box = BoxOf(l, m % 4);
        if (used[box] == 2) {
          t.ok = false;
          continue;
        }
        t.diffuse[l][2 * box + used[box]++][i] = uint8_t(m);
      }
    }
  }
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 16; ++i) t.select[k][i] = BoxOf(kLayer2, i % 4) == k ? uint8_t(i) : uint8_t(0x80);
  }
  return t;
}

constexpr GfniTables kGfniTables = MakeGfniTables();
static_assert(kGfniTables.ok, "no output byte of the diffusion layer takes more than two bytes of one S-box");

}  // namespace

// ---------------------------------------------------------------------------------------------------
// One block per 128-bit register.

namespace gfni128 {

#define ARIA_GFNI_TARGET __attribute__((target("gfni,sse4.1,ssse3")))
#define ARIA_GFNI_INLINE ARIA_GFNI_TARGET inline __attribute__((always_inline))

using V = __m128i;
ARIA_GFNI_INLINE V Xor(V a, V b) { return _mm_xor_si128(a, b); }
ARIA_GFNI_INLINE V Shuffle(V a, V idx) { return _mm_shuffle_epi8(a, idx); }
template <uint8_t B>
ARIA_GFNI_INLINE V Affine(V x, V m) { return _mm_gf2p8affine_epi64_epi8(x, m, B); }
template <uint8_t B>
ARIA_GFNI_INLINE V AffineInv(V x, V m) { return _mm_gf2p8affineinv_epi64_epi8(x, m, B); }
ARIA_GFNI_INLINE V Bcast(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
ARIA_GFNI_INLINE V Bcast64(uint64_t m) { return _mm_set1_epi64x(int64_t(m)); }
ARIA_GFNI_INLINE void Store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
ARIA_GFNI_INLINE V Xor3(V a, V b, V c) { return Xor(Xor(a, b), c); }
ARIA_GFNI_INLINE V Fix(V v) {
  __asm__("" : "+x"(v));
  return v;
}

#include "aria_gfni_rounds.inc"

ARIA_GFNI_TARGET void KeyRound(Layer layer, const uint8_t d[16], const uint8_t c16[16], uint8_t out[16]) {
  GfniConsts c;
  LoadConsts(c);
  V s[4];
  SubstituteGfni(c, Xor(Bcast(d), Bcast(c16)), s);
  Store(out, DiffuseGfni(c.diffuse[layer], s, _mm_setzero_si128()));
}

ARIA_GFNI_TARGET void Ecb(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t* in, uint8_t* out, uint32_t n) {
  GfniConsts c;
  LoadConsts(c);
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    V s[4];
    for (int j = 0; j < 4; ++j) s[j] = Bcast(in + 16 * (i + j));
    CryptGfni(c, ks, rounds, s);
    for (int j = 0; j < 4; ++j) Store(out + 16 * (i + j), s[j]);
  }
  for (; i < n; ++i) {
    V s[1] = {Bcast(in + 16 * i)};
    CryptGfni(c, ks, rounds, s);
    Store(out + 16 * i, s[0]);
  }
}

ARIA_GFNI_TARGET void CbcEncrypt(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t iv[16], uint8_t* buf,
                                 uint32_t n) {
  GfniConsts c;
  LoadConsts(c);
  V chain[1] = {Bcast(iv)};
  for (uint32_t i = 0; i < n; ++i) {
    chain[0] = Xor(chain[0], Bcast(buf + 16 * i));
    CryptGfni(c, ks, rounds, chain);
    Store(buf + 16 * i, chain[0]);
  }
}

// Each group's ciphertext is read before its plaintext is written, so in and out may be the same.
ARIA_GFNI_TARGET void CbcDecrypt(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t iv[16], const uint8_t* in,
                                 uint8_t* out, uint32_t n) {
  GfniConsts c;
  LoadConsts(c);
  V chain = Bcast(iv);
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    V ct[4], s[4];
    for (int j = 0; j < 4; ++j) s[j] = ct[j] = Bcast(in + 16 * (i + j));
    CryptGfni(c, ks, rounds, s);
    Store(out + 16 * i, Xor(s[0], chain));
    for (int j = 1; j < 4; ++j) Store(out + 16 * (i + j), Xor(s[j], ct[j - 1]));
    chain = ct[3];
  }
  for (; i < n; ++i) {
    const V ct = Bcast(in + 16 * i);
    V s[1] = {ct};
    CryptGfni(c, ks, rounds, s);
    Store(out + 16 * i, Xor(s[0], chain));
    chain = ct;
  }
}

#undef ARIA_GFNI_INLINE
#undef ARIA_GFNI_TARGET

}  // namespace gfni128

// ---------------------------------------------------------------------------------------------------
// Two blocks per 256-bit register.

namespace gfni256 {

#define ARIA_GFNI_TARGET __attribute__((target("gfni,avx2")))
#define ARIA_GFNI_INLINE ARIA_GFNI_TARGET inline __attribute__((always_inline))

using V = __m256i;
ARIA_GFNI_INLINE V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
ARIA_GFNI_INLINE V Shuffle(V a, V idx) { return _mm256_shuffle_epi8(a, idx); }
template <uint8_t B>
ARIA_GFNI_INLINE V Affine(V x, V m) { return _mm256_gf2p8affine_epi64_epi8(x, m, B); }
template <uint8_t B>
ARIA_GFNI_INLINE V AffineInv(V x, V m) { return _mm256_gf2p8affineinv_epi64_epi8(x, m, B); }
ARIA_GFNI_INLINE V Bcast(const uint8_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
ARIA_GFNI_INLINE V Bcast64(uint64_t m) { return _mm256_set1_epi64x(int64_t(m)); }
ARIA_GFNI_INLINE V Xor3(V a, V b, V c) { return Xor(Xor(a, b), c); }
ARIA_GFNI_INLINE V Fix(V v) {
  __asm__("" : "+x"(v));
  return v;
}
ARIA_GFNI_INLINE V Load2(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
ARIA_GFNI_INLINE void Store2(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
ARIA_GFNI_INLINE void StoreLow(uint8_t* p, V v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
}
// Block b of the pair (the one at p + 16) in the high lane, a in the low one.
ARIA_GFNI_INLINE V Pair(__m128i a, const uint8_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

#include "aria_gfni_rounds.inc"

ARIA_GFNI_TARGET void Ecb(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t* in, uint8_t* out, uint32_t n) {
  GfniConsts c;
  LoadConsts(c);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    V s[4];
    for (int j = 0; j < 4; ++j) s[j] = Load2(in + 16 * (i + 2 * j));
    CryptGfni(c, ks, rounds, s);
    for (int j = 0; j < 4; ++j) Store2(out + 16 * (i + 2 * j), s[j]);
  }
  for (; i + 2 <= n; i += 2) {
    V s[1] = {Load2(in + 16 * i)};
    CryptGfni(c, ks, rounds, s);
    Store2(out + 16 * i, s[0]);
  }
  if (i < n) {  // the last block alone, in both lanes
    V s[1] = {Bcast(in + 16 * i)};
    CryptGfni(c, ks, rounds, s);
    StoreLow(out + 16 * i, s[0]);
  }
}

// Each group's ciphertext is read before its plaintext is written, so in and out may be the same.
ARIA_GFNI_TARGET void CbcDecrypt(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t iv[16], const uint8_t* in,
                                 uint8_t* out, uint32_t n) {
  GfniConsts c;
  LoadConsts(c);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    V s[4], prev[4];
    const uint8_t* p = in + 16 * i;
    for (int j = 0; j < 4; ++j) s[j] = Load2(p + 32 * j);
    prev[0] = Pair(chain, p);  // the block before each one: the chain, then the group's own
    for (int j = 1; j < 4; ++j) prev[j] = Load2(p + 32 * j - 16);
    chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 112));
    CryptGfni(c, ks, rounds, s);
    for (int j = 0; j < 4; ++j) Store2(out + 16 * i + 32 * j, Xor(s[j], prev[j]));
  }
  for (; i + 2 <= n; i += 2) {
    const uint8_t* p = in + 16 * i;
    V s[1] = {Load2(p)};
    const V prev = Pair(chain, p);
    chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    CryptGfni(c, ks, rounds, s);
    Store2(out + 16 * i, Xor(s[0], prev));
  }
  if (i < n) {
    V s[1] = {Bcast(in + 16 * i)};
    CryptGfni(c, ks, rounds, s);
    StoreLow(out + 16 * i, Xor(s[0], _mm256_castsi128_si256(chain)));
  }
}

#undef ARIA_GFNI_INLINE
#undef ARIA_GFNI_TARGET

}  // namespace gfni256

namespace aria_impl {

const AriaImpl kGfniImpl = {gfni128::KeyRound, gfni128::Ecb, gfni128::CbcEncrypt, gfni128::CbcDecrypt};
const AriaImpl kGfniWideImpl = {gfni128::KeyRound, gfni256::Ecb, gfni128::CbcEncrypt, gfni256::CbcDecrypt};

}  // namespace aria_impl
#endif  // TV_ARIA_X86

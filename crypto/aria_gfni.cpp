// ARIA's GFNI path: one block per 128-bit register, bytes in block order. The S-boxes are
// GF2P8AFFINEINVQB / GF2P8AFFINEQB with the affine maps as operands, the diffusion layer seven byte
// shuffles; independent blocks (ECB, CBC decryption) go four at a time.
#include "aria_u.h"
#include "aria_u_internal.h"

#ifdef TV_ARIA_X86
#include <immintrin.h>

using namespace aria_impl;

namespace {

#define ARIA_GFNI_TARGET __attribute__((target("gfni,sse4.1,ssse3")))
#define ARIA_GFNI_INLINE ARIA_GFNI_TARGET inline __attribute__((always_inline))

struct GfniConsts {
  __m128i a1, a1inv, a2, a2inv, id;
  __m128i odd;   // bytes at positions 1 and 3 mod 4
  __m128i high;  // bytes at positions 2 and 3 mod 4
  __m128i shuffle[7];
};

ARIA_GFNI_INLINE void LoadConsts(GfniConsts& c) {
  c.a1 = _mm_set1_epi64x(int64_t(kMatA1));
  c.a1inv = _mm_set1_epi64x(int64_t(kMatA1Inv));
  c.a2 = _mm_set1_epi64x(int64_t(kMatA2));
  c.a2inv = _mm_set1_epi64x(int64_t(kMatA2Inv));
  c.id = _mm_set1_epi64x(int64_t(kMatIdentity));
  c.odd = _mm_set1_epi32(int32_t(0xff00ff00u));
  c.high = _mm_set1_epi32(int32_t(0xffff0000u));
  for (int k = 0; k < 7; ++k) c.shuffle[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(kDiffusionShuffle[k]));
}

// The four S-boxes on every byte, then each byte's own taken by masks (the matrix operand is shared by
// the eight bytes of a 64-bit lane, so one instruction cannot apply different boxes within a lane).
template <Layer L>
ARIA_GFNI_INLINE __m128i SubstituteGfni(const GfniConsts& c, __m128i x) {
  const __m128i v1 = _mm_gf2p8affineinv_epi64_epi8(x, c.a1, kConstSB1);
  const __m128i v2 = _mm_gf2p8affineinv_epi64_epi8(x, c.a2, kConstSB2);
  const __m128i v3 = _mm_gf2p8affineinv_epi64_epi8(_mm_gf2p8affine_epi64_epi8(x, c.a1inv, kConstSB3), c.id, 0);
  const __m128i v4 = _mm_gf2p8affineinv_epi64_epi8(_mm_gf2p8affine_epi64_epi8(x, c.a2inv, kConstSB4), c.id, 0);
  const __m128i s12 = _mm_blendv_epi8(v1, v2, c.odd);  // SB1, SB2, SB1, SB2, ...
  const __m128i s34 = _mm_blendv_epi8(v3, v4, c.odd);  // SB3, SB4, SB3, SB4, ...
  return L == kLayer1 ? _mm_blendv_epi8(s12, s34, c.high) : _mm_blendv_epi8(s34, s12, c.high);
}

// The diffusion layer followed by the addition of k, as a sum of eight terms of depth three.
ARIA_GFNI_INLINE __m128i DiffuseGfni(const GfniConsts& c, __m128i x, __m128i k) {
  const __m128i t0 = _mm_xor_si128(_mm_shuffle_epi8(x, c.shuffle[0]), _mm_shuffle_epi8(x, c.shuffle[1]));
  const __m128i t1 = _mm_xor_si128(_mm_shuffle_epi8(x, c.shuffle[2]), _mm_shuffle_epi8(x, c.shuffle[3]));
  const __m128i t2 = _mm_xor_si128(_mm_shuffle_epi8(x, c.shuffle[4]), _mm_shuffle_epi8(x, c.shuffle[5]));
  const __m128i t3 = _mm_xor_si128(_mm_shuffle_epi8(x, c.shuffle[6]), k);
  return _mm_xor_si128(_mm_xor_si128(t0, t1), _mm_xor_si128(t2, t3));
}

ARIA_GFNI_INLINE __m128i RoundKey(const ARIA_ROUND_KEYS* ks, uint32_t r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(ks->rk[r]));
}

// The block function on N independent blocks in lockstep, so that their instructions overlap.
template <int N>
ARIA_GFNI_INLINE void CryptGfni(const GfniConsts& c, const ARIA_ROUND_KEYS* ks, uint32_t rounds,
                                __m128i (&s)[N]) {
  __m128i k = RoundKey(ks, 0);
#pragma GCC unroll 4
  for (int j = 0; j < N; ++j) s[j] = _mm_xor_si128(s[j], k);
  uint32_t r = 1;
  for (; r + 1 < rounds; r += 2) {
    k = RoundKey(ks, r);
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j) s[j] = DiffuseGfni(c, SubstituteGfni<kLayer1>(c, s[j]), k);
    k = RoundKey(ks, r + 1);
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j) s[j] = DiffuseGfni(c, SubstituteGfni<kLayer2>(c, s[j]), k);
  }
  k = RoundKey(ks, r);
#pragma GCC unroll 4
  for (int j = 0; j < N; ++j) s[j] = DiffuseGfni(c, SubstituteGfni<kLayer1>(c, s[j]), k);
  k = RoundKey(ks, rounds);
#pragma GCC unroll 4
  for (int j = 0; j < N; ++j) s[j] = _mm_xor_si128(SubstituteGfni<kLayer2>(c, s[j]), k);
}

ARIA_GFNI_INLINE __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
ARIA_GFNI_INLINE void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

ARIA_GFNI_TARGET void KeyRoundGfni(Layer layer, const uint8_t d[16], const uint8_t c16[16], uint8_t out[16]) {
  GfniConsts c;
  LoadConsts(c);
  const __m128i x = _mm_xor_si128(Load(d), Load(c16));
  const __m128i t = layer == kLayer1 ? SubstituteGfni<kLayer1>(c, x) : SubstituteGfni<kLayer2>(c, x);
  Store(out, DiffuseGfni(c, t, _mm_setzero_si128()));
}

ARIA_GFNI_TARGET void EcbGfni(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t* in, uint8_t* out,
                              uint32_t n) {
  GfniConsts c;
  LoadConsts(c);
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i s[4];
    for (int j = 0; j < 4; ++j) s[j] = Load(in + 16 * (i + j));
    CryptGfni(c, ks, rounds, s);
    for (int j = 0; j < 4; ++j) Store(out + 16 * (i + j), s[j]);
  }
  for (; i < n; ++i) {
    __m128i s[1] = {Load(in + 16 * i)};
    CryptGfni(c, ks, rounds, s);
    Store(out + 16 * i, s[0]);
  }
}

ARIA_GFNI_TARGET void CbcEncryptGfni(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t iv[16],
                                     uint8_t* buf, uint32_t n) {
  GfniConsts c;
  LoadConsts(c);
  __m128i chain[1] = {Load(iv)};
  for (uint32_t i = 0; i < n; ++i) {
    chain[0] = _mm_xor_si128(chain[0], Load(buf + 16 * i));
    CryptGfni(c, ks, rounds, chain);
    Store(buf + 16 * i, chain[0]);
  }
}

// Each group's ciphertext is read before its plaintext is written, so in and out may be the same.
ARIA_GFNI_TARGET void CbcDecryptGfni(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t iv[16],
                                     const uint8_t* in, uint8_t* out, uint32_t n) {
  GfniConsts c;
  LoadConsts(c);
  __m128i chain = Load(iv);
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i ct[4], s[4];
    for (int j = 0; j < 4; ++j) s[j] = ct[j] = Load(in + 16 * (i + j));
    CryptGfni(c, ks, rounds, s);
    Store(out + 16 * i, _mm_xor_si128(s[0], chain));
    for (int j = 1; j < 4; ++j) Store(out + 16 * (i + j), _mm_xor_si128(s[j], ct[j - 1]));
    chain = ct[3];
  }
  for (; i < n; ++i) {
    const __m128i ct = Load(in + 16 * i);
    __m128i s[1] = {ct};
    CryptGfni(c, ks, rounds, s);
    Store(out + 16 * i, _mm_xor_si128(s[0], chain));
    chain = ct;
  }
}
}  // namespace

namespace aria_impl {

const AriaImpl kGfniImpl = {KeyRoundGfni, EcbGfni, CbcEncryptGfni, CbcDecryptGfni};

}  // namespace aria_impl
#endif  // TV_ARIA_X86

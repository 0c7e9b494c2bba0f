// ARIA's AES-NI paths, for processors without GFNI: the S-boxes through AESENCLAST / AESDECLAST and
// nibble-table affine maps, the diffusion layer as byte shuffles that pick each byte from its own
// S-box's result (aria_aesni_rounds.inc), all on whole registers with no table indexed by data and no
// branch on it.
//  - kAesniImpl: one block per 128-bit register (AES-NI, SSSE3); independent blocks (ECB, CBC
//    decryption) four at a time.
//  - kVaesImpl: two blocks per 256-bit register (VAES, AVX2), independent blocks eight at a time. CBC
//    encryption, where each block waits for the one before, and the key schedule stay on 128 bits.
// The round keys are copied in the order the rounds take them (AesRoundKeys) and the copy is wiped.
#include "aria_u.h"
#include "aria_u_internal.h"
#include "tv_util.h"

#ifdef TV_ARIA_X86
#include <immintrin.h>

using namespace aria_impl;

namespace {

// SB2 = F2 . SB1 and SB4 = SB3 . F4: from SB2(x) = A2 inv(x) + 0xe2 and inv(x) = A1^-1 (SB1(x) + 0x63),
//   F2(z) = A2 (A1^-1 z + 0x05) + 0xe2,   F4(y) = A1 (A2^-1 y + 0x2c) + 0x63.
constexpr uint8_t F2(uint8_t z) { return MatrixApply(kMatA2, uint8_t(MatrixApply(kMatA1Inv, z) ^ kConstSB3)) ^ kConstSB2; }
constexpr uint8_t F4(uint8_t y) { return MatrixApply(kMatA1, uint8_t(MatrixApply(kMatA2Inv, y) ^ kConstSB4)) ^ kConstSB1; }

struct AesTables {
  alignas(16) uint8_t enc_in[16];
  alignas(16) uint8_t nibble[16];
  alignas(16) uint8_t f2_lo[16];
  alignas(16) uint8_t f2_hi[16];
  alignas(16) uint8_t f4_lo[16];
  alignas(16) uint8_t f4_hi[16];
  alignas(16) uint8_t diffuse[2][8][16];  // by layer: SB1, SB1, SB2, SB2, SB3, SB3, SB4, SB4
  alignas(16) uint8_t select[2][4][16];   // by layer: SB1, SB2, SB3, SB4
  bool ok;                                // every output byte found room for its terms
};

// Which S-box (0..3 for SB1..SB4) the byte at position pos takes in a layer.
constexpr int BoxOf(int layer, int pos) { return (pos + (layer == kLayer1 ? 0 : 2)) % 4; }

// Where SubstituteAes leaves the byte at block position pos when it takes S-box box: SB4 comes out of
// the other half (see below).
constexpr int PlaceOf(int box, int pos) { return box == 3 ? pos ^ 8 : pos; }

constexpr AesTables MakeAesTables() {
  AesTables t{};
  t.ok = true;
  for (int i = 0; i < 16; ++i) {
    // Byte i of a register is row i % 4, column i / 4 of the AES state. ShiftRows moves the byte of
    // column (c + r) % 4 to column c, so AESENCLAST's output byte i is SubBytes of its input byte sr(i);
    // feeding it byte isr(i) of a block (X order) gives the S-box of the block's byte i at byte i.
    // AESDECLAST reads input byte isr(i) for output byte i: from X, the block's byte isr(isr(i)), which
    // is i in the even rows and i ^ 8 (the other half) in the odd ones.
    const int r = i % 4, c = i / 4;
    t.enc_in[i] = uint8_t(r + 4 * ((c - r + 4) % 4));
    t.nibble[i] = 0x0f;
    t.f2_lo[i] = F2(uint8_t(i));
    t.f2_hi[i] = F2(uint8_t(i << 4)) ^ F2(0);
    t.f4_lo[i] = F4(uint8_t(i));
    t.f4_hi[i] = F4(uint8_t(i << 4)) ^ F4(0);
  }
  for (int l = 0; l < 2; ++l) {
    for (int k = 0; k < 8; ++k) {
      for (int i = 0; i < 16; ++i) t.diffuse[l][k][i] = 0x80;
    }
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < 16; ++i) t.select[l][k][i] = 0x80;
    }
    // Byte i of the next X is the block's byte enc_in[i]: the sum of the substitution's bytes
    // kDiffusionShuffle[0..6][enc_in[i]], each taken from its S-box's result, two shuffles per S-box.
    for (int i = 0; i < 16; ++i) {
      int used[4] = {0, 0, 0, 0};
      for (int k = 0; k < 7; ++k) {
        const int m = kDiffusionShuffle[k][t.enc_in[i]];
        const int box = BoxOf(l, m % 4);
        if (used[box] == 2) {
          t.ok = false;
          continue;
        }
        t.diffuse[l][2 * box + used[box]++][i] = uint8_t(PlaceOf(box, m));
      }
    }
    for (int i = 0; i < 16; ++i) {
      const int box = BoxOf(l, i % 4);
      t.select[l][box][i] = uint8_t(PlaceOf(box, i));
    }
  }
  return t;
}

constexpr AesTables kAesTables = MakeAesTables();
static_assert(kAesTables.ok, "no output byte of the diffusion layer takes more than two bytes of one S-box");

}  // namespace

// ---------------------------------------------------------------------------------------------------
// One block per 128-bit register.

namespace aes128 {

#define ARIA_AES_TARGET __attribute__((target("aes,ssse3")))
#define ARIA_AES_INLINE ARIA_AES_TARGET inline __attribute__((always_inline))

using V = __m128i;
ARIA_AES_INLINE V Xor(V a, V b) { return _mm_xor_si128(a, b); }
ARIA_AES_INLINE V And(V a, V b) { return _mm_and_si128(a, b); }
ARIA_AES_INLINE V Shuffle(V a, V idx) { return _mm_shuffle_epi8(a, idx); }
ARIA_AES_INLINE V Srl4(V a) { return _mm_srli_epi16(a, 4); }
ARIA_AES_INLINE V EncLast(V a) { return _mm_aesenclast_si128(a, _mm_setzero_si128()); }
ARIA_AES_INLINE V DecLast(V a) { return _mm_aesdeclast_si128(a, _mm_setzero_si128()); }
ARIA_AES_INLINE V Bcast(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
ARIA_AES_INLINE void Store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

#include "aria_aesni_rounds.inc"

ARIA_AES_TARGET void KeyRound(Layer layer, const uint8_t d[16], const uint8_t c16[16], uint8_t out[16]) {
  AesConsts c;
  LoadConsts(c);
  V s[4], select[4];
  SubstituteAes(c, Shuffle(Xor(Bcast(d), Bcast(c16)), c.enc_in), s);
  for (int k = 0; k < 4; ++k) select[k] = Bcast(kAesTables.select[layer][k]);
  const V t = SelectAes(select, s, _mm_setzero_si128());
  V sum = _mm_setzero_si128();
  for (int k = 0; k < 7; ++k) sum = Xor(sum, Shuffle(t, Bcast(kDiffusionShuffle[k])));
  Store(out, sum);
}

ARIA_AES_TARGET void Ecb(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t* in, uint8_t* out, uint32_t n) {
  AesConsts c;
  LoadConsts(c);
  const AesRoundKeys keys(ks, rounds);
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    V s[4];
    for (int j = 0; j < 4; ++j) s[j] = Bcast(in + 16 * (i + j));
    CryptAes(c, keys, rounds, s);
    for (int j = 0; j < 4; ++j) Store(out + 16 * (i + j), s[j]);
  }
  for (; i < n; ++i) {
    V s[1] = {Bcast(in + 16 * i)};
    CryptAes(c, keys, rounds, s);
    Store(out + 16 * i, s[0]);
  }
}

ARIA_AES_TARGET void CbcEncrypt(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t iv[16], uint8_t* buf,
                                uint32_t n) {
  AesConsts c;
  LoadConsts(c);
  const AesRoundKeys keys(ks, rounds);
  V chain[1] = {Bcast(iv)};
  for (uint32_t i = 0; i < n; ++i) {
    chain[0] = Xor(chain[0], Bcast(buf + 16 * i));
    CryptAes(c, keys, rounds, chain);
    Store(buf + 16 * i, chain[0]);
  }
}

// Each group's ciphertext is read before its plaintext is written, so in and out may be the same.
ARIA_AES_TARGET void CbcDecrypt(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t iv[16], const uint8_t* in,
                                uint8_t* out, uint32_t n) {
  AesConsts c;
  LoadConsts(c);
  const AesRoundKeys keys(ks, rounds);
  V chain = Bcast(iv);
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    V ct[4], s[4];
    for (int j = 0; j < 4; ++j) s[j] = ct[j] = Bcast(in + 16 * (i + j));
    CryptAes(c, keys, rounds, s);
    Store(out + 16 * i, Xor(s[0], chain));
    for (int j = 1; j < 4; ++j) Store(out + 16 * (i + j), Xor(s[j], ct[j - 1]));
    chain = ct[3];
  }
  for (; i < n; ++i) {
    const V ct = Bcast(in + 16 * i);
    V s[1] = {ct};
    CryptAes(c, keys, rounds, s);
    Store(out + 16 * i, Xor(s[0], chain));
    chain = ct;
  }
}

#undef ARIA_AES_INLINE
#undef ARIA_AES_TARGET

}  // namespace aes128

// ---------------------------------------------------------------------------------------------------
// Two blocks per 256-bit register.

namespace aes256 {

#define ARIA_AES_TARGET __attribute__((target("vaes,avx2,aes")))
#define ARIA_AES_INLINE ARIA_AES_TARGET inline __attribute__((always_inline))

using V = __m256i;
ARIA_AES_INLINE V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
ARIA_AES_INLINE V And(V a, V b) { return _mm256_and_si256(a, b); }
ARIA_AES_INLINE V Shuffle(V a, V idx) { return _mm256_shuffle_epi8(a, idx); }
ARIA_AES_INLINE V Srl4(V a) { return _mm256_srli_epi16(a, 4); }
ARIA_AES_INLINE V EncLast(V a) { return _mm256_aesenclast_epi128(a, _mm256_setzero_si256()); }
ARIA_AES_INLINE V DecLast(V a) { return _mm256_aesdeclast_epi128(a, _mm256_setzero_si256()); }
ARIA_AES_INLINE V Bcast(const uint8_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
ARIA_AES_INLINE V Load2(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
ARIA_AES_INLINE void Store2(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
ARIA_AES_INLINE void StoreLow(uint8_t* p, V v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
}
// Block b of the pair (the one at p + 16) in the high lane, a in the low one.
ARIA_AES_INLINE V Pair(__m128i a, const uint8_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

#include "aria_aesni_rounds.inc"

ARIA_AES_TARGET void Ecb(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t* in, uint8_t* out, uint32_t n) {
  AesConsts c;
  LoadConsts(c);
  const AesRoundKeys keys(ks, rounds);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    V s[4];
    for (int j = 0; j < 4; ++j) s[j] = Load2(in + 16 * (i + 2 * j));
    CryptAes(c, keys, rounds, s);
    for (int j = 0; j < 4; ++j) Store2(out + 16 * (i + 2 * j), s[j]);
  }
  for (; i + 2 <= n; i += 2) {
    V s[1] = {Load2(in + 16 * i)};
    CryptAes(c, keys, rounds, s);
    Store2(out + 16 * i, s[0]);
  }
  if (i < n) {  // the last block alone, in both lanes
    V s[1] = {Bcast(in + 16 * i)};
    CryptAes(c, keys, rounds, s);
    StoreLow(out + 16 * i, s[0]);
  }
}

// Each group's ciphertext is read before its plaintext is written, so in and out may be the same.
ARIA_AES_TARGET void CbcDecrypt(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t iv[16], const uint8_t* in,
                                uint8_t* out, uint32_t n) {
  AesConsts c;
  LoadConsts(c);
  const AesRoundKeys keys(ks, rounds);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    V s[4], prev[4];
    const uint8_t* p = in + 16 * i;
    for (int j = 0; j < 4; ++j) s[j] = Load2(p + 32 * j);
    prev[0] = Pair(chain, p);  // the block before each one: the chain, then the group's own
    for (int j = 1; j < 4; ++j) prev[j] = Load2(p + 32 * j - 16);
    chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 112));
    CryptAes(c, keys, rounds, s);
    for (int j = 0; j < 4; ++j) Store2(out + 16 * i + 32 * j, Xor(s[j], prev[j]));
  }
  for (; i + 2 <= n; i += 2) {
    const uint8_t* p = in + 16 * i;
    V s[1] = {Load2(p)};
    const V prev = Pair(chain, p);
    chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    CryptAes(c, keys, rounds, s);
    Store2(out + 16 * i, Xor(s[0], prev));
  }
  if (i < n) {
    V s[1] = {Bcast(in + 16 * i)};
    CryptAes(c, keys, rounds, s);
    StoreLow(out + 16 * i, Xor(s[0], _mm256_castsi128_si256(chain)));
  }
}

#undef ARIA_AES_INLINE
#undef ARIA_AES_TARGET

}  // namespace aes256

namespace aria_impl {

const AriaImpl kAesniImpl = {aes128::KeyRound, aes128::Ecb, aes128::CbcEncrypt, aes128::CbcDecrypt};
const AriaImpl kVaesImpl = {aes128::KeyRound, aes256::Ecb, aes128::CbcEncrypt, aes256::CbcDecrypt};

}  // namespace aria_impl
#endif  // TV_ARIA_X86

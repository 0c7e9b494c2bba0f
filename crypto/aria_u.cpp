// ARIA block function, key schedule and the ECB/CBC modes with PKCS #7 padding, in constant time.
//
// Nothing here branches on, or indexes memory with, a key, a plaintext or a decrypted byte. The four
// S-boxes are affine maps around the inverse in GF(2^8) (the AES field, x^8 + x^4 + x^3 + x + 1):
//   SB1(x) = A1 inv(x) + 0x63      SB3 = SB1^-1: SB3(y) = inv(A1^-1 y + 0x05)
//   SB2(x) = A2 inv(x) + 0xe2      SB4 = SB2^-1: SB4(y) = inv(A2^-1 y + 0x2c)
// and both paths compute them that way instead of looking them up:
//  - the GFNI path (processors with the Galois-field instructions) evaluates them with
//    GF2P8AFFINEINVQB / GF2P8AFFINEQB, which take the matrices below as operands, and applies the
//    diffusion layer as seven byte shuffles; independent blocks (ECB, CBC decryption) go four at a time;
//  - the portable path computes the inverse in a tower field GF((2^4)^2), sixteen 4-bit lanes per 64-bit
//    word, and the affine maps (each byte its own, by position) as masked column sums.
//    It is much slower, but it is plain integer arithmetic on whole words with no table and no
//    data-dependent branch, which is easy to check (tests/ct runs it under valgrind).
// The path is chosen once, from CPUID; both give identical results and identical round keys.
//
// The diffusion layer A of the portable path factors as L . P . L . M where M maps each word's bytes
// (a, b, c, d) to (b^c^d, a^c^d, a^b^d, a^b^c), L mixes whole words and P permutes bytes inside three
// of the words.
#include "aria_u.h"

#include <string.h>

#include "ctr_drbg_u.h"
#include "tv_util.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TV_ARIA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

using aria_u_detail::AriaPath;

namespace {

// The affine maps in the operand layout of GF2P8AFFINEQB: byte 7 - i of the 64-bit value is the row
// that gives output bit i. Derived from the standard's tables and checked against them by the tests.
constexpr uint64_t kMatA1 = 0xf1e3c78f1f3e7cf8ull;     // SB1 after the inverse
constexpr uint64_t kMatA1Inv = 0xa44992254a942952ull;  // SB3 before the inverse
constexpr uint64_t kMatA2 = 0xeafcb7c3c273c66full;     // SB2 after the inverse
constexpr uint64_t kMatA2Inv = 0x186450c737d6bdc9ull;  // SB4 before the inverse
constexpr uint64_t kMatIdentity = 0x0102040810204080ull;
constexpr uint8_t kConstSB1 = 0x63, kConstSB2 = 0xe2, kConstSB3 = 0x05, kConstSB4 = 0x2c;

#define ARIA_C1 0x51, 0x7c, 0xc1, 0xb7, 0x27, 0x22, 0x0a, 0x94, 0xfe, 0x13, 0xab, 0xe8, 0xfa, 0x9a, 0x6e, 0xe0
#define ARIA_C2 0x6d, 0xb1, 0x4a, 0xcc, 0x9e, 0x21, 0xc8, 0x20, 0xff, 0x28, 0xb1, 0xd5, 0xef, 0x5d, 0xe2, 0xb0
#define ARIA_C3 0xdb, 0x92, 0x37, 0x1d, 0x21, 0x26, 0xe9, 0x70, 0x03, 0x24, 0x97, 0x75, 0x04, 0xe8, 0xc9, 0x0e
// Key-schedule constants (big-endian 128-bit numbers) in the order each key size takes them.
const uint8_t KRK_128[3][16] = {{ARIA_C1}, {ARIA_C2}, {ARIA_C3}};
const uint8_t KRK_192[3][16] = {{ARIA_C2}, {ARIA_C3}, {ARIA_C1}};
const uint8_t KRK_256[3][16] = {{ARIA_C3}, {ARIA_C1}, {ARIA_C2}};
#undef ARIA_C1
#undef ARIA_C2
#undef ARIA_C3

// Words hold bytes 0..3 of their quarter of the block in bits 0..7, 8..15, 16..23, 24..31.
inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}
inline void StoreWord(uint8_t* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  memcpy(p, &v, 4);
}
// The round helpers must be inlined so that the state stays in registers across a whole block.
#define ARIA_INLINE inline __attribute__((always_inline))

// The substitution layers: layer 1 (odd rounds) applies SB1, SB2, SB3, SB4 to the bytes at positions
// 0, 1, 2, 3 mod 4; layer 2 (even rounds) SB3, SB4, SB1, SB2.
enum Layer { kLayer1 = 0, kLayer2 = 1 };

// ---------------------------------------------------------------------------------------------------
// Portable path: bytes as lanes of 64-bit words.
//
// The inverse is computed in a tower field, GF(2^8) = GF(16)[y]/(y^2 + y + L) over
// GF(16) = GF(2)[z]/(z^4 + z + 1) with L = z^3, where a byte holds a1 y + a0 as (a1 << 4) | a0:
//   (a1 y + a0)^-1 = a1 D^-1 y + (a0 + a1) D^-1,  D = L a1^2 + a1 a0 + a0^2,
// so one inverse costs five products in GF(16), taken on sixteen 4-bit lanes per word. T maps the
// AES field onto the tower (x to 0x20, a root of the AES polynomial there); it and its inverse are
// folded into the affine maps before and after, so they cost nothing.

constexpr uint64_t kMatToTower = 0xa104fc1870d2aca0ull;
constexpr uint64_t kMatFromTower = 0x81b002c2ca548ed4ull;
constexpr uint8_t kTowerL = 0x8;

constexpr uint64_t kLanes = 0x0101010101010101ull;
constexpr uint64_t kNibbles = 0x1111111111111111ull;
constexpr uint64_t kLowNibbles = 0x0f0f0f0f0f0f0f0full;

// A map in the GF2P8AFFINEQB operand layout applied to one byte.
constexpr uint8_t MatrixApply(uint64_t m, uint8_t x) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    const uint8_t row = uint8_t(m >> (8 * (7 - i)));
    uint8_t bit = 0;
    for (int k = 0; k < 8; ++k) bit ^= uint8_t((row & x) >> k) & 1;
    r |= uint8_t(bit << i);
  }
  return r;
}

// A linear map of GF(2)^8 on each byte lane, as its eight columns (the images of bits 0..7); lanes
// may have different maps.
struct LinearMap {
  uint64_t col[8];
};

// Which S-box (0..3 for SB1..SB4) the byte at position pos takes in a layer.
constexpr int BoxAt(Layer layer, int pos) { return (pos + (layer == kLayer1 ? 0 : 2)) % 4; }

// The affine maps around the tower inverse, lane by lane for eight bytes starting at a position that
// is a multiple of 4. Before: SB3 and SB4 bytes go through A1^-1 or A2^-1 plus a constant, every byte
// then through T. After: every byte through T^-1, then SB1 and SB2 bytes through A1 or A2 plus a
// constant.
struct AffineLanes {
  LinearMap map;
  uint64_t constant;
};

constexpr AffineLanes AroundInverse(Layer layer, bool after) {
  AffineLanes a{};
  for (int lane = 0; lane < 8; ++lane) {
    const int box = BoxAt(layer, lane % 4);
    uint64_t outer = kMatIdentity;  // the S-box's own map on its side of the inverse
    uint8_t constant = 0;
    if (after && box == 0) outer = kMatA1, constant = kConstSB1;
    if (after && box == 1) outer = kMatA2, constant = kConstSB2;
    if (!after && box == 2) outer = kMatA1Inv, constant = kConstSB3;
    if (!after && box == 3) outer = kMatA2Inv, constant = kConstSB4;
    for (int j = 0; j < 8; ++j) {
      const uint8_t bit = uint8_t(1u << j);
      const uint8_t col = after ? MatrixApply(outer, MatrixApply(kMatFromTower, bit))
                                : MatrixApply(kMatToTower, MatrixApply(outer, bit));
      a.map.col[j] |= uint64_t(col) << (8 * lane);
    }
    a.constant |= uint64_t(after ? constant : MatrixApply(kMatToTower, constant)) << (8 * lane);
  }
  return a;
}

constexpr AffineLanes kBefore[2] = {AroundInverse(kLayer1, false), AroundInverse(kLayer2, false)};
constexpr AffineLanes kAfter[2] = {AroundInverse(kLayer1, true), AroundInverse(kLayer2, true)};

// Each lane's bit j selects column j: sum over j of col[j] masked by bit j of the lane.
ARIA_INLINE uint64_t Apply(const LinearMap& m, uint64_t x) {
  uint64_t r = 0;
  for (int j = 0; j < 8; ++j) r ^= (((x >> j) & kLanes) * 0xff) & m.col[j];
  return r;
}

constexpr uint8_t GfMul16(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 4; ++i) {
    if ((b >> i) & 1) r ^= a;
    a = uint8_t(((a << 1) & 0xf) ^ ((a & 0x8) ? 0x3 : 0));
  }
  return r;
}

// A linear map of GF(16) on every 4-bit lane, as its four columns.
struct NibbleMap {
  uint64_t col[4];
};

// x -> factor * x^(2^k), linear over GF(2).
constexpr NibbleMap PowerMap(int k, uint8_t factor) {
  NibbleMap map{};
  for (int j = 0; j < 4; ++j) {
    uint8_t c = uint8_t(1u << j);
    for (int s = 0; s < k; ++s) c = GfMul16(c, c);
    map.col[j] = GfMul16(factor, c) * kNibbles;
  }
  return map;
}

constexpr NibbleMap kSquare16 = PowerMap(1, 1), kLSquare16 = PowerMap(1, kTowerL), kPow4_16 = PowerMap(2, 1);

ARIA_INLINE uint64_t Apply16(const NibbleMap& m, uint64_t x) {
  uint64_t r = 0;
  for (int j = 0; j < 4; ++j) r ^= (((x >> j) & kNibbles) * 0xf) & m.col[j];
  return r;
}

// Lane-wise product in GF(16): shift-and-add over the bits of b, reduced on every doubling.
ARIA_INLINE uint64_t Mul16(uint64_t a, uint64_t b) {
  uint64_t r = a & ((b & kNibbles) * 0xf);
  for (int i = 1; i < 4; ++i) {
    a = ((a & (kNibbles * 0x7)) << 1) ^ (((a >> 3) & kNibbles) * 0x3);
    r ^= a & (((b >> i) & kNibbles) * 0xf);
  }
  return r;
}

// Inverts the sixteen bytes of lo and hi (tower representation, 0 stays 0).
ARIA_INLINE void InverseTower(uint64_t& lo, uint64_t& hi) {
  const uint64_t a1 = ((lo >> 4) & kLowNibbles) | (hi & ~kLowNibbles);
  const uint64_t a0 = (lo & kLowNibbles) | ((hi << 4) & ~kLowNibbles);
  const uint64_t d = Apply16(kLSquare16, a1) ^ Mul16(a1, a0) ^ Apply16(kSquare16, a0);
  const uint64_t d2 = Apply16(kSquare16, d);
  const uint64_t d_inv = Mul16(Apply16(kPow4_16, Mul16(d2, d)), d2);  // d^14: d^3, d^12, d^14
  const uint64_t b1 = Mul16(a1, d_inv), b0 = Mul16(a0 ^ a1, d_inv);
  lo = (b0 & kLowNibbles) | ((b1 & kLowNibbles) << 4);
  hi = ((b0 >> 4) & kLowNibbles) | (b1 & ~kLowNibbles);
}

inline uint32_t Rotl16(uint32_t v) { return (v << 16) | (v >> 16); }
inline uint32_t Bswap(uint32_t v) { return __builtin_bswap32(v); }

struct State {
  uint32_t w[4];
};

ARIA_INLINE void LoadState(const uint8_t* p, State& s) {
  for (int i = 0; i < 4; ++i) s.w[i] = LoadWord(p + 4 * i);
}
ARIA_INLINE void StoreState(uint8_t* p, const State& s) {
  for (int i = 0; i < 4; ++i) StoreWord(p + 4 * i, s.w[i]);
}

// One substitution layer on the whole block.
ARIA_INLINE void SubstituteState(State& s, Layer layer) {
  const AffineLanes& before = kBefore[layer];
  const AffineLanes& after = kAfter[layer];
  uint64_t lo = Apply(before.map, uint64_t(s.w[0]) | (uint64_t(s.w[1]) << 32)) ^ before.constant;
  uint64_t hi = Apply(before.map, uint64_t(s.w[2]) | (uint64_t(s.w[3]) << 32)) ^ before.constant;
  InverseTower(lo, hi);
  lo = Apply(after.map, lo) ^ after.constant;
  hi = Apply(after.map, hi) ^ after.constant;
  s.w[0] = uint32_t(lo);
  s.w[1] = uint32_t(lo >> 32);
  s.w[2] = uint32_t(hi);
  s.w[3] = uint32_t(hi >> 32);
}

// M on one word: each byte becomes the sum of the other three.
ARIA_INLINE uint32_t MixBytes(uint32_t w) {
  uint32_t x = w ^ (w >> 16);
  x = (x ^ (x >> 8)) & 0xff;
  return w ^ (x * 0x01010101u);
}

// L . P . L on words that already went through M, followed by the addition of the next round key. The
// terms are grouped for a short dependency chain: a block in CBC encryption waits for the one before.
ARIA_INLINE void MixWords(uint32_t t0, uint32_t t1, uint32_t t2, uint32_t t3, const uint32_t* rk,
                          State& s) {
  const uint32_t p = t0 ^ t1, q = t2 ^ t3;
  const uint32_t v0 = p ^ t2;
  const uint32_t v1 = Bswap(Rotl16(q ^ t0));               // bytes (a, b, c, d) -> (b, a, d, c)
  const uint32_t v2 = Rotl16(p ^ t3);                      // -> (c, d, a, b)
  const uint32_t v3k = Bswap(q ^ (t1 ^ Bswap(rk[3])));     // (d, c, b, a), plus the key word
  const uint32_t v23 = v2 ^ v3k;
  s.w[0] = ((v0 ^ rk[0]) ^ v2) ^ v1;
  s.w[1] = v23 ^ (v0 ^ (rk[1] ^ rk[3]));
  s.w[2] = ((v0 ^ (rk[2] ^ rk[3])) ^ v3k) ^ v1;
  s.w[3] = v23 ^ v1;
}

// The diffusion layer followed by the addition of rk.
ARIA_INLINE void Diffuse(State& s, const uint32_t* rk) {
  MixWords(MixBytes(s.w[0]), MixBytes(s.w[1]), MixBytes(s.w[2]), MixBytes(s.w[3]), rk, s);
}

const uint32_t kNoKey[4] = {0, 0, 0, 0};

// The block function on N independent states in lockstep, so that their instructions overlap.
template <int N>
ARIA_INLINE void CryptPortable(const ARIA_ROUND_KEYS* ks, uint32_t rounds, State (&s)[N]) {
  for (int j = 0; j < N; ++j) {
    for (int k = 0; k < 4; ++k) s[j].w[k] ^= ks->rk[0][k];
  }
  for (uint32_t r = 1; r < rounds; ++r) {
    const Layer layer = (r & 1) ? kLayer1 : kLayer2;
    for (int j = 0; j < N; ++j) SubstituteState(s[j], layer);
    for (int j = 0; j < N; ++j) Diffuse(s[j], ks->rk[r]);
  }
  for (int j = 0; j < N; ++j) {
    SubstituteState(s[j], kLayer2);
    for (int k = 0; k < 4; ++k) s[j].w[k] ^= ks->rk[rounds][k];
  }
}

void KeyRoundPortable(Layer layer, const uint8_t d[16], const uint8_t c[16], uint8_t out[16]) {
  State s, k;
  LoadState(d, s);
  LoadState(c, k);
  for (int i = 0; i < 4; ++i) s.w[i] ^= k.w[i];
  SubstituteState(s, layer);
  Diffuse(s, kNoKey);
  StoreState(out, s);
  tv_wipe(&s, sizeof s);
}

// ECB over whole blocks, four at a time.
void EcbPortable(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t* in, uint8_t* out, uint32_t n) {
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    State s[4];
    for (int j = 0; j < 4; ++j) LoadState(in + 16 * (i + j), s[j]);
    CryptPortable(ks, rounds, s);
    for (int j = 0; j < 4; ++j) StoreState(out + 16 * (i + j), s[j]);
    tv_wipe(s, sizeof s);
  }
  for (; i < n; ++i) {
    State s[1];
    LoadState(in + 16 * i, s[0]);
    CryptPortable(ks, rounds, s);
    StoreState(out + 16 * i, s[0]);
    tv_wipe(s, sizeof s);
  }
}

void CbcEncryptPortable(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t iv[16], uint8_t* buf,
                        uint32_t n) {
  State chain[1], p;
  LoadState(iv, chain[0]);
  for (uint32_t i = 0; i < n; ++i) {
    LoadState(buf + 16 * i, p);
    for (int k = 0; k < 4; ++k) chain[0].w[k] ^= p.w[k];
    CryptPortable(ks, rounds, chain);
    StoreState(buf + 16 * i, chain[0]);
  }
  tv_wipe(&p, sizeof p);
}

// CBC decryption over whole blocks, four at a time. Each group's ciphertext is read before its
// plaintext is written, so in and out may be the same buffer.
void CbcDecryptPortable(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t iv[16], const uint8_t* in,
                        uint8_t* out, uint32_t n) {
  State chain;
  LoadState(iv, chain);
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    State c[4], s[4];
    for (int j = 0; j < 4; ++j) {
      LoadState(in + 16 * (i + j), c[j]);
      s[j] = c[j];
    }
    CryptPortable(ks, rounds, s);
    for (int k = 0; k < 4; ++k) {
      s[0].w[k] ^= chain.w[k];
      s[1].w[k] ^= c[0].w[k];
      s[2].w[k] ^= c[1].w[k];
      s[3].w[k] ^= c[2].w[k];
    }
    chain = c[3];
    for (int j = 0; j < 4; ++j) StoreState(out + 16 * (i + j), s[j]);
    tv_wipe(s, sizeof s);
  }
  for (; i < n; ++i) {
    State c, s[1];
    LoadState(in + 16 * i, c);
    s[0] = c;
    CryptPortable(ks, rounds, s);
    for (int k = 0; k < 4; ++k) s[0].w[k] ^= chain.w[k];
    chain = c;
    StoreState(out + 16 * i, s[0]);
    tv_wipe(s, sizeof s);
  }
}

// ---------------------------------------------------------------------------------------------------
// GFNI path: one block per 128-bit register, bytes in block order.
#ifdef TV_ARIA_X86

#define ARIA_GFNI_TARGET __attribute__((target("gfni,sse4.1,ssse3")))
#define ARIA_GFNI_INLINE ARIA_GFNI_TARGET inline __attribute__((always_inline))

// The diffusion layer as the sum of seven byte permutations: output byte j is the sum of input bytes
// kDiffusionShuffle[0..6][j] (A has seven ones in every row and every column, so it splits into seven
// permutation matrices).
alignas(16) const uint8_t kDiffusionShuffle[7][16] = {
    {8, 7, 4, 11, 14, 10, 9, 13, 15, 6, 3, 2, 12, 0, 5, 1},
    {14, 12, 10, 7, 15, 1, 0, 11, 4, 5, 13, 9, 6, 8, 3, 2},
    {3, 5, 11, 10, 0, 15, 7, 1, 13, 14, 8, 12, 2, 6, 9, 4},
    {13, 9, 1, 0, 8, 14, 2, 6, 7, 12, 15, 3, 11, 10, 4, 5},
    {6, 2, 15, 13, 11, 9, 10, 12, 1, 0, 5, 4, 7, 3, 14, 8},
    {4, 15, 12, 5, 2, 3, 13, 8, 0, 1, 6, 14, 9, 7, 11, 10},
    {9, 8, 6, 14, 5, 4, 12, 3, 10, 11, 2, 7, 1, 13, 0, 15},
};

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

bool CpuHasGfni() {
  unsigned a, b, c, d;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool sse = (c & bit_SSE4_1) && (c & bit_SSSE3);
  __cpuid_count(7, 0, a, b, c, d);
  return sse && (c & (1u << 8));  // CPUID.(7,0):ECX.GFNI
}
#endif  // TV_ARIA_X86

// ---------------------------------------------------------------------------------------------------
// Path selection

struct AriaImpl {
  void (*key_round)(Layer layer, const uint8_t d[16], const uint8_t c[16], uint8_t out[16]);
  void (*ecb)(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t* in, uint8_t* out, uint32_t n);
  void (*cbc_encrypt)(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t iv[16], uint8_t* buf, uint32_t n);
  void (*cbc_decrypt)(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t iv[16], const uint8_t* in,
                      uint8_t* out, uint32_t n);
};
const AriaImpl kPortableImpl = {KeyRoundPortable, EcbPortable, CbcEncryptPortable, CbcDecryptPortable};
#ifdef TV_ARIA_X86
const AriaImpl kGfniImpl = {KeyRoundGfni, EcbGfni, CbcEncryptGfni, CbcDecryptGfni};

bool GfniAvailable() {
  static const bool available = CpuHasGfni();
  return available;
}
#else
const AriaImpl& kGfniImpl = kPortableImpl;

bool GfniAvailable() { return false; }
#endif

const AriaImpl& ImplFor(AriaPath path) {
  return path == AriaPath::kGfni && GfniAvailable() ? kGfniImpl : kPortableImpl;
}

void Xor16(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) dst[i] = uint8_t(a[i] ^ b[i]);
}

}  // namespace

void DL(const uint8_t in[16], uint8_t out[16]) {
  State s;
  LoadState(in, s);
  Diffuse(s, kNoKey);
  StoreState(out, s);
  tv_wipe(&s, sizeof s);  // DL turns round keys into decryption round keys
}

void RotXOR(const uint8_t in[16], uint32_t bits, uint8_t out[16]) {
  uint64_t hi = tv_load_be64(in), lo = tv_load_be64(in + 8);
  bits &= 127;
  if (bits >= 64) {
    const uint64_t t = hi;
    hi = lo;
    lo = t;
    bits -= 64;
  }
  if (bits != 0) {
    const uint64_t nh = (hi >> bits) | (lo << (64 - bits));
    const uint64_t nl = (lo >> bits) | (hi << (64 - bits));
    hi = nh;
    lo = nl;
  }
  tv_store_be64(out, tv_load_be64(out) ^ hi);
  tv_store_be64(out + 8, tv_load_be64(out + 8) ^ lo);
}

namespace aria_u_detail {

bool aria_path_available(AriaPath path) { return path == AriaPath::kPortable || GfniAvailable(); }

AriaPath aria_default_path() { return GfniAvailable() ? AriaPath::kGfni : AriaPath::kPortable; }

uint32_t key_schedule_on(AriaPath path, const _tag_sk_key_buffer* key, ARIA_ROUND_KEYS* schedule, int direction) {
  const uint8_t(*ck)[16];
  switch (key->key_len) {
    case ARIA_KEY_128: ck = KRK_128; break;
    case ARIA_KEY_192: ck = KRK_192; break;
    case ARIA_KEY_256: ck = KRK_256; break;
    default: return 0;
  }
  const AriaImpl& impl = ImplFor(path);
  const uint32_t rounds = key->key_len / 4 + 8;

  uint8_t w[4][16];
  uint8_t kr[16] = {0};
  memcpy(kr, key->key + 16, key->key_len - 16);
  memcpy(w[0], key->key, 16);
  impl.key_round(kLayer1, w[0], ck[0], w[1]);
  Xor16(w[1], w[1], kr);
  impl.key_round(kLayer2, w[1], ck[1], w[2]);
  Xor16(w[2], w[2], w[0]);
  impl.key_round(kLayer1, w[2], ck[2], w[3]);
  Xor16(w[3], w[3], w[1]);

  // ek(4g + i + 1) = W(i) ^ (W(i + 1 mod 4) rotated right by kRot[g]); the left rotations by 61, 31
  // and 19 are right rotations by 67, 97 and 109.
  static const uint32_t kRot[5] = {19, 31, 67, 97, 109};
  uint8_t ek[ARIA_MAX_ROUNDS + 1][16];
  for (uint32_t r = 0; r <= rounds; ++r) {
    const uint32_t i = r % 4;
    memcpy(ek[r], w[i], 16);
    RotXOR(w[(i + 1) % 4], kRot[r / 4], ek[r]);
  }
  if (direction == ARIA_DIR_DECRYPT) {
    // Decryption keys: the encryption keys in reverse order, the inner ones through A.
    uint8_t dk[ARIA_MAX_ROUNDS + 1][16];
    memcpy(dk[0], ek[rounds], 16);
    for (uint32_t r = 1; r < rounds; ++r) DL(ek[rounds - r], dk[r]);
    memcpy(dk[rounds], ek[0], 16);
    memcpy(ek, dk, sizeof dk);
    tv_wipe(dk, sizeof dk);
  }
  for (uint32_t r = 0; r <= rounds; ++r) {
    for (int k = 0; k < 4; ++k) schedule->rk[r][k] = LoadWord(ek[r] + 4 * k);
  }
  tv_wipe(ek, sizeof ek);
  tv_wipe(w, sizeof w);
  tv_wipe(kr, sizeof kr);
  return rounds;
}

void DoCryption_on(AriaPath path, const ARIA_ROUND_KEYS* schedule, uint32_t rounds, uint8_t block[16]) {
  ImplFor(path).ecb(schedule, rounds, block, block, 1);
}

void SubstituteBlock_on(AriaPath path, int layer, const uint8_t in[16], uint8_t out[16]) {
  // A key round is substitution then diffusion; diffusion is its own inverse.
  static const uint8_t kZero[16] = {0};
  uint8_t t[16];
  ImplFor(path).key_round(layer == 1 ? kLayer1 : kLayer2, in, kZero, t);
  DL(t, out);
}

uint32_t Encrypt_on(AriaPath path, const _tag_sk_key_buffer* key, ARIA_OP_MODE mode, const uint8_t* in,
                    uint32_t in_len, uint8_t* out, uint32_t* out_len) {
  if (key == nullptr || in == nullptr || out == nullptr || out_len == nullptr) return TV_ERR_NULL_ARG;
  ARIA_ROUND_KEYS ks;
  const uint32_t rounds = key_schedule_on(path, key, &ks, ARIA_DIR_ENCRYPT);
  if (rounds == 0) return TV_ERR_LENGTH;

  // One to sixteen padding bytes are always added.
  const uint64_t total = (uint64_t(in_len) & ~uint64_t(15)) + 16;
  if (total > 0xFFFFFFFFu) {  // the length would not fit the 32-bit result
    tv_wipe(&ks, sizeof ks);
    return TV_ERR_LENGTH;
  }
  if (*out_len < total) {
    *out_len = uint32_t(total);
    tv_wipe(&ks, sizeof ks);
    return TV_ERR_LENGTH;
  }
  *out_len = uint32_t(total);
  memmove(out, in, in_len);
  memset(out + in_len, int(total - in_len), size_t(total - in_len));

  const AriaImpl& impl = ImplFor(path);
  const uint32_t blocks = uint32_t(total / 16);
  uint32_t result = TV_OK;
  if (mode == ARIA_OP_ECB) {
    impl.ecb(&ks, rounds, out, out, blocks);
  } else if (mode == ARIA_OP_CBC) {
    impl.cbc_encrypt(&ks, rounds, key->iv, out, blocks);
  } else {
    result = TV_ERR_ARIA_MODE;
  }
  tv_wipe(&ks, sizeof ks);
  return result;
}

uint32_t Decrypt_on(AriaPath path, const _tag_sk_key_buffer* key, ARIA_OP_MODE mode, const uint8_t* in,
                    uint32_t in_len, uint8_t* out, uint32_t* out_len) {
  if (key == nullptr || in == nullptr || out == nullptr || out_len == nullptr) return TV_ERR_NULL_ARG;
  ARIA_ROUND_KEYS ks;
  const uint32_t rounds = key_schedule_on(path, key, &ks, ARIA_DIR_DECRYPT);
  if (rounds == 0) return TV_ERR_LENGTH;

  const AriaImpl& impl = ImplFor(path);
  uint32_t result = TV_OK;
  const uint32_t capacity = *out_len;
  if (capacity < in_len) {
    result = TV_ERR_LENGTH;
  } else if (in_len == 0 || in_len % 16 != 0) {
    // Not whole blocks: there is no last block to take the padding from.
    result = TV_ERR_ARIA_DECRYPT;
  } else if (mode == ARIA_OP_ECB) {
    impl.ecb(&ks, rounds, in, out, in_len / 16);
  } else if (mode == ARIA_OP_CBC) {
    impl.cbc_decrypt(&ks, rounds, key->iv, in, out, in_len / 16);
  } else {
    memmove(out, in, in_len);
    result = TV_ERR_ARIA_DECRYPT;
  }
  tv_wipe(&ks, sizeof ks);
  if (result != TV_OK) return result;

  // Only the last byte is examined: it gives the number of padding bytes. The check, the clearing and
  // the results are computed with masks, so that nothing but the outcome depends on the padding.
  const uint32_t pad = out[in_len - 1];
  const uint32_t ok = ~(tv_ct_is_zero_mask(pad) | tv_ct_lt_mask(16, pad));
  // Valid: the pad bytes at the end of the last block are cleared.
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t in_pad = tv_ct_lt_mask(15 - i, pad) & ok;  // byte in_len - 16 + i is padding
    out[in_len - 16 + i] &= uint8_t(~in_pad);
  }
  // Invalid: the whole capacity is cleared.
  const uint8_t keep = uint8_t(ok);
  for (uint32_t i = 0; i < capacity; ++i) out[i] &= keep;
  *out_len = tv_ct_select(ok, in_len - pad, capacity);
  return tv_ct_select(ok, TV_OK, TV_ERR_ARIA_DECRYPT);
}

}  // namespace aria_u_detail

uint32_t key_schedule(const _tag_sk_key_buffer* key, ARIA_ROUND_KEYS* schedule, int direction) {
  return aria_u_detail::key_schedule_on(aria_u_detail::aria_default_path(), key, schedule, direction);
}

void DoCryption(const ARIA_ROUND_KEYS* schedule, uint32_t rounds, uint8_t block[16]) {
  aria_u_detail::DoCryption_on(aria_u_detail::aria_default_path(), schedule, rounds, block);
}

uint32_t Encrypt(const _tag_sk_key_buffer* key, ARIA_OP_MODE mode, const uint8_t* in, uint32_t in_len,
                 uint8_t* out, uint32_t* out_len) {
  return aria_u_detail::Encrypt_on(aria_u_detail::aria_default_path(), key, mode, in, in_len, out, out_len);
}

uint32_t Decrypt(const _tag_sk_key_buffer* key, ARIA_OP_MODE mode, const uint8_t* in, uint32_t in_len,
                 uint8_t* out, uint32_t* out_len) {
  return aria_u_detail::Decrypt_on(aria_u_detail::aria_default_path(), key, mode, in, in_len, out, out_len);
}

uint32_t KeyGen(uint32_t size, _tag_sk_key_buffer* key) {
  if (key == nullptr) return TV_ERR_NULL_ARG;
  tv_wipe(key, sizeof *key);
  if (size != ARIA_KEY_128 && size != ARIA_KEY_192 && size != ARIA_KEY_256) return TV_ERR_ARIA_KEYGEN;
  key->key_len = size;
  const uint32_t result = TvGetRamdom(key->key, size);
  if (result == TV_ERR_NULL_ARG || result == TV_ERR_LENGTH) return TV_ERR_ARIA_KEYGEN;
  return result;
}

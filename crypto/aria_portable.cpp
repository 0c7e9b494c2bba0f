// ARIA's portable constant-time path: the S-boxes as tower-field arithmetic on 64-bit words and the
// diffusion layer on 32-bit words (see aria_u.cpp for the whole design). It is the reference for the
// other paths, and DL here also derives the decryption round keys.
#include <string.h>

#include "aria_u.h"
#include "aria_u_internal.h"
#include "tv_util.h"

using namespace aria_impl;

namespace {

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

}  // namespace

namespace aria_impl {
const AriaImpl kPortableImpl = {KeyRoundPortable, EcbPortable, CbcEncryptPortable, CbcDecryptPortable};
}  // namespace aria_impl

void DL(const uint8_t in[16], uint8_t out[16]) {
  State s;
  LoadState(in, s);
  Diffuse(s, kNoKey);
  StoreState(out, s);
  tv_wipe(&s, sizeof s);  // DL turns round keys into decryption round keys
}

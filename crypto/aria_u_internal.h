// What the ARIA units share (internal to the crypto module): the S-boxes' affine maps, the layout of
// the state, and the table of one path's block operations. aria_u.cpp holds the key schedule, the modes
// and the choice of path; aria_portable.cpp, aria_gfni.cpp and aria_aesni.cpp hold the paths.
#pragma once

#include <stdint.h>
#include <string.h>

#include "aria_u.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TV_ARIA_X86 1
#endif

namespace aria_impl {

// The affine maps in the operand layout of GF2P8AFFINEQB: byte 7 - i of the 64-bit value is the row
// that gives output bit i. Derived from the standard's tables and checked against them by the tests.
constexpr uint64_t kMatA1 = 0xf1e3c78f1f3e7cf8ull;     // SB1 after the inverse
constexpr uint64_t kMatA1Inv = 0xa44992254a942952ull;  // SB3 before the inverse
constexpr uint64_t kMatA2 = 0xeafcb7c3c273c66full;     // SB2 after the inverse
constexpr uint64_t kMatA2Inv = 0x186450c737d6bdc9ull;  // SB4 before the inverse
constexpr uint64_t kMatIdentity = 0x0102040810204080ull;
constexpr uint8_t kConstSB1 = 0x63, kConstSB2 = 0xe2, kConstSB3 = 0x05, kConstSB4 = 0x2c;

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

// The diffusion layer as the sum of seven byte permutations: output byte j is the sum of input bytes
// kDiffusionShuffle[0..6][j] (A has seven ones in every row and every column, so it splits into seven
// permutation matrices).
alignas(16) inline constexpr uint8_t kDiffusionShuffle[7][16] = {
    {8, 7, 4, 11, 14, 10, 9, 13, 15, 6, 3, 2, 12, 0, 5, 1},
    {14, 12, 10, 7, 15, 1, 0, 11, 4, 5, 13, 9, 6, 8, 3, 2},
    {3, 5, 11, 10, 0, 15, 7, 1, 13, 14, 8, 12, 2, 6, 9, 4},
    {13, 9, 1, 0, 8, 14, 2, 6, 7, 12, 15, 3, 11, 10, 4, 5},
    {6, 2, 15, 13, 11, 9, 10, 12, 1, 0, 5, 4, 7, 3, 14, 8},
    {4, 15, 12, 5, 2, 3, 13, 8, 0, 1, 6, 14, 9, 7, 11, 10},
    {9, 8, 6, 14, 5, 4, 12, 3, 10, 11, 2, 7, 1, 13, 0, 15},
};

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

// One path's operations on whole blocks. All of them are constant-time and give identical results.
struct AriaImpl {
  void (*key_round)(Layer layer, const uint8_t d[16], const uint8_t c[16], uint8_t out[16]);
  void (*ecb)(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t* in, uint8_t* out, uint32_t n);
  void (*cbc_encrypt)(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t iv[16], uint8_t* buf, uint32_t n);
  void (*cbc_decrypt)(const ARIA_ROUND_KEYS* ks, uint32_t rounds, const uint8_t iv[16], const uint8_t* in,
                      uint8_t* out, uint32_t n);
};

// Each path runs only where tv_cpu_has() grants what it needs (the caller checks).
extern const AriaImpl kPortableImpl;
#ifdef TV_ARIA_X86
extern const AriaImpl kGfniImpl;   // TV_CPU_GFNI
extern const AriaImpl kAesniImpl;  // TV_CPU_AESNI
extern const AriaImpl kVaesImpl;   // TV_CPU_AESNI and TV_CPU_VAES
extern const AriaImpl kGfniWideImpl;  // TV_CPU_GFNI and TV_CPU_AVX2
#endif

}  // namespace aria_impl

// What the ARIA units share (internal to the crypto module): the S-boxes' affine maps, the layout of
// the state, and the table of one path's block operations. aria_u.cpp holds the key schedule, the modes
// and the choice of path; aria_portable.cpp and aria_gfni.cpp hold the paths.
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

extern const AriaImpl kPortableImpl;
#ifdef TV_ARIA_X86
extern const AriaImpl kGfniImpl;
bool CpuHasGfni();  // GFNI with SSSE3 and SSE4.1
#endif

}  // namespace aria_impl

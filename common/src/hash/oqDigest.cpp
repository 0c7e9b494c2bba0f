#include "oqDigest.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define OQ_DIGEST_X86 1
#endif

namespace oq {
namespace cmn {
namespace digest {

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Buffers input into 64-byte blocks; whole blocks go straight from the input to the block function.
template <typename BlockFn>
void Absorb(uint8_t buffer[64], size_t used, const uint8_t* data, size_t len, BlockFn blocks) {
  if (used > 0) {
    const size_t take = len < 64 - used ? len : 64 - used;
    std::memcpy(buffer + used, data, take);
    data += take;
    len -= take;
    if (used + take < 64) return;
    blocks(buffer, 1);
  }
  if (len >= 64) {
    blocks(data, len / 64);
    data += len & ~size_t(63);
    len &= 63;
  }
  if (len > 0) std::memcpy(buffer, data, len);
}

// Adds len to a 64-bit counter kept as two 32-bit halves (low first); returns the bytes already buffered.
size_t AddLength(uint32_t counter[2], size_t len, unsigned shift) {
  const uint64_t before = (uint64_t(counter[1]) << 32) | counter[0];
  const uint64_t after = before + (uint64_t(len) << shift);
  counter[0] = uint32_t(after);
  counter[1] = uint32_t(after >> 32);
  return size_t((before >> shift) & 63);
}

// ---------------- MD5 ----------------

// Per-value multipliers of the seeded variant.
constexpr uint32_t kMd5SeedMultiplier[4] = {3, 5, 7, 11};

void Md5Blocks(uint32_t s[4], const uint8_t* p, size_t blocks) {
  static const uint32_t K[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = LoadLe32(p + 4 * i);
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) & 15;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) & 15;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) & 15;
      }
      const uint32_t t = d;
      d = c;
      c = b;
      b = b + Rotl(a + f + K[i] + m[g], R[i]);
      a = t;
    }
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
  }
}

// ---------------- SHA-1 ----------------

void Sha1Blocks(uint32_t s[5], const uint8_t* p, size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(p + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5a827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = t;
    }
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
    s[4] += e;
  }
}

// ---------------- SHA-256 ----------------

alignas(16) const uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

#ifdef OQ_DIGEST_X86
__attribute__((target("sha,sse4.1,ssse3"))) void Sha256BlocksShaNi(uint32_t state[8], const uint8_t* data,
                                                                    size_t blocks) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The instructions keep the state as (A,B,E,F) and (C,D,G,H).
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abefSave = state0;
    const __m128i cdghSave = state1;
    __m128i w[4];
    for (int i = 0; i < 4; ++i) {
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
    }
    for (int g = 0; g < 16; ++g) {
      if (g >= 4) {
        // W[g] from W[g-4], W[g-3], W[g-2], W[g-1], held in w[g%4], w[(g+1)%4], w[(g+2)%4], w[(g+3)%4].
        const __m128i s0 = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
        const __m128i w7 = _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4);
        w[g & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(s0, w7), w[(g + 3) & 3]);
      }
      __m128i msg = _mm_add_epi32(w[g & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(&kSha256K[4 * g])));
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    }
    state0 = _mm_add_epi32(state0, abefSave);
    state1 = _mm_add_epi32(state1, cdghSave);
  }

  tmp = _mm_shuffle_epi32(state0, 0x1B);
  state1 = _mm_shuffle_epi32(state1, 0xB1);
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

bool DetectShaNi() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  const bool sse41 = (ecx & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}
#endif

}  // namespace

void Sha256BlocksPortable(uint32_t s[8], const uint8_t* p, size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(p + 4 * i);
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
      const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
    s[4] += e;
    s[5] += f;
    s[6] += g;
    s[7] += h;
  }
}

bool Sha256HasCpuSupport() {
#ifdef OQ_DIGEST_X86
  static const bool supported = DetectShaNi();
  return supported;
#else
  return false;
#endif
}

void Sha256Blocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
#ifdef OQ_DIGEST_X86
  if (Sha256HasCpuSupport()) {
    Sha256BlocksShaNi(state, data, blocks);
    return;
  }
#endif
  Sha256BlocksPortable(state, data, blocks);
}

// ---------------- contexts ----------------

void Md5Init(Md5Context& ctx, uint32_t seed) {
  static const uint32_t kInit[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (int i = 0; i < 4; ++i) ctx.state[i] = kInit[i] + seed * kMd5SeedMultiplier[i];
  ctx.bits[0] = ctx.bits[1] = 0;
}

void Md5Update(Md5Context& ctx, const uint8_t* data, size_t len) {
  const size_t used = AddLength(ctx.bits, len, 3);
  Absorb(ctx.buffer, used, data, len, [&](const uint8_t* p, size_t n) { Md5Blocks(ctx.state, p, n); });
}

void Md5Final(Md5Context& ctx) {
  uint8_t tail[72] = {0x80};
  const size_t used = size_t((ctx.bits[0] >> 3) & 63);
  const size_t pad = used < 56 ? 56 - used : 120 - used;
  uint8_t length[8];
  StoreLe32(length, ctx.bits[0]);
  StoreLe32(length + 4, ctx.bits[1]);
  Md5Update(ctx, tail, pad);
  Md5Update(ctx, length, 8);
  for (int i = 0; i < 4; ++i) StoreLe32(ctx.digest + 4 * i, ctx.state[i]);
}

void Sha1Init(Sha1Context& ctx) {
  static const uint32_t kInit[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  std::memcpy(ctx.state, kInit, sizeof kInit);
  ctx.length[0] = ctx.length[1] = 0;
}

void Sha1Update(Sha1Context& ctx, const uint8_t* data, size_t len) {
  const size_t used = AddLength(ctx.length, len, 0);
  Absorb(ctx.buffer, used, data, len, [&](const uint8_t* p, size_t n) { Sha1Blocks(ctx.state, p, n); });
}

// Pads a SHA-1/SHA-256 message: 0x80, zeros to 56 mod 64, the bit length big-endian.
template <typename Ctx, typename UpdateFn>
void FinishShaPadding(Ctx& ctx, UpdateFn update) {
  const uint64_t bytes = (uint64_t(ctx.length[1]) << 32) | ctx.length[0];
  const uint64_t bits = bytes << 3;
  uint8_t tail[72] = {0x80};
  const size_t used = size_t(bytes & 63);
  const size_t pad = used < 56 ? 56 - used : 120 - used;
  uint8_t length[8];
  StoreBe32(length, uint32_t(bits >> 32));
  StoreBe32(length + 4, uint32_t(bits));
  update(ctx, tail, pad);
  update(ctx, length, 8);
}

void Sha1Final(Sha1Context& ctx) {
  FinishShaPadding(ctx, Sha1Update);
  for (int i = 0; i < 5; ++i) StoreBe32(ctx.digest + 4 * i, ctx.state[i]);
}

void Sha256Init(Sha256Context& ctx) {
  static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(ctx.state, kInit, sizeof kInit);
  ctx.length[0] = ctx.length[1] = 0;
}

void Sha256Update(Sha256Context& ctx, const uint8_t* data, size_t len) {
  const size_t used = AddLength(ctx.length, len, 0);
  Absorb(ctx.buffer, used, data, len, [&](const uint8_t* p, size_t n) { Sha256Blocks(ctx.state, p, n); });
}

void Sha256Final(Sha256Context& ctx) {
  FinishShaPadding(ctx, Sha256Update);
  for (int i = 0; i < 8; ++i) StoreBe32(ctx.digest + 4 * i, ctx.state[i]);
}

}  // namespace digest
}  // namespace cmn
}  // namespace oq

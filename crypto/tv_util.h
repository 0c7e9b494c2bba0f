// Small helpers shared by the crypto units: a wipe the optimiser cannot remove, constant-time
// comparison and selection, and big-endian loads and stores. Header-only; standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Sets n bytes at p to zero, also when the buffer is never read again (the store is not a dead store
// to the compiler: the asm statement claims to read the memory). Null p with n == 0 is allowed.
inline void tv_wipe(void* p, std::size_t n) {
  if (p == nullptr || n == 0) return;
#if defined(__GNUC__) || defined(__clang__)
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  while (n--) *q++ = 0;
#endif
}

// True when the n bytes at a and b are equal. The time taken depends on n only, never on where the
// buffers differ, so it is the comparison to use for digests and MACs.
inline bool tv_ct_equal(const void* a, const void* b, std::size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  unsigned char diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
#if defined(__GNUC__) || defined(__clang__)
  // Keeps the compiler from turning the loop into an early-exit comparison.
  __asm__("" : "+r"(diff));
#endif
  return diff == 0;
}

// Hides a value from the optimiser, so that mask arithmetic on secrets is not turned back into
// branches or conditional moves.
inline std::uint32_t tv_ct_barrier(std::uint32_t x) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(x));
#endif
  return x;
}

// All ones when x is 0, else 0; no branch.
inline std::uint32_t tv_ct_is_zero_mask(std::uint32_t x) {
  x = tv_ct_barrier(x);
  return 0u - (tv_ct_barrier(~x & (x - 1u)) >> 31);
}

// All ones when a < b, else 0, for a and b below 2^31; no branch.
inline std::uint32_t tv_ct_lt_mask(std::uint32_t a, std::uint32_t b) {
  return 0u - (tv_ct_barrier(tv_ct_barrier(a) - tv_ct_barrier(b)) >> 31);
}

// a where mask is all ones, b where it is 0.
inline std::uint32_t tv_ct_select(std::uint32_t mask, std::uint32_t a, std::uint32_t b) {
  return (a & mask) | (b & ~mask);
}

inline std::uint32_t tv_load_be32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

inline std::uint64_t tv_load_be64(const unsigned char* p) {
  return (static_cast<std::uint64_t>(tv_load_be32(p)) << 32) | tv_load_be32(p + 4);
}

inline void tv_store_be32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

inline void tv_store_be64(unsigned char* p, std::uint64_t v) {
  tv_store_be32(p, static_cast<std::uint32_t>(v >> 32));
  tv_store_be32(p + 4, static_cast<std::uint32_t>(v));
}

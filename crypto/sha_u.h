// SHA-256 and SHA-512 (FIPS 180-4) and HMAC over each (RFC 2104). No state outside the contexts that
// callers hold; no allocation; standard library only.
//
// Results: 0 on success, 2 when a required pointer is null.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t TV_SHA256_DIGEST_LEN = 32;
constexpr std::uint32_t TV_SHA256_BLOCK_LEN = 64;
constexpr std::uint32_t TV_SHA512_DIGEST_LEN = 64;
constexpr std::uint32_t TV_SHA512_BLOCK_LEN = 128;

// Initial values and round constants.
extern const std::uint32_t IV_256[8];
extern const std::uint32_t CONS_256[64];
extern const std::uint64_t IV_512[8];
extern const std::uint64_t CONS_512[80];

// After sha256_final, buf[0..31] holds the digest (big-endian) and buf[32..63] is zero.
struct sha256_ctx {
  unsigned char buf[TV_SHA256_BLOCK_LEN];  // block buffer
  std::uint32_t h[8];                      // chaining values
  std::uint64_t blocks;                    // compressed blocks
  std::uint32_t num;                       // bytes waiting in buf
};

// After sha512_final, buf[0..63] holds the digest (big-endian) and buf[64..127] is zero.
struct sha512_ctx {
  unsigned char buf[TV_SHA512_BLOCK_LEN];
  std::uint64_t h[8];
  std::uint64_t blocks_lo;  // compressed blocks, low half of a 128-bit count
  std::uint64_t blocks_hi;  // high half, incremented when the low half wraps
  std::uint32_t num;
};

// Streaming interface. `in` may be null only when `len` is 0. A context holds message-derived state:
// callers clear it (tv_wipe) when done.
void sha256_init(sha256_ctx* ctx);
void sha256_hash(sha256_ctx* ctx, const unsigned char* in, std::size_t len);
void sha256_final(sha256_ctx* ctx);
// Compresses one 64-byte block into the chaining values and counts it; the buffer is not touched.
void sha256_comfile(sha256_ctx* ctx, const unsigned char* block);

void sha512_init(sha512_ctx* ctx);
void sha512_hash(sha512_ctx* ctx, const unsigned char* in, std::size_t len);
void sha512_final(sha512_ctx* ctx);
// Compresses one 128-byte block into the chaining values and counts it; the buffer is not touched.
void sha512_comfile(sha512_ctx* ctx, const unsigned char* block);

// One-shot digests. Writes out_len bytes: the digest (or its leading bytes when out_len is shorter),
// then zero bytes for any length asked beyond the digest. Returns 2 when `out` is null, or when `in`
// is null with a non-zero in_len; 0 otherwise.
std::uint32_t hash_SHA256(const unsigned char* in, std::uint32_t in_len, unsigned char* out,
                          std::uint32_t out_len);
std::uint32_t hash_SHA512(const unsigned char* in, std::uint32_t in_len, unsigned char* out,
                          std::uint32_t out_len);

// HMAC-SHA-256 (writes 32 bytes) and HMAC-SHA-512 (writes 64 bytes). Returns 2 when `in`, `key` or
// `out` is null, whatever the lengths; 0 otherwise. Empty keys and messages are allowed.
std::uint32_t hmac_SHA256(const unsigned char* in, std::uint32_t in_len, const unsigned char* key,
                          std::uint32_t key_len, unsigned char* out);
std::uint32_t hmac_SHA512(const unsigned char* in, std::uint32_t in_len, const unsigned char* key,
                          std::uint32_t key_len, unsigned char* out);

// Choice of the SHA-256 compression code. The streaming and one-shot functions above use the fastest
// path the processor offers (x86 SHA extensions when present, detected once at run time; TVCF_CPU_CAP
// can remove them, tv_cpu.h). The explicit forms below let tests exercise each path on its own.
namespace sha_u_detail {

enum class Sha256Path { kPortable, kShaNi };

bool sha256_path_available(Sha256Path path);
Sha256Path sha256_default_path();
// As sha256_hash / sha256_final, on the given path (the portable one when the asked path is not
// available).
void sha256_hash_on(Sha256Path path, sha256_ctx* ctx, const unsigned char* in, std::size_t len);
void sha256_final_on(Sha256Path path, sha256_ctx* ctx);

}  // namespace sha_u_detail

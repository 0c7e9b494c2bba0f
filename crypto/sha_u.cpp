/*
 * Computes SHA-256 and SHA-512 digests, piece by piece or in one call, and HMACs over both. A
 * context carries the chaining words, a partly filled block and a block count: init comes first,
 * hash may follow any number of times, and final pads the message and leaves the digest at the
 * start of ctx->buf, from where the one-call and HMAC functions copy it. Hashing and finishing
 * SHA-256 go through a compression routine chosen per call, portable or with the x86 SHA
 * instructions. Both routines read and write the chaining words in the same order, so one context
 * may pass between them. SHA-512 has only a portable routine.
 */
#include "sha_u.h"

#include <cstring>

#include "tv_cpu.h"
#include "tv_util.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Set only where the compiler knows the target attribute and the x86 intrinsics; without it
// Sha256Blocks can return nothing but the portable routine.
#define TV_SHA_X86 1
#include <immintrin.h>
#endif

// Starting chaining words in the order a to h; sha256_init copies all eight into ctx->h.
const std::uint32_t IV_256[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// 16-byte alignment lets the SHA extension path load four constants at a time.
alignas(16) const std::uint32_t CONS_256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The upper 32 bits of each word equal the entry of IV_256 at the same index.
const std::uint64_t IV_512[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

// One constant for each of the 80 rounds. The upper halves of the first 64 entries are the entries
// of CONS_256.
const std::uint64_t CONS_512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

namespace {

using sha_u_detail::Sha256Path;

// ---------------------------------------------------------------------------------------------------
// SHA-256 compression, portable form: eight rounds per step with the working variables renamed
// instead of moved, and a 16-word rolling message schedule. A round reads and updates the caller's
// `bc` (the b ^ c of the majority function), which carries over from one round to the next.

inline std::uint32_t Rotr32(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Writes only d and h; the caller renames the variables for the next round. The choice function is
// g ^ (e & (f ^ g)): where a bit of e is 1 the result is f, where it is 0 the result is g. `w`
// must be expanded exactly once, because the later rounds pass TV_S256_SCHED there, which changes
// the schedule each time it is evaluated.
#define TV_S256_ROUND(a, b, c, d, e, f, g, h, k, w)                                         \
  do {                                                                                       \
    std::uint32_t t1 = (h) + (Rotr32((e), 6) ^ Rotr32((e), 11) ^ Rotr32((e), 25)) +          \
                       ((g) ^ ((e) & ((f) ^ (g)))) + (k) + (w);                               \
    std::uint32_t ab = (a) ^ (b);                                                            \
    std::uint32_t t2 = (Rotr32((a), 2) ^ Rotr32((a), 13) ^ Rotr32((a), 22)) + ((b) ^ (ab & bc)); \
    bc = ab;                                                                                 \
    (d) += t1;                                                                               \
    (h) = t1 + t2;                                                                           \
  } while (0)

// Replaces W[i-16] by W[i] in the same slot and yields the new value. For i = 16 it adds to slot 0
// the terms from slots 14, 9 and 1, that is W[14], W[9] and W[1]. Each i must be evaluated once
// and in rising order, since a slot holds the right word only until it is overwritten 16 steps
// later.
#define TV_S256_SCHED(w, i)                                                                  \
  ((w)[(i)&15] += (Rotr32((w)[((i) + 14) & 15], 17) ^ Rotr32((w)[((i) + 14) & 15], 19) ^    \
                   ((w)[((i) + 14) & 15] >> 10)) +                                           \
                  (w)[((i) + 9) & 15] +                                                      \
                  (Rotr32((w)[((i) + 1) & 15], 7) ^ Rotr32((w)[((i) + 1) & 15], 18) ^        \
                   ((w)[((i) + 1) & 15] >> 3)))

// Runs the 64 rounds for each 64-byte block and chains the result into the next one. With blocks
// at 0 the state stays unchanged. The input needs no alignment of its own, as words are loaded
// byte-order aware through tv_load_be32.
void Sha256BlocksPortable(std::uint32_t state[8], const unsigned char* data, std::size_t blocks) {
  std::uint32_t w[16];
  while (blocks--) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    std::uint32_t bc = b ^ c;  // Maj(a,b,c) = b ^ ((a^b) & (b^c)); this round's a^b is next round's b^c
    for (int i = 0; i < 16; ++i) w[i] = tv_load_be32(data + 4 * i);
    // The first 16 rounds take the message words as loaded. After eight rounds the renaming has
    // come full circle, so every step of the loop starts again with a in a.
    for (int i = 0; i < 16; i += 8) {
      TV_S256_ROUND(a, b, c, d, e, f, g, h, CONS_256[i + 0], w[i + 0]);
      TV_S256_ROUND(h, a, b, c, d, e, f, g, CONS_256[i + 1], w[i + 1]);
      TV_S256_ROUND(g, h, a, b, c, d, e, f, CONS_256[i + 2], w[i + 2]);
      TV_S256_ROUND(f, g, h, a, b, c, d, e, CONS_256[i + 3], w[i + 3]);
      TV_S256_ROUND(e, f, g, h, a, b, c, d, CONS_256[i + 4], w[i + 4]);
      TV_S256_ROUND(d, e, f, g, h, a, b, c, CONS_256[i + 5], w[i + 5]);
      TV_S256_ROUND(c, d, e, f, g, h, a, b, CONS_256[i + 6], w[i + 6]);
      TV_S256_ROUND(b, c, d, e, f, g, h, a, CONS_256[i + 7], w[i + 7]);
    }
    // From here each round first derives its schedule word in place, which is why w needs just 16
    // entries for 64 rounds.
    for (int i = 16; i < 64; i += 8) {
      TV_S256_ROUND(a, b, c, d, e, f, g, h, CONS_256[i + 0], TV_S256_SCHED(w, i + 0));
      TV_S256_ROUND(h, a, b, c, d, e, f, g, CONS_256[i + 1], TV_S256_SCHED(w, i + 1));
      TV_S256_ROUND(g, h, a, b, c, d, e, f, CONS_256[i + 2], TV_S256_SCHED(w, i + 2));
      TV_S256_ROUND(f, g, h, a, b, c, d, e, CONS_256[i + 3], TV_S256_SCHED(w, i + 3));
      TV_S256_ROUND(e, f, g, h, a, b, c, d, CONS_256[i + 4], TV_S256_SCHED(w, i + 4));
      TV_S256_ROUND(d, e, f, g, h, a, b, c, CONS_256[i + 5], TV_S256_SCHED(w, i + 5));
      TV_S256_ROUND(c, d, e, f, g, h, a, b, CONS_256[i + 6], TV_S256_SCHED(w, i + 6));
      TV_S256_ROUND(b, c, d, e, f, g, h, a, CONS_256[i + 7], TV_S256_SCHED(w, i + 7));
    }
    // The block's result is added to the state it started from, modulo 2^32; without this addition
    // the rounds could be run backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    data += TV_SHA256_BLOCK_LEN;
  }
  // The schedule is computed from the input, which may be a key block of an HMAC, so it is not
  // left on the stack.
  tv_wipe(w, sizeof(w));
}

#undef TV_S256_ROUND
#undef TV_S256_SCHED

// ---------------------------------------------------------------------------------------------------
// SHA-256 compression with the x86 SHA extensions. The state is kept as the two vectors the
// instructions work on (ABEF and CDGH); each SHA256RNDS2 does two rounds, SHA256MSG1/MSG2 extend
// the message schedule four words at a time.

#ifdef TV_SHA_X86

#define TV_SHANI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Rounds 4q..4q+3 on schedule vector `cur` (first two rounds in QUAD, last two in HALF2). MSG2
// completes the vector after `cur` from its SHA256MSG1 partial, `cur` and `prev`; MSG1 starts in
// `back` (the vector before `cur`) the partial of the vector three steps ahead.
#define TV_SHANI_QUAD(q, cur)                                                                      \
  msg = _mm_add_epi32((cur), _mm_load_si128(reinterpret_cast<const __m128i*>(CONS_256 + 4 * (q)))); \
  state1 = _mm_sha256rnds2_epu32(state1, state0, msg)
// Must directly follow TV_SHANI_QUAD of the same group, whose sums are still in msg. SHA256RNDS2
// reads only the two low lanes, so 0x0E brings the two high ones down. After two rounds the old
// ABEF is the new CDGH, hence state0 and state1 swap roles between the halves and are back in
// place after four rounds.
#define TV_SHANI_HALF2()                  \
  msg = _mm_shuffle_epi32(msg, 0x0E); \
  state0 = _mm_sha256rnds2_epu32(state0, state1, msg)
// The shift by 4 bytes picks the words seven places back. For next = W[16..19], with cur =
// W[12..15] and prev = W[8..11], it gives W[9..12]. SHA256MSG2 then adds the terms that depend on
// the words two places back, including the two it has just produced.
#define TV_SHANI_MSG2(next, cur, prev)                 \
  tmp = _mm_alignr_epi8((cur), (prev), 4);            \
  (next) = _mm_add_epi32((next), tmp);                \
  (next) = _mm_sha256msg2_epu32((next), (cur))
// For back = W[0..3] and cur = W[4..7] this gives W[0] + s0(W[1]) up to W[3] + s0(W[4]), where s0
// is the small sigma function of the word 15 places back. The old contents of `back` are lost.
#define TV_SHANI_MSG1(back, cur) (back) = _mm_sha256msg1_epu32((back), (cur))

// The target attribute enables the extra instructions for this function alone, so the rest of the
// program still runs on processors without them. It must therefore be reached only through
// Sha256Blocks, which asks HasShaNi first. Takes the same arguments and leaves the same state as
// Sha256BlocksPortable.
TV_SHANI_TARGET
void Sha256BlocksShaNi(std::uint32_t state[8], const unsigned char* data, std::size_t blocks) {
  // Reverses the bytes inside each 32-bit lane, as message words are big-endian: result byte 0
  // comes from input byte 3, byte 4 from byte 7.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

  // Lanes listed lowest first. The instructions want A B E F and C D G H from the highest lane down.
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));        // A B C D
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)); // E F G H
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                // B A D C
  state1 = _mm_shuffle_epi32(state1, 0x1B);          // H G F E
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // F E B A
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // H G D C

  while (blocks--) {
    // The rounds overwrite both vectors, and the values from before the block are needed for the
    // addition at its end.
    const __m128i saved0 = state0;
    const __m128i saved1 = state1;
    __m128i msg;
    // Unaligned loads are required here: `data` may point anywhere into the caller's input.
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 0)), byteSwap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), byteSwap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), byteSwap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), byteSwap);

    TV_SHANI_QUAD(0, m0);  TV_SHANI_HALF2();
    TV_SHANI_QUAD(1, m1);  TV_SHANI_HALF2();  TV_SHANI_MSG1(m0, m1);
    TV_SHANI_QUAD(2, m2);  TV_SHANI_HALF2();  TV_SHANI_MSG1(m1, m2);
    // From this group on, the schedule is extended: m0 becomes W[16..19], used by group 4.
    // TV_SHANI_MSG2 has to read m2 before TV_SHANI_MSG1 turns m2 into a partial, so the two must
    // not change places. TV_SHANI_MSG2 may stand between the round halves because it works in tmp
    // and leaves msg alone.
    TV_SHANI_QUAD(3, m3);  TV_SHANI_MSG2(m0, m3, m2);  TV_SHANI_HALF2();  TV_SHANI_MSG1(m2, m3);
    TV_SHANI_QUAD(4, m0);  TV_SHANI_MSG2(m1, m0, m3);  TV_SHANI_HALF2();  TV_SHANI_MSG1(m3, m0);
    TV_SHANI_QUAD(5, m1);  TV_SHANI_MSG2(m2, m1, m0);  TV_SHANI_HALF2();  TV_SHANI_MSG1(m0, m1);
    TV_SHANI_QUAD(6, m2);  TV_SHANI_MSG2(m3, m2, m1);  TV_SHANI_HALF2();  TV_SHANI_MSG1(m1, m2);
    TV_SHANI_QUAD(7, m3);  TV_SHANI_MSG2(m0, m3, m2);  TV_SHANI_HALF2();  TV_SHANI_MSG1(m2, m3);
    TV_SHANI_QUAD(8, m0);  TV_SHANI_MSG2(m1, m0, m3);  TV_SHANI_HALF2();  TV_SHANI_MSG1(m3, m0);
    TV_SHANI_QUAD(9, m1);  TV_SHANI_MSG2(m2, m1, m0);  TV_SHANI_HALF2();  TV_SHANI_MSG1(m0, m1);
    TV_SHANI_QUAD(10, m2); TV_SHANI_MSG2(m3, m2, m1);  TV_SHANI_HALF2();  TV_SHANI_MSG1(m1, m2);
    TV_SHANI_QUAD(11, m3); TV_SHANI_MSG2(m0, m3, m2);  TV_SHANI_HALF2();  TV_SHANI_MSG1(m2, m3);
    TV_SHANI_QUAD(12, m0); TV_SHANI_MSG2(m1, m0, m3);  TV_SHANI_HALF2();  TV_SHANI_MSG1(m3, m0);
    // No new partial is started from here on. The last one, begun in group 12 for W[60..63], is
    // completed in group 14 and consumed in group 15.
    TV_SHANI_QUAD(13, m1); TV_SHANI_MSG2(m2, m1, m0);  TV_SHANI_HALF2();
    TV_SHANI_QUAD(14, m2); TV_SHANI_MSG2(m3, m2, m1);  TV_SHANI_HALF2();
    TV_SHANI_QUAD(15, m3); TV_SHANI_HALF2();

    state0 = _mm_add_epi32(state0, saved0);
    state1 = _mm_add_epi32(state1, saved1);
    data += TV_SHA256_BLOCK_LEN;
  }

  // Undoes the lane order set up before the loop, so that state again holds a to h in memory
  // order, as the portable routine and the final step expect.
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // A B E F
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // G H C D
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // A B C D
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // E F G H
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

#undef TV_SHANI_QUAD
#undef TV_SHANI_HALF2
#undef TV_SHANI_MSG2
#undef TV_SHANI_MSG1

#endif  // TV_SHA_X86

// Sha256Blocks, DefaultPath and sha256_path_available all ask here, so they give consistent
// answers about the processor.
bool HasShaNi() { return tv_cpu_has(TV_CPU_SHANI); }

using Sha256BlocksFn = void (*)(std::uint32_t*, const unsigned char*, std::size_t);

// Maps a path to its compression routine. A request for kShaNi that cannot be met falls back to
// the portable routine without any signal; the digest is the same either way.
Sha256BlocksFn Sha256Blocks(Sha256Path path) {
#ifdef TV_SHA_X86
  // Never hand out code the processor cannot run, even when asked for it.
  if (path == Sha256Path::kShaNi && HasShaNi()) return Sha256BlocksShaNi;
#else
  (void)path;
#endif
  return Sha256BlocksPortable;
}

// Asked anew for each hash or final call, so no path has to be stored in the context.
Sha256Path DefaultPath() { return HasShaNi() ? Sha256Path::kShaNi : Sha256Path::kPortable; }

// Whole blocks go straight from the input when the buffer is empty; the rest is gathered in the
// buffer, which is compressed once full.
void Sha256Update(Sha256BlocksFn blocksFn, sha256_ctx* ctx, const unsigned char* in, std::size_t len) {
  // Returns before `in` is used, so a null pointer with length 0 is fine; hash_SHA256 relies on
  // this for the empty message.
  if (len == 0) return;
  if (ctx->num != 0) {
    // Tops up a block begun by an earlier call. With num = 60 and len = 100, 4 bytes complete the
    // buffer, then one whole block is compressed from the input and 32 bytes remain for the
    // buffer.
    std::size_t take = TV_SHA256_BLOCK_LEN - ctx->num;
    if (take > len) take = len;
    std::memcpy(ctx->buf + ctx->num, in, take);
    ctx->num += static_cast<std::uint32_t>(take);
    in += take;
    len -= take;
    // The input ended before the block was full; num already counts the new bytes.
    if (ctx->num < TV_SHA256_BLOCK_LEN) return;
    blocksFn(ctx->h, ctx->buf, 1);
    ++ctx->blocks;
    ctx->num = 0;
  }
  const std::size_t whole = len / TV_SHA256_BLOCK_LEN;
  if (whole != 0) {
    blocksFn(ctx->h, in, whole);
    ctx->blocks += whole;
    in += whole * TV_SHA256_BLOCK_LEN;
    len -= whole * TV_SHA256_BLOCK_LEN;
  }
  // The buffer is empty at this point, so the tail of at most 63 bytes goes to its start. This
  // keeps num below 64 between calls, which Sha256Final needs to have room for its padding byte.
  if (len != 0) {
    std::memcpy(ctx->buf, in, len);
    ctx->num = static_cast<std::uint32_t>(len);
  }
}

void Sha256Final(Sha256BlocksFn blocksFn, sha256_ctx* ctx) {
  // Taken before the padding is written, since only message bytes count. A 3-byte message gives 0
  // * 512 + 3 * 8 = 24 bits.
  const std::uint64_t bits = ctx->blocks * 512u + static_cast<std::uint64_t>(ctx->num) * 8u;
  std::uint32_t n = ctx->num;
  ctx->buf[n++] = 0x80;
  // The last 8 bytes of the final block belong to the length. With 55 bytes buffered n is 56 and
  // everything fits in one block; with 56 buffered n is 57, so this block is filled with zeros and
  // compressed, and the length goes into another one.
  if (n > TV_SHA256_BLOCK_LEN - 8) {
    std::memset(ctx->buf + n, 0, TV_SHA256_BLOCK_LEN - n);
    blocksFn(ctx->h, ctx->buf, 1);
    n = 0;
  }
  std::memset(ctx->buf + n, 0, TV_SHA256_BLOCK_LEN - 8 - n);
  tv_store_be64(ctx->buf + TV_SHA256_BLOCK_LEN - 8, bits);
  blocksFn(ctx->h, ctx->buf, 1);
  // The digest is the chaining words in big-endian order, written over the buffer that has just
  // been compressed.
  for (int i = 0; i < 8; ++i) tv_store_be32(ctx->buf + 4 * i, ctx->h[i]);
  // Clears what the padding left behind the digest, so that CopyOut delivers zeros, not old block
  // contents, when more than 32 bytes are asked for.
  std::memset(ctx->buf + TV_SHA256_DIGEST_LEN, 0, TV_SHA256_BLOCK_LEN - TV_SHA256_DIGEST_LEN);
  ctx->num = 0;
}

// ---------------------------------------------------------------------------------------------------
// SHA-512 compression, portable form, built the same way as the SHA-256 one.

inline std::uint64_t Rotr64(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Same scheme as TV_S256_ROUND with 64-bit words and other rotation counts. Here too `w` must be
// expanded only once, because TV_S512_SCHED changes the schedule.
#define TV_S512_ROUND(a, b, c, d, e, f, g, h, k, w)                                         \
  do {                                                                                       \
    std::uint64_t t1 = (h) + (Rotr64((e), 14) ^ Rotr64((e), 18) ^ Rotr64((e), 41)) +         \
                       ((g) ^ ((e) & ((f) ^ (g)))) + (k) + (w);                               \
    std::uint64_t ab = (a) ^ (b);                                                            \
    std::uint64_t t2 = (Rotr64((a), 28) ^ Rotr64((a), 34) ^ Rotr64((a), 39)) + ((b) ^ (ab & bc)); \
    bc = ab;                                                                                 \
    (d) += t1;                                                                               \
    (h) = t1 + t2;                                                                           \
  } while (0)

// Works in place like TV_S256_SCHED. For the last round, i = 79, slot 15 holds W[63] and receives
// the terms from slots 13, 8 and 0, that is W[77], W[72] and W[64].
#define TV_S512_SCHED(w, i)                                                                  \
  ((w)[(i)&15] += (Rotr64((w)[((i) + 14) & 15], 19) ^ Rotr64((w)[((i) + 14) & 15], 61) ^    \
                   ((w)[((i) + 14) & 15] >> 6)) +                                            \
                  (w)[((i) + 9) & 15] +                                                      \
                  (Rotr64((w)[((i) + 1) & 15], 1) ^ Rotr64((w)[((i) + 1) & 15], 8) ^         \
                   ((w)[((i) + 1) & 15] >> 7)))

// Compresses 128-byte blocks in 80 rounds. It does not touch the block counter, so each caller
// that feeds message data must also call Sha512Count.
void Sha512Blocks(std::uint64_t state[8], const unsigned char* data, std::size_t blocks) {
  std::uint64_t w[16];
  while (blocks--) {
    std::uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    std::uint64_t bc = b ^ c;  // Maj(a,b,c) = b ^ ((a^b) & (b^c)); this round's a^b is next round's b^c
    for (int i = 0; i < 16; ++i) w[i] = tv_load_be64(data + 8 * i);
    for (int i = 0; i < 16; i += 8) {
      TV_S512_ROUND(a, b, c, d, e, f, g, h, CONS_512[i + 0], w[i + 0]);
      TV_S512_ROUND(h, a, b, c, d, e, f, g, CONS_512[i + 1], w[i + 1]);
      TV_S512_ROUND(g, h, a, b, c, d, e, f, CONS_512[i + 2], w[i + 2]);
      TV_S512_ROUND(f, g, h, a, b, c, d, e, CONS_512[i + 3], w[i + 3]);
      TV_S512_ROUND(e, f, g, h, a, b, c, d, CONS_512[i + 4], w[i + 4]);
      TV_S512_ROUND(d, e, f, g, h, a, b, c, CONS_512[i + 5], w[i + 5]);
      TV_S512_ROUND(c, d, e, f, g, h, a, b, CONS_512[i + 6], w[i + 6]);
      TV_S512_ROUND(b, c, d, e, f, g, h, a, CONS_512[i + 7], w[i + 7]);
    }
    // 64 rounds with derived schedule words, against 48 in SHA-256.
    for (int i = 16; i < 80; i += 8) {
      TV_S512_ROUND(a, b, c, d, e, f, g, h, CONS_512[i + 0], TV_S512_SCHED(w, i + 0));
      TV_S512_ROUND(h, a, b, c, d, e, f, g, CONS_512[i + 1], TV_S512_SCHED(w, i + 1));
      TV_S512_ROUND(g, h, a, b, c, d, e, f, CONS_512[i + 2], TV_S512_SCHED(w, i + 2));
      TV_S512_ROUND(f, g, h, a, b, c, d, e, CONS_512[i + 3], TV_S512_SCHED(w, i + 3));
      TV_S512_ROUND(e, f, g, h, a, b, c, d, CONS_512[i + 4], TV_S512_SCHED(w, i + 4));
      TV_S512_ROUND(d, e, f, g, h, a, b, c, CONS_512[i + 5], TV_S512_SCHED(w, i + 5));
      TV_S512_ROUND(c, d, e, f, g, h, a, b, CONS_512[i + 6], TV_S512_SCHED(w, i + 6));
      TV_S512_ROUND(b, c, d, e, f, g, h, a, CONS_512[i + 7], TV_S512_SCHED(w, i + 7));
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    data += TV_SHA512_BLOCK_LEN;
  }
  tv_wipe(w, sizeof(w));
}

#undef TV_S512_ROUND
#undef TV_S512_SCHED

// Adds to a 128-bit block count held in two halves. Unsigned addition wraps, so a sum smaller than
// the old value means a carry: 2^64 - 1 plus 1 gives 0, and blocks_hi goes up by one.
void Sha512Count(sha512_ctx* ctx, std::uint64_t blocks) {
  const std::uint64_t before = ctx->blocks_lo;
  ctx->blocks_lo += blocks;
  if (ctx->blocks_lo < before) ++ctx->blocks_hi;
}

// HMAC over one hash, written once for both sizes. `Hash` supplies the context type, sizes and the
// streaming functions.
template <typename Ctx, std::uint32_t kBlock, std::uint32_t kDigest, void (*Init)(Ctx*),
          void (*Update)(Ctx*, const unsigned char*, std::size_t), void (*Final)(Ctx*)>
void Hmac(const unsigned char* in, std::uint32_t in_len, const unsigned char* key, std::uint32_t key_len,
          unsigned char* out) {
  // Starts as zeros, which provides the zero padding HMAC requires for keys shorter than a block.
  unsigned char pad[kBlock] = {};
  unsigned char inner[kDigest];
  Ctx ctx;

  // Keys longer than a block are replaced by their digest; a key of exactly one block is used as is.
  if (key_len > kBlock) {
    // Final leaves the digest in ctx.buf; it fills the first kDigest bytes of pad and the zeros
    // behind it stay.
    Init(&ctx);
    Update(&ctx, key, key_len);
    Final(&ctx);
    std::memcpy(pad, ctx.buf, kDigest);
  } else if (key_len != 0) {
    std::memcpy(pad, key, key_len);
  }

  // Inner hash: the whole block is masked, including the zero padding, and hashed ahead of the
  // message.
  for (std::uint32_t i = 0; i < kBlock; ++i) pad[i] ^= 0x36;
  Init(&ctx);
  Update(&ctx, pad, kBlock);
  Update(&ctx, in, in_len);
  Final(&ctx);
  // The inner digest has to be moved out now, because the next Init clears ctx.buf.
  std::memcpy(inner, ctx.buf, kDigest);

  // Removes the inner mask and applies the outer one in a single step, so no second copy of the
  // key is needed. A key byte 0x01 was 0x37 for the inner hash; XOR with 0x6A makes it 0x5D, which
  // is 0x01 ^ 0x5C.
  for (std::uint32_t i = 0; i < kBlock; ++i) pad[i] ^= 0x36 ^ 0x5C;
  Init(&ctx);
  Update(&ctx, pad, kBlock);
  Update(&ctx, inner, kDigest);
  Final(&ctx);
  // `out` is written only after key and message have been read completely, so it may overlap
  // either of them.
  std::memcpy(out, ctx.buf, kDigest);

  // All three hold values derived from the key.
  tv_wipe(pad, sizeof(pad));
  tv_wipe(inner, sizeof(inner));
  tv_wipe(&ctx, sizeof(ctx));
}

// Copies the finished buffer to the caller: the digest, then zeros for any length beyond it.
template <typename Ctx>
void CopyOut(const Ctx& ctx, unsigned char* out, std::uint32_t out_len) {
  // A shorter out_len truncates the digest: 20 returns its first 20 bytes. The buffer is longer
  // than the digest, and the final step has zeroed that part, so copying up to the full buffer
  // length still yields only digest and zeros.
  const std::uint32_t bufLen = static_cast<std::uint32_t>(sizeof(ctx.buf));
  const std::uint32_t fromBuf = out_len < bufLen ? out_len : bufLen;
  std::memcpy(out, ctx.buf, fromBuf);
  if (out_len > fromBuf) std::memset(out + fromBuf, 0, out_len - fromBuf);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// SHA-256

void sha256_init(sha256_ctx* ctx) {
  // Must run before the first hash call and again before a context is reused: the final step
  // resets num but leaves the chaining words and the block count as they are.
  std::memset(ctx->buf, 0, sizeof(ctx->buf));
  std::memcpy(ctx->h, IV_256, sizeof(ctx->h));
  ctx->blocks = 0;
  ctx->num = 0;
}

// Pieces may be of any length; the digest depends only on the bytes in sequence, not on how they
// were split.
void sha256_hash(sha256_ctx* ctx, const unsigned char* in, std::size_t len) {
  Sha256Update(Sha256Blocks(DefaultPath()), ctx, in, len);
}

// The result is the first 32 bytes of ctx->buf and has to be fetched before the next init, which
// clears them.
void sha256_final(sha256_ctx* ctx) { Sha256Final(Sha256Blocks(DefaultPath()), ctx); }

// Compresses one 64-byte block directly, past the buffer, but counts it so that a later final
// encodes the right length. Bytes still waiting in the buffer would enter the hash after this
// block, so call it only at a block boundary.
void sha256_comfile(sha256_ctx* ctx, const unsigned char* block) {
  Sha256Blocks(DefaultPath())(ctx->h, block, 1);
  ++ctx->blocks;
}

// Returns 2 for a null `out`, or for a null `in` with a nonzero length; a null `in` with length 0
// gives the digest of the empty message. Exactly out_len bytes are written.
std::uint32_t hash_SHA256(const unsigned char* in, std::uint32_t in_len, unsigned char* out,
                          std::uint32_t out_len) {
  if (out == nullptr || (in == nullptr && in_len != 0)) return 2;
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_hash(&ctx, in, in_len);
  sha256_final(&ctx);
  CopyOut(ctx, out, out_len);
  tv_wipe(&ctx, sizeof(ctx));
  return 0;
}

// Stricter than hash_SHA256: null `in` or `key` gives 2 even when the length is 0. There is no
// output length, so `out` must have room for 32 bytes.
std::uint32_t hmac_SHA256(const unsigned char* in, std::uint32_t in_len, const unsigned char* key,
                          std::uint32_t key_len, unsigned char* out) {
  if (in == nullptr || key == nullptr || out == nullptr) return 2;
  Hmac<sha256_ctx, TV_SHA256_BLOCK_LEN, TV_SHA256_DIGEST_LEN, sha256_init, sha256_hash, sha256_final>(
      in, in_len, key, key_len, out);
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// SHA-512

void sha512_init(sha512_ctx* ctx) {
  // Clears both halves of the block count, since sha512_final builds the message length from the
  // two.
  std::memset(ctx->buf, 0, sizeof(ctx->buf));
  std::memcpy(ctx->h, IV_512, sizeof(ctx->h));
  ctx->blocks_lo = 0;
  ctx->blocks_hi = 0;
  ctx->num = 0;
}

// Buffers like Sha256Update, with 128-byte blocks. With num = 120 and len = 300, 8 bytes complete
// the buffer, two whole blocks are compressed from the input, and 36 bytes are kept.
void sha512_hash(sha512_ctx* ctx, const unsigned char* in, std::size_t len) {
  if (len == 0) return;
  if (ctx->num != 0) {
    std::size_t take = TV_SHA512_BLOCK_LEN - ctx->num;
    if (take > len) take = len;
    std::memcpy(ctx->buf + ctx->num, in, take);
    ctx->num += static_cast<std::uint32_t>(take);
    in += take;
    len -= take;
    if (ctx->num < TV_SHA512_BLOCK_LEN) return;
    Sha512Blocks(ctx->h, ctx->buf, 1);
    Sha512Count(ctx, 1);
    ctx->num = 0;
  }
  const std::size_t whole = len / TV_SHA512_BLOCK_LEN;
  if (whole != 0) {
    Sha512Blocks(ctx->h, in, whole);
    Sha512Count(ctx, whole);
    in += whole * TV_SHA512_BLOCK_LEN;
    len -= whole * TV_SHA512_BLOCK_LEN;
  }
  if (len != 0) {
    std::memcpy(ctx->buf, in, len);
    ctx->num = static_cast<std::uint32_t>(len);
  }
}

void sha512_final(sha512_ctx* ctx) {
  // Bit length = blocks * 1024 + buffered bytes * 8, as a 128-bit number.
  const std::uint64_t bitsLo = (ctx->blocks_lo << 10) + static_cast<std::uint64_t>(ctx->num) * 8u;
  const std::uint64_t carry = bitsLo < (ctx->blocks_lo << 10) ? 1 : 0;
  // The shift by 10 drops the top ten bits of blocks_lo, and the shift right by 54 brings them
  // back into the upper half: for blocks_lo = 2^54, bitsLo gets 0 from the blocks and bitsHi gets
  // 1.
  const std::uint64_t bitsHi = (ctx->blocks_hi << 10) + (ctx->blocks_lo >> 54) + carry;

  std::uint32_t n = ctx->num;
  ctx->buf[n++] = 0x80;
  // The length field takes 16 bytes here, so up to 111 buffered bytes fit in one final block; with
  // 112, n is 113 and a second block is needed.
  if (n > TV_SHA512_BLOCK_LEN - 16) {
    std::memset(ctx->buf + n, 0, TV_SHA512_BLOCK_LEN - n);
    Sha512Blocks(ctx->h, ctx->buf, 1);
    n = 0;
  }
  std::memset(ctx->buf + n, 0, TV_SHA512_BLOCK_LEN - 16 - n);
  // The length is one big-endian 128-bit number, so its upper half comes first.
  tv_store_be64(ctx->buf + TV_SHA512_BLOCK_LEN - 16, bitsHi);
  tv_store_be64(ctx->buf + TV_SHA512_BLOCK_LEN - 8, bitsLo);
  Sha512Blocks(ctx->h, ctx->buf, 1);
  for (int i = 0; i < 8; ++i) tv_store_be64(ctx->buf + 8 * i, ctx->h[i]);
  // Zeros behind the 64 digest bytes, for CopyOut with a larger out_len.
  std::memset(ctx->buf + TV_SHA512_DIGEST_LEN, 0, TV_SHA512_BLOCK_LEN - TV_SHA512_DIGEST_LEN);
  ctx->num = 0;
}

// The SHA-512 counterpart of sha256_comfile, for one 128-byte block; the same rule about an empty
// buffer applies.
void sha512_comfile(sha512_ctx* ctx, const unsigned char* block) {
  Sha512Blocks(ctx->h, block, 1);
  Sha512Count(ctx, 1);
}

// Null and length rules are those of hash_SHA256; a full digest takes an out_len of 64.
std::uint32_t hash_SHA512(const unsigned char* in, std::uint32_t in_len, unsigned char* out,
                          std::uint32_t out_len) {
  if (out == nullptr || (in == nullptr && in_len != 0)) return 2;
  sha512_ctx ctx;
  sha512_init(&ctx);
  sha512_hash(&ctx, in, in_len);
  sha512_final(&ctx);
  CopyOut(ctx, out, out_len);
  tv_wipe(&ctx, sizeof(ctx));
  return 0;
}

// Writes 64 bytes to `out`. As in hmac_SHA256, null pointers give 2 even with zero lengths.
std::uint32_t hmac_SHA512(const unsigned char* in, std::uint32_t in_len, const unsigned char* key,
                          std::uint32_t key_len, unsigned char* out) {
  if (in == nullptr || key == nullptr || out == nullptr) return 2;
  Hmac<sha512_ctx, TV_SHA512_BLOCK_LEN, TV_SHA512_DIGEST_LEN, sha512_init, sha512_hash, sha512_final>(
      in, in_len, key, key_len, out);
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Explicit path selection

namespace sha_u_detail {

// Tells whether a request for this path will be honoured, which sha256_hash_on itself does not
// report when it falls back.
bool sha256_path_available(Sha256Path path) { return path == Sha256Path::kPortable || HasShaNi(); }

Sha256Path sha256_default_path() { return DefaultPath(); }

// Like sha256_hash with the path chosen by the caller. The path is not remembered in the context,
// so it has to be passed again to each call, including sha256_final_on.
void sha256_hash_on(Sha256Path path, sha256_ctx* ctx, const unsigned char* in, std::size_t len) {
  Sha256Update(Sha256Blocks(path), ctx, in, len);
}

// Compresses the one or two padding blocks on the given path and leaves the digest in ctx->buf, as
// sha256_final does.
void sha256_final_on(Sha256Path path, sha256_ctx* ctx) { Sha256Final(Sha256Blocks(path), ctx); }

}  // namespace sha_u_detail

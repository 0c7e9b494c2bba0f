// ARIA block function, key schedule and the ECB/CBC modes with PKCS #7 padding, in constant time.
//
// Nothing here branches on, or indexes memory with, a key, a plaintext or a decrypted byte. The four
// S-boxes are affine maps around the inverse in GF(2^8) (the AES field, x^8 + x^4 + x^3 + x + 1):
//   SB1(x) = A1 inv(x) + 0x63      SB3 = SB1^-1: SB3(y) = inv(A1^-1 y + 0x05)
//   SB2(x) = A2 inv(x) + 0xe2      SB4 = SB2^-1: SB4(y) = inv(A2^-1 y + 0x2c)
// and every path computes them that way instead of looking them up:
//  - the GFNI path (processors with the Galois-field instructions) evaluates them with
//    GF2P8AFFINEINVQB / GF2P8AFFINEQB, which take the matrices below as operands, and applies the
//    diffusion layer as byte shuffles that pick each byte from its own S-box's result; independent
//    blocks (ECB, CBC decryption) go four at a time, or eight, two per 256-bit register, with AVX2;
//  - the AES-NI paths (processors with the AES instructions but no GFNI) take SB1 and SB3 from
//    AESENCLAST / AESDECLAST, which are the AES S-box and its inverse, and SB2 and SB4 from them with an
//    affine map after or before, as nibble-table shuffles; the diffusion layer is the same seven
//    shuffles. One block per 128-bit register, or two per 256-bit register with VAES;
//  - the portable path computes the inverse in a tower field GF((2^4)^2), sixteen 4-bit lanes per 64-bit
//    word, and the affine maps (each byte its own, by position) as masked column sums.
//    It is much slower, but it is plain integer arithmetic on whole words with no table and no
//    data-dependent branch, which is easy to check (tests/ct runs it under valgrind).
// The path is chosen once, from what tv_cpu_caps() grants (CPUID, less what TVCF_CPU_CAP removes), in
// the order GFNI+AVX2, GFNI, VAES, AES-NI, portable (measured: docs/performance.md); all give
// identical results and identical round keys.
//
// The diffusion layer A of the portable path factors as L . P . L . M where M maps each word's bytes
// (a, b, c, d) to (b^c^d, a^c^d, a^b^d, a^b^c), L mixes whole words and P permutes bytes inside three
// of the words.
//
// This unit holds the key schedule, the modes and the choice of path; the paths are in aria_portable.cpp,
// aria_gfni.cpp and aria_aesni.cpp.
#include "aria_u.h"

#include <string.h>

#include "aria_u_internal.h"
#include "ctr_drbg_u.h"
#include "tv_cpu.h"
#include "tv_util.h"

using aria_u_detail::AriaPath;
using namespace aria_impl;

namespace {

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

// ---------------------------------------------------------------------------------------------------
// Path selection

bool Available(AriaPath path) {
  switch (path) {
    case AriaPath::kPortable:
      return true;
#ifdef TV_ARIA_X86
    case AriaPath::kGfni:
      return tv_cpu_has(TV_CPU_GFNI);
    case AriaPath::kAesni:
      return tv_cpu_has(TV_CPU_AESNI);
    case AriaPath::kVaes:
      return tv_cpu_has(TV_CPU_AESNI | TV_CPU_VAES);
    case AriaPath::kGfniWide:
      return tv_cpu_has(TV_CPU_GFNI | TV_CPU_AVX2);
#else
    default:
      break;
#endif
  }
  return false;
}

// Never hands out code the processor cannot run, even when asked for it.
const AriaImpl& ImplFor(AriaPath path) {
  if (!Available(path)) return kPortableImpl;
  switch (path) {
#ifdef TV_ARIA_X86
    case AriaPath::kGfni:
      return kGfniImpl;
    case AriaPath::kAesni:
      return kAesniImpl;
    case AriaPath::kVaes:
      return kVaesImpl;
    case AriaPath::kGfniWide:
      return kGfniWideImpl;
#endif
    default:
      return kPortableImpl;
  }
}

void Xor16(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) dst[i] = uint8_t(a[i] ^ b[i]);
}

}  // namespace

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

bool aria_path_available(AriaPath path) { return Available(path); }

AriaPath aria_default_path() {
  static const AriaPath kFastestFirst[] = {AriaPath::kGfniWide, AriaPath::kGfni, AriaPath::kVaes, AriaPath::kAesni};
  for (AriaPath path : kFastestFirst) {
    if (Available(path)) return path;
  }
  return AriaPath::kPortable;
}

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

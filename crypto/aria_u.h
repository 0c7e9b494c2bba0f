// ARIA block cipher (128-bit block; 128-, 192- and 256-bit keys) with ECB and CBC modes and PKCS #7
// block padding.
#pragma once

#include <stdint.h>

#include "tv_cu_defs.h"

#define ARIA_BLOCK_BYTES 16u
#define ARIA_MAX_ROUNDS 16u

enum { ARIA_DIR_ENCRYPT = 0, ARIA_DIR_DECRYPT = 1 };

// The round keys of one key in one direction. Words are in the processor's byte order, as the block
// function loads the state.
struct ARIA_ROUND_KEYS {
  uint32_t rk[ARIA_MAX_ROUNDS + 1][4];
};

// Builds the round keys of the first key_len bytes of key->key for direction ARIA_DIR_ENCRYPT or
// ARIA_DIR_DECRYPT. Returns the number of rounds (12, 14 or 16), or 0 when key_len is not 16, 24 or 32
// (nothing written).
uint32_t key_schedule(const _tag_sk_key_buffer* key, ARIA_ROUND_KEYS* schedule, int direction);

// Transforms one 16-byte block in place: encrypts with an encryption schedule, decrypts with a
// decryption schedule. Constant-time, like the key schedule.
void DoCryption(const ARIA_ROUND_KEYS* schedule, uint32_t rounds, uint8_t block[16]);

// The diffusion layer A (an involution) from in to out; in and out may be the same.
void DL(const uint8_t in[16], uint8_t out[16]);

// out ^= in rotated right by bits (0..127) as a big-endian 128-bit number.
void RotXOR(const uint8_t in[16], uint32_t bits, uint8_t out[16]);

// Pads in (PKCS #7, 1 to 16 bytes) and encrypts it into out. *out_len holds the capacity of out on entry
// and the length written on return. Results: 0; 2 for a null key, in or out; 3 for a key_len other than
// 16, 24 or 32, or a capacity below the padded length (then *out_len is set to that length); 4353 for a
// mode other than ECB or CBC (out then holds the padded plaintext).
uint32_t Encrypt(const _tag_sk_key_buffer* key, ARIA_OP_MODE mode, const uint8_t* in, uint32_t in_len,
                 uint8_t* out, uint32_t* out_len);

// Decrypts in and removes its padding. *out_len holds the capacity of out on entry (at least in_len) and
// the plaintext length on return. Results: 0; 2 for a null key, in or out; 3 for a bad key_len or a
// capacity below in_len (nothing written); 4354 for a length of 0 or not a multiple of 16 (nothing
// written), an unsupported mode (out holds a copy of the ciphertext) or a last decrypted byte of 0 or
// above 16 (the whole capacity of out is cleared). Only the last padding byte is examined, and no
// branch or memory address depends on it: only the result and *out_len tell whether it was accepted.
uint32_t Decrypt(const _tag_sk_key_buffer* key, ARIA_OP_MODE mode, const uint8_t* in, uint32_t in_len,
                 uint8_t* out, uint32_t* out_len);

// Fills *key with a fresh random key of size bytes (16, 24 or 32) from the random bit generator; iv is
// left zero. Results: 0; 2 for a null record; 4352 for another size (the record is left cleared) or when
// the generator refuses the request; 1 or 4608 from the generator unchanged.
uint32_t KeyGen(uint32_t size, _tag_sk_key_buffer* key);

// Choice of the implementation. The functions above use the fastest path the processor offers, detected
// once at run time: GFNI with AVX2 (two blocks per 256-bit register where blocks are independent), else
// GFNI on 128-bit registers, else AES-NI with VAES (two blocks per 256-bit register), else AES-NI on 128-bit
// registers, else the portable one. The environment variable TVCF_CPU_CAP can remove capabilities, and
// so paths (tv_cpu.h). Every path is constant-time and gives identical results. The explicit forms below
// let tests and benchmarks run each path on its own; an unavailable path falls back to the portable one.
namespace aria_u_detail {

enum class AriaPath { kPortable, kGfni, kAesni, kVaes, kGfniWide };

bool aria_path_available(AriaPath path);
AriaPath aria_default_path();
uint32_t key_schedule_on(AriaPath path, const _tag_sk_key_buffer* key, ARIA_ROUND_KEYS* schedule, int direction);
void DoCryption_on(AriaPath path, const ARIA_ROUND_KEYS* schedule, uint32_t rounds, uint8_t block[16]);
uint32_t Encrypt_on(AriaPath path, const _tag_sk_key_buffer* key, ARIA_OP_MODE mode, const uint8_t* in,
                    uint32_t in_len, uint8_t* out, uint32_t* out_len);
uint32_t Decrypt_on(AriaPath path, const _tag_sk_key_buffer* key, ARIA_OP_MODE mode, const uint8_t* in,
                    uint32_t in_len, uint8_t* out, uint32_t* out_len);
// The substitution layer (1 or 2) alone on one block.
void SubstituteBlock_on(AriaPath path, int layer, const uint8_t in[16], uint8_t out[16]);

}  // namespace aria_u_detail

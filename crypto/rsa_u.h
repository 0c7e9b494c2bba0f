// RSA-2048 with the public exponent 65537: key-pair generation with a pair-wise test, RSAES-OAEP and
// RSASSA-PSS (PKCS #1 v2.1) over SHA-256 with MGF1-SHA-256, CRT private operations with blinding.
//
// Results: 0 success, 1 memory, 2 null argument, 3 length (also for key records whose bits is not
// 2048), 5632 pair-wise test failed five times, 5633 OAEP message too long, 5634 OAEP decoding failed,
// 5889 signature rejected, all ones prime search exhausted, or the random generator's code.
// Key records and buffers belong to the caller; nothing is kept after a call.
#pragma once

#include <cstdint>

#include "arith_u.h"
#include "tv_rsa_key.h"

// The fixed 32-byte OAEP seed and PSS salt of test mode.
extern const uint8_t RSA_TEST_RANDOM[32];

// A key record mapped onto working numbers: n as 64 words, the prime-sized fields as 32 words.
struct RSA_PUBLIC_NUMS {
  uint32_t n_words[BSA_WORDS];
  BSA n;
};
struct RSA_PRIVATE_NUMS {
  uint32_t words[6][BSA_WORDS];
  BSA n, p, q, dp, dq, qinv;
};

// 3 unless bits is 2048. The caller wipes the private numbers after use.
uint32_t RSA_Public_Key_Map(const _RSA_PUBLIC_KEY* key, RSA_PUBLIC_NUMS* nums);
uint32_t RSA_Private_Key_Map(const _RSA_PRIVATE_KEY* key, RSA_PRIVATE_NUMS* nums);

uint32_t RSA_Key_Gen(uint32_t bits, _RSA_PRIVATE_KEY* priv, _RSA_PUBLIC_KEY* pub);

// out_len: capacity in, length out. test != 0 uses RSA_TEST_RANDOM as the seed. A null label is the
// empty label.
uint32_t RSA_OAEP_encrypt(const _RSA_PUBLIC_KEY* pub, const uint8_t* msg, uint32_t msg_len, const uint8_t* label,
                          uint32_t label_len, uint8_t* out, uint32_t* out_len, int test);
// Changes out and *out_len only on success. The padding check, the copy of the message and the
// result take the same time whatever the decrypted block holds.
uint32_t RSA_OAEP_decrypt(const _RSA_PRIVATE_KEY* priv, const uint8_t* in, uint32_t in_len, const uint8_t* label,
                          uint32_t label_len, uint8_t* out, uint32_t* out_len);
// sig_len: capacity in, 256 out (also when the capacity was too small, with result 3).
uint32_t sign_RSASSA(const uint8_t* msg, uint32_t msg_len, uint8_t* sig, uint32_t* sig_len,
                     const _RSA_PRIVATE_KEY* priv, int test);
uint32_t verify_RSASSA(const uint8_t* msg, uint32_t msg_len, const uint8_t* sig, uint32_t sig_len,
                       const _RSA_PUBLIC_KEY* pub);

// EME-OAEP on a k-byte encoded message em; seed is 32 bytes. Decoding is constant-time and answers
// only 0 (message at *msg_off, *msg_len bytes of em) or 5634.
uint32_t RSA_EME_OAEP_encoding(const uint8_t* msg, uint32_t msg_len, const uint8_t* label, uint32_t label_len,
                               const uint8_t* seed, uint8_t* em, uint32_t k);
uint32_t RSA_EME_OAEP_decoding(uint8_t* em, uint32_t k, const uint8_t* label, uint32_t label_len,
                               uint32_t* msg_off, uint32_t* msg_len);
// EMSA-PSS with emBits = 8 * em_len - 1 and a 32-byte salt; decoding answers 0 or 5889.
uint32_t EMSA_PSS_Encode(const uint8_t* msg, uint32_t msg_len, const uint8_t* salt, uint8_t* em, uint32_t em_len);
uint32_t EMSA_PSS_Decode(const uint8_t* msg, uint32_t msg_len, const uint8_t* em, uint32_t em_len);

// MGF1 with SHA-256: 0, 1 (memory) or 2 (null).
uint32_t RSA_PKCS1_V2_1_MGF(const uint8_t* seed, uint32_t seed_len, uint8_t* mask, uint32_t mask_len);

// r = x^65537 mod n; x may be larger than n.
uint32_t RSA_public_exponent(const BSA* n, const BSA* x, BSA* r);
// r = c^d mod n by the Chinese remainder theorem (Garner), c below n, in time independent of the key
// and of c (r keeps the modulus's length, untrimmed).
uint32_t RSA_CRT_private_exponent(const RSA_PRIVATE_NUMS* priv, const BSA* c, BSA* r);

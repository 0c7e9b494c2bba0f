// The module's random bit generator: one process-wide CTR_DRBG (NIST SP 800-90A) with ARIA-128 and the
// derivation function, seeded from the module's noise source, with a continuous test on its output.
// All state is process-wide and unguarded: callers serialise their calls.
#pragma once

#include <stdint.h>

#include "aria_u.h"
#include "tv_cu_defs.h"

#define BLOCK_OUTLEN_BYTES 16u
#define CTR_DRBG_KEY_BYTES 16u
#define CTR_DRBG_SEED_BYTES 32u
#define CTR_DRBG_RESEED_INTERVAL 100000u
#define CTR_DRBG_ROUNDS 12u  // ARIA-128

// A cipher context: the key and its encryption round keys.
struct CTR_DRBG_CIPHER_CTX {
  _tag_sk_key_buffer key;
  ARIA_ROUND_KEYS schedule;
};

struct CTR_DRBG_STATE {
  uint32_t reseed_counter;
  CTR_DRBG_CIPHER_CTX cipher;
  uint8_t V[BLOCK_OUTLEN_BYTES];  // a 128-bit big-endian counter
};

// Random bytes from the process-wide generator. Results: 0; 2 when out is null; 3 when len is 0 or
// 2^31 or more; 1 when memory runs out (out not written); 4608 when the output repeats the previous
// request's (out not written, the previous output kept).
uint32_t TvGetRamdom(uint8_t* out, uint32_t len);

// Instantiates the process-wide generator from 64 bytes of fresh noise and draws (and discards) its
// first 32 bytes, which become the reference of the continuous test. Returns 0.
uint32_t TvRBGInitialize();
// The same, with the noise of a gathering started earlier (StartNoise; null gathers now). Takes the
// gathering over.
struct TvNoiseGathering;
uint32_t TvRBGInitializeWith(TvNoiseGathering* started);

// Clears the generator, its cipher contexts and derivation constants, and frees the copy of the
// previous output. Returns 0. The generator keeps serving from its all-zero state afterwards.
uint32_t TvRBGFinalize();

// Builds the zero-key and derivation-function cipher contexts and the encrypted chain starts.
void ctr_initialize();

// The mechanisms on an explicit state. Optional strings may be null (or of length 0). Results: 0; 2 for
// a null state or seed input; 1 from generate for a length of 0 or at least 2^31.
uint32_t ctr_drbg_instantiate(CTR_DRBG_STATE* state, const uint8_t* entropy, uint32_t entropy_len,
                              const uint8_t* nonce, uint32_t nonce_len, const uint8_t* personalisation,
                              uint32_t personalisation_len);
uint32_t ctr_drbg_reseed(CTR_DRBG_STATE* state, const uint8_t* entropy, uint32_t entropy_len,
                         const uint8_t* additional, uint32_t additional_len);
uint32_t ctr_drbg_generate(CTR_DRBG_STATE* state, uint8_t* out, uint32_t len, const uint8_t* additional,
                           uint32_t additional_len);
// Increments V and writes its encryption under the current key.
void ctr_drbg_generate_block(CTR_DRBG_STATE* state, uint8_t block[BLOCK_OUTLEN_BYTES]);
// The update function with 32 bytes of provided data.
void ctr_drbg_update(CTR_DRBG_STATE* state, const uint8_t provided[CTR_DRBG_SEED_BYTES]);
// The derivation function over the concatenation of count strings; writes 32 bytes.
void ctr_drbg_block_cipher_df(const uint8_t* const* inputs, const uint32_t* lengths, uint32_t count,
                              uint8_t out[CTR_DRBG_SEED_BYTES]);

// The known-answer sequence on the process-wide generator: derivation constants built, instantiate with
// entropy, nonce and personalisation string, generate out_len bytes into out, reseed with the reseed
// entropy (no additional input), generate out_len bytes into out again. Returns 0 or the first failure.
uint32_t ctr_drbg_test(const uint8_t* entropy, uint32_t entropy_len, const uint8_t* nonce,
                       uint32_t nonce_len, const uint8_t* personalisation, uint32_t personalisation_len,
                       const uint8_t* reseed_entropy, uint32_t reseed_entropy_len, uint8_t* out,
                       uint32_t out_len);

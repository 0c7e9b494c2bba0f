// CTR_DRBG (NIST SP 800-90A, 10.2 with the derivation function of 10.3.2) over ARIA-128: 16-byte key,
// 16-byte block, 32-byte seed, the whole V as the counter, no prediction resistance, reseeded from the
// noise source after 100,000 requests.
#include "ctr_drbg_u.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include "ctr_drbg_u_internal.h"
#include "noise_mac.h"
#include "tv_util.h"

namespace {

// Process-wide state; zero when the library loads.
CTR_DRBG_STATE drbg;
CTR_DRBG_CIPHER_CTX cipher_zero_ctx;
CTR_DRBG_CIPHER_CTX cipher_df_ctx;
uint8_t cipher_df_encrypted_iv[2][BLOCK_OUTLEN_BYTES];
uint8_t* preRand = nullptr;
uint32_t s_preRand = 0;

const uint8_t ctr_drgb_generate_null_input[CTR_DRBG_SEED_BYTES] = {0};
const uint8_t endmark[BLOCK_OUTLEN_BYTES] = {0x80};

void BuildCipher(CTR_DRBG_CIPHER_CTX* ctx, const uint8_t key[CTR_DRBG_KEY_BYTES]) {
  ctx->key.key_len = CTR_DRBG_KEY_BYTES;
  memcpy(ctx->key.key, key, CTR_DRBG_KEY_BYTES);
  key_schedule(&ctx->key, &ctx->schedule, ARIA_DIR_ENCRYPT);
}

inline void EncryptBlock(const CTR_DRBG_CIPHER_CTX* ctx, uint8_t block[BLOCK_OUTLEN_BYTES]) {
  DoCryption(&ctx->schedule, CTR_DRBG_ROUNDS, block);
}

// Adds one to the big-endian counter. The carry runs through every byte, so neither the time nor
// the memory touched depends on the counter's secret value.
void IncrementV(uint8_t v[BLOCK_OUTLEN_BYTES]) {
  uint32_t carry = 1;
  for (int i = BLOCK_OUTLEN_BYTES - 1; i >= 0; --i) {
    carry += v[i];
    v[i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
}

// The two BCC chains of the derivation function, fed through one partial-block buffer.
struct BccState {
  uint8_t chain[2][BLOCK_OUTLEN_BYTES];
  uint8_t partial[BLOCK_OUTLEN_BYTES];
  uint32_t index;  // bytes in partial; always below BLOCK_OUTLEN_BYTES between calls
};

// Chains one whole block into both chains.
void ctr_drbg_bcc_update(BccState* bcc, const uint8_t block[BLOCK_OUTLEN_BYTES]) {
  for (int c = 0; c < 2; ++c) {
    for (uint32_t i = 0; i < BLOCK_OUTLEN_BYTES; ++i) bcc->chain[c][i] ^= block[i];
    EncryptBlock(&cipher_df_ctx, bcc->chain[c]);
  }
}

void ctr_drbg_df_bcc_update(BccState* bcc, const uint8_t* input, uint32_t len) {
  const uint32_t index = bcc->index;
  assert(index < BLOCK_OUTLEN_BYTES);
  (void)index;
  if (bcc->index > 0) {
    const uint32_t take = len < BLOCK_OUTLEN_BYTES - bcc->index ? len : BLOCK_OUTLEN_BYTES - bcc->index;
    memcpy(bcc->partial + bcc->index, input, take);
    bcc->index += take;
    input += take;
    len -= take;
    if (bcc->index < BLOCK_OUTLEN_BYTES) return;
    ctr_drbg_bcc_update(bcc, bcc->partial);
    bcc->index = 0;
  }
  while (len >= BLOCK_OUTLEN_BYTES) {
    ctr_drbg_bcc_update(bcc, input);
    input += BLOCK_OUTLEN_BYTES;
    len -= BLOCK_OUTLEN_BYTES;
  }
  if (len > 0) {
    const uint32_t input_string_length = len;
    assert(input_string_length < BLOCK_OUTLEN_BYTES);
    (void)input_string_length;
    memcpy(bcc->partial, input, len);
    bcc->index = len;
  }
}

// Appends the end mark and the zero bytes up to the next block boundary.
void ctr_drbg_df_bcc_final(BccState* bcc) {
  ctr_drbg_df_bcc_update(bcc, endmark, 1);
  if (bcc->index > 0) ctr_drbg_df_bcc_update(bcc, endmark + 1, BLOCK_OUTLEN_BYTES - bcc->index);
}

void FreePrevious() {
  if (preRand != nullptr) {
    tv_wipe(preRand, s_preRand);
    free(preRand);
  }
  preRand = nullptr;
  s_preRand = 0;
}

}  // namespace

void ctr_initialize() {
  const uint8_t zero_key[CTR_DRBG_KEY_BYTES] = {0};
  uint8_t df_key[CTR_DRBG_KEY_BYTES];
  for (uint32_t i = 0; i < CTR_DRBG_KEY_BYTES; ++i) df_key[i] = uint8_t(i);
  BuildCipher(&cipher_zero_ctx, zero_key);
  BuildCipher(&cipher_df_ctx, df_key);
  for (uint32_t c = 0; c < 2; ++c) {
    memset(cipher_df_encrypted_iv[c], 0, BLOCK_OUTLEN_BYTES);
    tv_store_be32(cipher_df_encrypted_iv[c], c);
    EncryptBlock(&cipher_df_ctx, cipher_df_encrypted_iv[c]);
  }
}

void ctr_drbg_block_cipher_df(const uint8_t* const* inputs, const uint32_t* lengths, uint32_t count,
                              uint8_t out[CTR_DRBG_SEED_BYTES]) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += lengths[i];
  uint8_t header[8];
  tv_store_be32(header, total);
  tv_store_be32(header + 4, CTR_DRBG_SEED_BYTES);

  BccState bcc;
  memcpy(bcc.chain, cipher_df_encrypted_iv, sizeof bcc.chain);
  bcc.index = 0;
  ctr_drbg_df_bcc_update(&bcc, header, sizeof header);
  for (uint32_t i = 0; i < count; ++i) {
    if (inputs[i] != nullptr && lengths[i] > 0) ctr_drbg_df_bcc_update(&bcc, inputs[i], lengths[i]);
  }
  ctr_drbg_df_bcc_final(&bcc);

  // K = first chain, X = second; the output is E_K(X) followed by E_K(E_K(X)).
  CTR_DRBG_CIPHER_CTX k;
  BuildCipher(&k, bcc.chain[0]);
  uint8_t x[BLOCK_OUTLEN_BYTES];
  memcpy(x, bcc.chain[1], sizeof x);
  EncryptBlock(&k, x);
  memcpy(out, x, BLOCK_OUTLEN_BYTES);
  EncryptBlock(&k, x);
  memcpy(out + BLOCK_OUTLEN_BYTES, x, BLOCK_OUTLEN_BYTES);
  tv_wipe(&k, sizeof k);
  tv_wipe(x, sizeof x);
  tv_wipe(&bcc, sizeof bcc);
}

void ctr_drbg_generate_block(CTR_DRBG_STATE* state, uint8_t block[BLOCK_OUTLEN_BYTES]) {
  IncrementV(state->V);
  memcpy(block, state->V, BLOCK_OUTLEN_BYTES);
  EncryptBlock(&state->cipher, block);
}

void ctr_drbg_update(CTR_DRBG_STATE* state, const uint8_t provided[CTR_DRBG_SEED_BYTES]) {
  uint8_t temp[CTR_DRBG_SEED_BYTES];
  ctr_drbg_generate_block(state, temp);
  ctr_drbg_generate_block(state, temp + BLOCK_OUTLEN_BYTES);
  for (uint32_t i = 0; i < CTR_DRBG_SEED_BYTES; ++i) temp[i] ^= provided[i];
  BuildCipher(&state->cipher, temp);
  memcpy(state->V, temp + CTR_DRBG_KEY_BYTES, BLOCK_OUTLEN_BYTES);
  tv_wipe(temp, sizeof temp);
}

uint32_t ctr_drbg_instantiate(CTR_DRBG_STATE* state, const uint8_t* entropy, uint32_t entropy_len,
                              const uint8_t* nonce, uint32_t nonce_len, const uint8_t* personalisation,
                              uint32_t personalisation_len) {
  if (state == nullptr || entropy == nullptr) return TV_ERR_NULL_ARG;
  const uint8_t* inputs[3] = {entropy, nonce, personalisation};
  const uint32_t lengths[3] = {entropy_len, nonce != nullptr ? nonce_len : 0,
                               personalisation != nullptr ? personalisation_len : 0};
  uint8_t seed[CTR_DRBG_SEED_BYTES];
  ctr_drbg_block_cipher_df(inputs, lengths, 3, seed);
  state->cipher = cipher_zero_ctx;
  memset(state->V, 0, sizeof state->V);
  ctr_drbg_update(state, seed);
  state->reseed_counter = 1;
  tv_wipe(seed, sizeof seed);
  return TV_OK;
}

uint32_t ctr_drbg_reseed(CTR_DRBG_STATE* state, const uint8_t* entropy, uint32_t entropy_len,
                         const uint8_t* additional, uint32_t additional_len) {
  if (state == nullptr || entropy == nullptr) return TV_ERR_NULL_ARG;
  const uint8_t* inputs[2] = {entropy, additional};
  const uint32_t lengths[2] = {entropy_len, additional != nullptr ? additional_len : 0};
  uint8_t seed[CTR_DRBG_SEED_BYTES];
  ctr_drbg_block_cipher_df(inputs, lengths, 2, seed);
  ctr_drbg_update(state, seed);
  state->reseed_counter = 1;
  tv_wipe(seed, sizeof seed);
  return TV_OK;
}

uint32_t ctr_drbg_generate(CTR_DRBG_STATE* state, uint8_t* out, uint32_t len, const uint8_t* additional,
                           uint32_t additional_len) {
  if (state == nullptr || out == nullptr) return TV_ERR_NULL_ARG;
  if (len == 0 || int32_t(len) < 0) return TV_ERR_MEMORY;

  if (state->reseed_counter >= CTR_DRBG_RESEED_INTERVAL) {
    uint8_t noise[NOISE_POOL_BYTES] = {0};
    GetNoise(noise, sizeof noise);
    ctr_drbg_reseed(state, noise, sizeof noise, nullptr, 0);
    tv_wipe(noise, sizeof noise);
  }

  uint8_t provided[CTR_DRBG_SEED_BYTES];
  if (additional != nullptr && additional_len > 0) {
    const uint8_t* inputs[1] = {additional};
    const uint32_t lengths[1] = {additional_len};
    ctr_drbg_block_cipher_df(inputs, lengths, 1, provided);
    ctr_drbg_update(state, provided);
  } else {
    memcpy(provided, ctr_drgb_generate_null_input, sizeof provided);
  }

  uint32_t done = 0;
  for (; len - done >= BLOCK_OUTLEN_BYTES; done += BLOCK_OUTLEN_BYTES) {
    ctr_drbg_generate_block(state, out + done);
  }
  if (done < len) {
    uint8_t last[BLOCK_OUTLEN_BYTES];
    ctr_drbg_generate_block(state, last);
    memcpy(out + done, last, len - done);
    tv_wipe(last, sizeof last);
  }

  ctr_drbg_update(state, provided);
  state->reseed_counter++;
  tv_wipe(provided, sizeof provided);
  return TV_OK;
}

uint32_t TvGetRamdom(uint8_t* out, uint32_t len) {
  if (out == nullptr) return TV_ERR_NULL_ARG;
  // The generator takes lengths as signed 32-bit numbers; 2^31 and more would not be filled.
  if (len == 0 || len >= 0x80000000u) return TV_ERR_LENGTH;

  uint8_t* work = static_cast<uint8_t*>(malloc(len));
  if (work == nullptr) return TV_ERR_MEMORY;
  ctr_drbg_generate(&drbg, work, len, nullptr, 0);

  // Continuous test against the previous request's output.
  if (preRand != nullptr) {
    const uint32_t n = len < s_preRand ? len : s_preRand;
    if (tv_ct_equal(work, preRand, n)) {
      tv_wipe(work, len);
      free(work);
      return TV_ERR_RNG_REPEAT;
    }
    FreePrevious();
  }
  preRand = static_cast<uint8_t*>(malloc(len));
  if (preRand == nullptr) {
    tv_wipe(work, len);
    free(work);
    return TV_ERR_MEMORY;
  }
  memcpy(preRand, work, len);
  s_preRand = len;
  memcpy(out, work, len);
  tv_wipe(work, len);
  free(work);
  return TV_OK;
}

uint32_t TvRBGInitialize() {
  uint8_t noise[NOISE_POOL_BYTES] = {0};
  GetNoise(noise, sizeof noise);
  ctr_initialize();
  ctr_drbg_instantiate(&drbg, noise, sizeof noise, nullptr, 0, nullptr, 0);
  tv_wipe(noise, sizeof noise);
  uint8_t first[32];
  TvGetRamdom(first, sizeof first);
  tv_wipe(first, sizeof first);
  return TV_OK;
}

uint32_t TvRBGFinalize() {
  tv_wipe(&cipher_df_ctx, sizeof cipher_df_ctx);
  tv_wipe(&cipher_zero_ctx, sizeof cipher_zero_ctx);
  tv_wipe(cipher_df_encrypted_iv, sizeof cipher_df_encrypted_iv);
  tv_wipe(&drbg, sizeof drbg);
  FreePrevious();
  return TV_OK;
}

uint32_t ctr_drbg_test(const uint8_t* entropy, uint32_t entropy_len, const uint8_t* nonce,
                       uint32_t nonce_len, const uint8_t* personalisation, uint32_t personalisation_len,
                       const uint8_t* reseed_entropy, uint32_t reseed_entropy_len, uint8_t* out,
                       uint32_t out_len) {
  ctr_initialize();
  uint32_t rc = ctr_drbg_instantiate(&drbg, entropy, entropy_len, nonce, nonce_len, personalisation,
                                     personalisation_len);
  if (rc == TV_OK) rc = ctr_drbg_generate(&drbg, out, out_len, nullptr, 0);
  if (rc == TV_OK) rc = ctr_drbg_reseed(&drbg, reseed_entropy, reseed_entropy_len, nullptr, 0);
  if (rc == TV_OK) rc = ctr_drbg_generate(&drbg, out, out_len, nullptr, 0);
  return rc;
}

CTR_DRBG_STATE* ctr_drbg_global_state() { return &drbg; }
uint32_t ctr_drbg_previous_output_len() { return s_preRand; }

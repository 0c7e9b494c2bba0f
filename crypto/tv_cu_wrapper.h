// The per-handle state of the crypto module: the wrapper that TvInit creates and TvDestroy frees. It
// keeps the module state, runs the known-answer tests and forwards the services to the algorithm units.
// Internal to the module; callers only ever see masked handles.
#pragma once

#include <stdint.h>

#include "tv_cu_defs.h"

#define TV_CU_SIGNATURE_BYTES 40u
#define TV_CU_TRAILER_BYTES 572u

class CTvCuWap {
 public:
  // Writes the signature text and sets TV_STATE_INIT.
  CTvCuWap();
  // Clears the signature, so a stale handle no longer passes the check.
  ~CTvCuWap();
  CTvCuWap(const CTvCuWap&) = delete;
  CTvCuWap& operator=(const CTvCuWap&) = delete;

  // Allocates a wrapper and records it as live; null when memory (or the table of live wrappers) runs
  // out. Destroy runs DestroyCrypt, forgets the wrapper, destroys and frees it.
  static CTvCuWap* Create();
  static void Destroy(CTvCuWap* wrapper);

  // Handles are wrapper addresses masked with a fixed 64-bit value; the mask is its own inverse.
  static void* Mask(const void* address);
  static void* Unmask(const void* handle);
  // True when address is a wrapper that Create issued and Destroy has not finished and its 40 bytes
  // hold the module's signature text. Only live wrappers are read, so any value is safe to pass.
  static bool HasSignature(const void* address);

  TV_CRYPTO_STATE GetCurrentState() const { return state; }
  // The refusal of a service outside TV_STATE_READY: 4 before the self-tests passed, 82 otherwise.
  uint32_t SetRetByCurState() const;
  // DoKAT, then (only after it passed) instantiates the random bit generator from fresh noise.
  uint32_t InitializeCrypt();
  // The known-answer tests in their fixed order with the state changes around them.
  uint32_t DoKAT();
  // Wipes the random bit generator; TV_STATE_END.
  uint32_t DestroyCrypt();
  // The guarded state transition (not used by the module's own operations).
  uint32_t TvSetState(TV_CRYPTO_STATE next);

  // Services. Results of the algorithm units are returned unchanged; the critical ones (memory,
  // repeated generator output, failed pair-wise test) also move the wrapper into TV_STATE_ERROR.
  uint32_t GenRandom(uint32_t len, uint8_t* out);
  uint32_t KeyGenSymm(ARIA_KEY_SIZE size, _tag_sk_key_buffer* key);
  uint32_t EncSymm(_tag_sk_key_buffer* key, ARIA_OP_MODE mode, const uint8_t* in, uint32_t in_len, uint8_t* out,
                   uint32_t* out_len);
  uint32_t DecSymm(_tag_sk_key_buffer* key, ARIA_OP_MODE mode, const uint8_t* in, uint32_t in_len, uint8_t* out,
                   uint32_t* out_len);
  uint32_t HashSHA(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len, SHA_MD_TYPE type);
  uint32_t HashMAC(const uint8_t* in, uint32_t in_len, const uint8_t* key, uint32_t key_len, uint8_t* out,
                   uint32_t* out_len, SHA_MD_TYPE type);
  uint32_t KeyGenAsymm(_RSA_PUBLIC_KEY* pub, _RSA_PRIVATE_KEY* priv, RSA_KEY_SIZE size);
  uint32_t TvEncPK(_RSA_PUBLIC_KEY* pub, const uint8_t* msg, uint32_t msg_len, const uint8_t* label,
                   uint32_t label_len, uint8_t* out, uint32_t* out_len);
  uint32_t TvDecPK(_RSA_PRIVATE_KEY* priv, const uint8_t* in, uint32_t in_len, const uint8_t* label,
                   uint32_t label_len, uint8_t* out, uint32_t* out_len);
  uint32_t TvSignPK(const uint8_t* msg, uint32_t msg_len, uint8_t* sig, uint32_t* sig_len, _RSA_PRIVATE_KEY* priv);
  uint32_t TvVerifyPK(const uint8_t* msg, uint32_t msg_len, const uint8_t* sig, uint32_t sig_len,
                      _RSA_PUBLIC_KEY* pub);

  // The known-answer tests: 0 or the test's failure code.
  static uint32_t Kat_SHA();
  static uint32_t Kat_RSA_PSS();
  static uint32_t Kat_ARIA();
  static uint32_t Kat_HMAC();
  static uint32_t Kat_CTR_DRBG();
  static uint32_t Kat_RSAES();
  static uint32_t Entropy_Health_Test();

  // Checks the module's own file against the signature trailer at its end: 0, or 6144 on any failure.
  static uint32_t verify_Integrty();

  uint8_t signature[TV_CU_SIGNATURE_BYTES];
  TV_CRYPTO_STATE state;
};

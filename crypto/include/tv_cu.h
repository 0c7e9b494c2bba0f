// The crypto module's programming interface. The module exports one function, getCTv_cu, which returns
// its one CTv_cu object; every service is reached through that object's table of virtual functions.
// The module and its callers are built separately and callers invoke the operations by their position
// in that table, so the order of the declarations below is part of the interface: do not reorder,
// insert or remove any of them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tv_cu_defs.h"

class CTv_cu {
 public:
  // Slots 0 and 1: the complete-object and the deleting destructor. The module's object is never
  // deleted; the destructor does nothing.
  virtual ~CTv_cu();

  virtual uint32_t TvInit(void** handle);
  virtual void TvDestroy(void* handle);
  virtual uint32_t TvSelfTest(void* handle);
  virtual uint32_t TvGetState(void* handle, TV_CRYPTO_STATE* state);
  virtual uint32_t TvRandom(void* handle, unsigned char* out, unsigned len);
  virtual uint32_t TvSKGen(void* handle, _tag_sk_key_buffer* key, ARIA_KEY_SIZE size);
  virtual uint32_t TvEncSymk(void* handle, _tag_sk_key_buffer* key, ARIA_OP_MODE mode, const unsigned char* in,
                             unsigned in_len, unsigned char* out, unsigned* out_len);
  virtual uint32_t TvDecSymk(void* handle, _tag_sk_key_buffer* key, ARIA_OP_MODE mode, const unsigned char* in,
                             unsigned in_len, unsigned char* out, unsigned* out_len);
  virtual uint32_t TvHash(void* handle, SHA_MD_TYPE type, const unsigned char* in, unsigned in_len,
                          unsigned char* out, unsigned* out_len);
  virtual uint32_t TvHMAC(void* handle, SHA_MD_TYPE type, const unsigned char* key, unsigned key_len,
                          const unsigned char* in, unsigned in_len, unsigned char* out, unsigned* out_len);
  virtual uint32_t TvPKGen(void* handle, _RSA_PUBLIC_KEY* pub, _RSA_PRIVATE_KEY* priv, RSA_KEY_SIZE size);
  virtual uint32_t TvEncPK(void* handle, _RSA_PUBLIC_KEY* pub, const unsigned char* msg, unsigned msg_len,
                           const unsigned char* label, unsigned label_len, unsigned char* out, unsigned* out_len);
  virtual uint32_t TvDecPK(void* handle, _RSA_PRIVATE_KEY* priv, const unsigned char* in, unsigned in_len,
                           const unsigned char* label, unsigned label_len, unsigned char* out, unsigned* out_len);
  virtual uint32_t TvSignPK(void* handle, _RSA_PRIVATE_KEY* priv, const unsigned char* msg, unsigned msg_len,
                            unsigned char* sig, unsigned* sig_len);
  virtual uint32_t TvVerifyPK(void* handle, _RSA_PUBLIC_KEY* pub, const unsigned char* msg, unsigned msg_len,
                              const unsigned char* sig, unsigned sig_len);
  virtual bool VerifySignature(void* wrapper);
  virtual uint32_t TvGetInfo(void* handle, ST_CRYPTO_INFO* info);

  constexpr CTv_cu() = default;
  CTv_cu(const CTv_cu&) = delete;
  CTv_cu& operator=(const CTv_cu&) = delete;
};

// The one exported symbol: the address of the module's object, the same on every call, never null.
extern "C" CTv_cu* getCTv_cu();
using TvGetCTvCuFn = CTv_cu* (*)();

// Record layouts: both sides of the interface must agree byte for byte.
static_assert(sizeof(uint32_t) == 4 && sizeof(unsigned) == 4, "32-bit integers");
static_assert(sizeof(ARIA_OP_MODE) == 4 && sizeof(ARIA_KEY_SIZE) == 4 && sizeof(SHA_MD_TYPE) == 4 &&
                  sizeof(RSA_KEY_SIZE) == 4 && sizeof(TV_CRYPTO_STATE) == 4,
              "32-bit enumerations");
static_assert(sizeof(_tag_sk_key_buffer) == 52, "key record size");
static_assert(offsetof(_tag_sk_key_buffer, key_len) == 0 && offsetof(_tag_sk_key_buffer, key) == 4 &&
                  offsetof(_tag_sk_key_buffer, iv) == 36,
              "key record offsets");
static_assert(sizeof(_RSA_PUBLIC_KEY) == 532, "public key record size");
static_assert(offsetof(_RSA_PUBLIC_KEY, bits) == 0 && offsetof(_RSA_PUBLIC_KEY, n) == 4 &&
                  offsetof(_RSA_PUBLIC_KEY, e) == 268,
              "public key record offsets");
static_assert(sizeof(_RSA_PRIVATE_KEY) == 1852, "private key record size");
static_assert(offsetof(_RSA_PRIVATE_KEY, bits) == 0 && offsetof(_RSA_PRIVATE_KEY, n) == 4 &&
                  offsetof(_RSA_PRIVATE_KEY, e) == 268 && offsetof(_RSA_PRIVATE_KEY, p) == 532 &&
                  offsetof(_RSA_PRIVATE_KEY, q) == 796 && offsetof(_RSA_PRIVATE_KEY, dp) == 1060 &&
                  offsetof(_RSA_PRIVATE_KEY, dq) == 1324 && offsetof(_RSA_PRIVATE_KEY, qinv) == 1588,
              "private key record offsets");
static_assert(sizeof(ST_CRYPTO_INFO) == 72, "info record size");
static_assert(offsetof(ST_CRYPTO_INFO, module_name) == 0 && offsetof(ST_CRYPTO_INFO, module_id) == 32 &&
                  offsetof(ST_CRYPTO_INFO, version) == 64 && offsetof(ST_CRYPTO_INFO, module_code) == 68,
              "info record offsets");

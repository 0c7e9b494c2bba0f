// Records, enumerations and result codes that cross the crypto module's interface. Shared by the module
// and its callers, which are built separately: field order and widths are part of the interface.
#pragma once

#include <stdint.h>

// Result codes: 0 is success.
enum : uint32_t {
  TV_OK = 0,
  TV_ERR_MEMORY = 1,
  TV_ERR_NULL_ARG = 2,
  TV_ERR_LENGTH = 3,
  TV_ERR_HANDLE = 4,
  TV_ERR_NULL_OUT = 0x51,
  TV_ERR_STATE = 0x52,
  TV_ERR_KAT_SHA256 = 0x80,
  TV_ERR_KAT_SHA512 = 0x81,
  TV_ERR_KAT_HMAC_SHA256 = 0x82,
  TV_ERR_KAT_HMAC_SHA512 = 0x83,
  TV_ERR_KAT_ARIA = 0x84,
  TV_ERR_KAT_DRBG = 0x85,
  TV_ERR_KAT_RSAES = 0x86,
  TV_ERR_KAT_RSA_PSS = 0x87,
  TV_ERR_ENTROPY = 0x88,
  TV_ERR_ARIA_KEYGEN = 0x1100,
  TV_ERR_ARIA_MODE = 0x1101,
  TV_ERR_ARIA_DECRYPT = 0x1102,
  TV_ERR_RNG_REPEAT = 0x1200,
  TV_ERR_RSA_KEYGEN = 0x1600,
  TV_ERR_RSA_TOO_LONG = 0x1601,
  TV_ERR_RSA_DECODE = 0x1602,
  TV_ERR_PSS_VERIFY = 0x1701,
  TV_ERR_INTEGRITY = 0x1800,
  TV_ERR_PRIME_RANGE = 0xFFFFFFFFu,
};

// The fixed underlying type keeps every enumeration 32 bits wide and lets out-of-range values (which
// the operations reject) pass through the interface without undefined behaviour.
enum ARIA_OP_MODE : uint32_t { ARIA_OP_ECB = 1, ARIA_OP_CBC = 2 };
enum ARIA_KEY_SIZE : uint32_t { ARIA_KEY_128 = 16, ARIA_KEY_192 = 24, ARIA_KEY_256 = 32 };
enum SHA_MD_TYPE : uint32_t { SHA_MD_256 = 32, SHA_MD_512 = 64 };
enum RSA_KEY_SIZE : uint32_t { RSA_KEY_2048 = 2048 };
enum TV_CRYPTO_STATE : uint32_t {
  TV_STATE_INIT = 1,
  TV_STATE_END = 2,
  TV_STATE_SELFTEST = 4,
  TV_STATE_READY = 8,
  TV_STATE_ERROR = 16,
};

// A symmetric key: the first key_len bytes of key are used; iv is the CBC initial value.
struct _tag_sk_key_buffer {
  uint32_t key_len;
  uint8_t key[32];
  uint8_t iv[16];
};

// The RSA key records (_RSA_PUBLIC_KEY, _RSA_PRIVATE_KEY).
#include "tv_rsa_key.h"

struct ST_CRYPTO_INFO {
  char module_name[32];
  char module_id[32];
  char version[4];
  uint32_t module_code;
};

static_assert(sizeof(_tag_sk_key_buffer) == 52, "key record layout");
static_assert(sizeof(ST_CRYPTO_INFO) == 72, "info record layout");

// RSA key records shared by the crypto module and its callers. Both sides are built separately, so
// the fields keep this order and these widths: 32-bit integers in the processor's byte order, every
// number an array of 66 words, least significant word first. A 2048-bit key uses 64 words of the
// modulus fields and 32 words of the prime-sized fields; the words above those are not read.
#pragma once

#include <stdint.h>

#define TV_RSA_WORDS 66

struct _RSA_PUBLIC_KEY {
  uint32_t bits;                  // modulus size in bits (2048)
  uint32_t n[TV_RSA_WORDS];   // modulus
  uint32_t e[TV_RSA_WORDS];   // public exponent, 65537
};

struct _RSA_PRIVATE_KEY {
  uint32_t bits;                    // modulus size in bits (2048)
  uint32_t n[TV_RSA_WORDS];     // modulus
  uint32_t e[TV_RSA_WORDS];     // public exponent, 65537
  uint32_t p[TV_RSA_WORDS];     // the larger prime
  uint32_t q[TV_RSA_WORDS];     // the smaller prime
  uint32_t dp[TV_RSA_WORDS];    // d mod (p - 1)
  uint32_t dq[TV_RSA_WORDS];    // d mod (q - 1)
  uint32_t qinv[TV_RSA_WORDS];  // q^-1 mod p
};

static_assert(sizeof(_RSA_PUBLIC_KEY) == 4 * (1 + 2 * TV_RSA_WORDS), "public key record layout");
static_assert(sizeof(_RSA_PRIVATE_KEY) == 4 * (1 + 7 * TV_RSA_WORDS), "private key record layout");

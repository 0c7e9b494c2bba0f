// Big-number arithmetic of the crypto module: sign-magnitude integers in 32-bit words.
//
// A BSA does not own its word array; callers point it at arrays of their own (BSA_WORDS words covers
// every value RSA forms) and size them: the arithmetic does not test capacity. Unless a function says
// otherwise, operands come first and the result last, the result may be one of the operands, and the
// return value is 0.
#pragma once

#include <cstddef>
#include <cstdint>

// Words of a working number: the square of a 4096-bit value plus room for a carry.
constexpr int BSA_WORDS = 301;

struct BSA {
  int32_t sign;     // +1 positive, -1 negative, 0 (or +1) for zero
  uint32_t* words;  // least significant word first; not owned
  int32_t length;   // words in use
};

// Montgomery context of an odd modulus m of k words; R = 2^(32k).
struct BSA_MONT_CTX {
  BSA m;             // copy of the modulus
  BSA r_mod;         // R mod m
  BSA r2_mod;        // R^2 mod m
  uint32_t m_prime;  // -m^-1 mod 2^32
};

extern const uint8_t bits_to_index[256];  // bit length of each byte value
extern const uint32_t small_prime[2049];  // the first 2048 primes, then 0

uint32_t BSA_copy(const BSA* a, BSA* r);
uint32_t BSA_shl(const BSA* a, int32_t bits, BSA* r);
uint32_t BSA_shr(const BSA* a, int32_t bits, BSA* r);
uint32_t BSA_shr_1bit(const BSA* a, BSA* r);
int32_t BSA_nonzero_bits_num(const BSA* a);
int32_t BSA_ucomp(const BSA* a, const BSA* b);  // 1, 0 or -1 on the magnitudes

// Magnitudes; BSA_usub requires |a| >= |b|. Results are positive (0 for zero).
uint32_t BSA_uadd(const BSA* a, const BSA* b, BSA* r);
uint32_t BSA_usub(const BSA* a, const BSA* b, BSA* r);
uint32_t BSA_UWORD_add(const BSA* a, uint32_t w, BSA* r);
uint32_t BSA_UWORD_sub(const BSA* a, uint32_t w, BSA* r);
uint32_t BSA_UWORD_mul(const BSA* a, uint32_t w, BSA* r);
uint32_t BSA_UWORD_mul_add(const BSA* a, uint32_t w, BSA* acc);  // acc += a * w

uint32_t BSA_add(const BSA* a, const BSA* b, BSA* r);
uint32_t BSA_sub(const BSA* a, const BSA* b, BSA* r);

// Products: r must not be an operand.
uint32_t BSA_plain_mul(const BSA* a, const BSA* b, BSA* r);
uint32_t BSA_plain_sqr(const BSA* a, BSA* r);
uint32_t BSA_kar_mul(const BSA* a, const BSA* b, BSA* r);  // same even length, else schoolbook
uint32_t BSA_kar_sqr(const BSA* a, BSA* r);
uint32_t BSA_mul(const BSA* a, const BSA* b, BSA* r);
uint32_t BSA_sqr(const BSA* a, BSA* r);

// Quotient of (hi:lo) / d; all ones if d is 0 or the quotient does not fit 32 bits.
uint32_t UWORD_div(uint32_t hi, uint32_t lo, uint32_t d);
// q = a / b truncated (sign of the product), r = remainder (sign of a). q or r may be null;
// a zero divisor leaves both unchanged and returns all ones.
uint32_t BSA_div(const BSA* a, const BSA* b, BSA* q, BSA* r);
uint32_t BSA_mod(const BSA* a, const BSA* m, BSA* r);  // r in [0, |m|)
uint32_t BSA_mul_mod(const BSA* a, const BSA* b, const BSA* m, BSA* r);
uint32_t BSA_mul_inv_mod(const BSA* a, const BSA* m, BSA* r);  // 0 when gcd(a, m) != 1
uint32_t BSA_gcd(const BSA* a, const BSA* b, BSA* r);
uint32_t BSA_binary_gcd(const BSA* a, const BSA* b, BSA* r);
uint32_t BSA_half_UWORD_mod(const BSA* a, uint32_t d);  // d below 2^16

// scratch holds at least 3 * (words of m) words; m is odd.
uint32_t BSA_MONT_CTX_init(BSA_MONT_CTX* ctx, uint32_t* scratch, const BSA* m);
uint32_t BSA_UWORD_mul_inv_mod_2e(uint32_t w);
// t has room for 2k + 1 words; t < m * R. Result t * R^-1 mod m, in place.
uint32_t BSA_mont_red_mod(BSA* t, const BSA_MONT_CTX* ctx);
uint32_t BSA_mont_mul_mod(const BSA* a, const BSA* b, const BSA_MONT_CTX* ctx, BSA* r);
// a below m; result r = a^e * R mod m (Montgomery form).
uint32_t BSA_mont_pow_mod(const BSA* a, const BSA* e, const BSA_MONT_CTX* ctx, BSA* r);
uint32_t BSA_mont_sw_pow_mod(const BSA* a, const BSA* e, const BSA_MONT_CTX* ctx, BSA* r);
// r = a^e mod m for odd m. Reduces the caller's a in place when it has as many words as m.
uint32_t BSA_pow_mod(BSA* a, const BSA* e, const BSA* m, BSA* r);

uint32_t OSTR_to_BSA(const uint8_t* bytes, uint32_t size, BSA* r);
// Writes 4 * length bytes big-endian and stores the count in *size; all ones for a null argument.
uint32_t BSA_to_OSTR(const BSA* a, uint8_t* bytes, uint32_t* size);

int32_t BSA_mr_prime_test(const BSA* a, int32_t rounds);  // 1 probable prime, 0 composite
// Random probable prime in [low, high] on the walk x, x + step, ...; 0, a generator code, or all ones.
uint32_t BSA_prob_prime_gen(int32_t rounds, const BSA* low, const BSA* high, const BSA* step, BSA* r);

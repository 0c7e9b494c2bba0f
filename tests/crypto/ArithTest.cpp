// Big-number arithmetic checked against OpenSSL's BN on random operands of many sizes.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CpuFlags.h"
#include "arith_ct.h"
#include "arith_u.h"
#include "tv_cpu.h"

namespace {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
// Ownership sits in the smart pointer, so a failed ASSERT that returns early from a test still
// frees the number.
BnPtr NewBn() { return BnPtr(BN_new(), &BN_free); }

// A working number with its own word array.
struct Num {
  // Zero-filled, so tests may set only the low words by hand; the four extra words leave room
  // beyond BSA_WORDS.
  std::vector<uint32_t> w = std::vector<uint32_t>(BSA_WORDS + 4, 0);
  // The fields are sign, word pointer and length, with the least significant word first. Length 0
  // stands for zero, so a fresh Num is a valid zero operand.
  BSA b{0, nullptr, 0};
  Num() { b.words = w.data(); }
  // A copied b would still point into the other object's vector, so copying is ruled out.
  Num(const Num&) = delete;
  // Lets a Num be passed as &x wherever a BSA* is wanted. The address of the Num itself would need
  // std::addressof.
  BSA* operator&() { return &b; }
};

// Goes through big-endian bytes, which carry the magnitude only; the sign is added afterwards.
// Just the negative case is set here, so when a Num that held a negative value is loaded again,
// OSTR_to_BSA has to reset the sign.
void ToBsa(const BIGNUM* x, Num& r) {
  std::vector<uint8_t> bytes(BN_num_bytes(x));
  BN_bn2bin(x, bytes.data());
  OSTR_to_BSA(bytes.data(), static_cast<uint32_t>(bytes.size()), &r);
  if (BN_is_negative(x)) r.b.sign = -1;
}

// Reverse of ToBsa. The extra word keeps the buffer non-empty for a zero of length 0, so
// BSA_to_OSTR is not handed a null output pointer, which it rejects.
BnPtr ToBn(const BSA& a) {
  std::vector<uint8_t> bytes(4 * (a.length + 1));
  uint32_t size = 0;
  EXPECT_EQ(BSA_to_OSTR(&a, bytes.data(), &size), 0u);
  BnPtr r = NewBn();
  BN_bin2bn(bytes.data(), static_cast<int>(size), r.get());
  if (a.sign < 0) BN_set_negative(r.get(), 1);
  return r;
}

// BN_bn2hex allocates the string, hence the copy and OPENSSL_free. It writes two digits per byte,
// so one reads "01" and minus one "-01", while zero is a single "0"; literals in the tests must
// follow that form.
std::string Hex(const BIGNUM* x) {
  char* s = BN_bn2hex(x);
  std::string out(s);
  OPENSSL_free(s);
  return out;
}

// The value of a, after checking that it is trimmed and that zero carries no negative sign.
std::string Value(const BSA& a) {
  // Both checks are needed because the hex text cannot show these states: BN_bin2bn drops leading
  // zero bytes and BN_set_negative has no effect on a zero.
  if (a.length > 0) {
    EXPECT_NE(a.words[a.length - 1], 0u) << "untrimmed result";
  } else {
    EXPECT_GE(a.sign, 0) << "negative zero";
  }
  return Hex(ToBn(a).get());
}

// A random number of exactly `words` words (top word non-zero), often with runs of all-ones or
// zero words that stress carries and quotient estimates.
BnPtr RandomBn(int words, bool negative = false) {
  // BN_RAND_TOP_ONE sets the highest bit, so the value has exactly 32 * words bits. Two numbers of
  // different word counts are therefore ordered by their word counts.
  BnPtr r = NewBn();
  // Returning here also avoids a remainder by zero below, and means a zero never receives a
  // negative sign.
  if (words == 0) return r;
  BN_rand(r.get(), 32 * words, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
  if (std::rand() % 4 == 0) {
    int pattern_word = std::rand() % words;
    // From a random word upwards, each bit is set with a chance of two in three on top of its
    // random value, which makes ones far denser there. The loop stops below the top bit, which is
    // already set.
    for (int bit = 32 * pattern_word; bit < 32 * words - 1; ++bit) {
      if (std::rand() % 3) BN_set_bit(r.get(), bit);
    }
  }
  if (negative) BN_set_negative(r.get(), 1);
  return r;
}

// One context shared by all callers, created on first use and kept until the process ends. A
// BN_CTX must not be used by several threads at once, so tests calling this have to run one after
// another.
BN_CTX* Ctx() {
  static BN_CTX* ctx = BN_CTX_new();
  return ctx;
}

TEST(ArithTest, AddAndSubtractFollowTheSignRules) {
  const int sizes[] = {0, 1, 2, 5, 32, 64, 65, 150};
  for (int sa : sizes) {
    for (int sb : sizes) {
      // Bit 0 of signs negates a and bit 1 negates b, so the four values cover every sign pair;
      // signs = 2 gives a positive a and a negative b.
      for (int signs = 0; signs < 4; ++signs) {
        SCOPED_TRACE(std::to_string(sa) + "x" + std::to_string(sb) + " signs " + std::to_string(signs));
        BnPtr a = RandomBn(sa, signs & 1), b = RandomBn(sb, signs & 2);
        Num x, y, r;
        ToBsa(a.get(), x);
        ToBsa(b.get(), y);
        BnPtr expect = NewBn();
        BN_add(expect.get(), a.get(), b.get());
        BSA_add(&x, &y, &r);
        EXPECT_EQ(Value(r.b), Hex(expect.get()));
        BN_sub(expect.get(), a.get(), b.get());
        BSA_sub(&x, &y, &r);
        EXPECT_EQ(Value(r.b), Hex(expect.get()));
        BSA_sub(&x, &x, &x);  // result in place of both operands
        // x may have been negative, so Value also proves here that full cancellation clears the
        // sign.
        EXPECT_EQ(Value(x.b), "0");
      }
    }
  }
}

// Each shape runs through the general entry point, the schoolbook routine and the Karatsuba
// routine, all compared with one OpenSSL result. A mismatch therefore shows which of the three
// went astray.
TEST(ArithTest, ProductsMatchOnBothSidesOfTheKaratsubaThreshold) {
  // (length of a, length of b): equal even lengths from 38 words go through Karatsuba, with one or
  // two levels at 64 and 128 words; the rest through the schoolbook rows.
  const std::pair<int, int> shapes[] = {{1, 1},   {3, 7},   {16, 16}, {32, 32}, {37, 37}, {38, 38}, {39, 39},
                                        {40, 40}, {63, 64}, {64, 63}, {64, 64}, {66, 66}, {76, 76}, {100, 100},
                                        {128, 128}, {150, 150}, {150, 1}};
  for (auto [la, lb] : shapes) {
    for (int trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE(std::to_string(la) + "x" + std::to_string(lb));
      // Trial 0 has two positive operands, trial 1 a negative a, and trials 2 and 3 a negative b.
      BnPtr a = RandomBn(la, trial == 1), b = RandomBn(lb, trial >= 2);
      Num x, y, r, plain;
      ToBsa(a.get(), x);
      ToBsa(b.get(), y);
      BnPtr expect = NewBn();
      BN_mul(expect.get(), a.get(), b.get(), Ctx());
      BSA_mul(&x, &y, &r);
      EXPECT_EQ(Value(r.b), Hex(expect.get()));
      BSA_plain_mul(&x, &y, &plain);
      EXPECT_EQ(Value(plain.b), Hex(expect.get()));
      // Called directly for every shape, including odd, unequal and one-word lengths, so the
      // routine has to cope with operands that do not split into equal halves.
      BSA_kar_mul(&x, &y, &r);
      EXPECT_EQ(Value(r.b), Hex(expect.get()));

      // In trial 1 the operand is negative, so the squares must also come out with a positive
      // sign.
      BN_sqr(expect.get(), a.get(), Ctx());
      BSA_sqr(&x, &r);
      EXPECT_EQ(Value(r.b), Hex(expect.get()));
      BSA_plain_sqr(&x, &plain);
      EXPECT_EQ(Value(plain.b), Hex(expect.get()));
      BSA_kar_sqr(&x, &r);
      EXPECT_EQ(Value(r.b), Hex(expect.get()));
      BSA_mul(&x, &x, &r);  // the same number twice is a square
      EXPECT_EQ(Value(r.b), Hex(expect.get()));
    }
  }
}

TEST(ArithTest, KaratsubaSurvivesAllOnesHalves) {
  // Halves whose differences and middle sums carry out of every word.
  for (int words : {38, 64, 128}) {
    SCOPED_TRACE(words);
    Num x, y, r;
    // With n words, x is 2^(32n) - 1. The two halves of x are equal, so their difference is zero,
    // while their sum 2 * (2^(16n) - 1) needs one bit more than a half.
    for (int i = 0; i < words; ++i) {
      x.w[i] = 0xFFFFFFFFu;
      y.w[i] = i < words / 2 ? 0u : 0xFFFFFFFFu;
    }
    // Makes y = 2^(32n) - 2^(16n) + 1, with halves 1 and 2^(16n) - 1. For 38 words that is 2^1216
    // - 2^608 + 1, split at word 19.
    y.w[0] = 1;
    // Filling w alone leaves the number at length 0, so sign and length are set by hand.
    x.b = {1, x.w.data(), words};
    y.b = {1, y.w.data(), words};
    BnPtr expect = NewBn();
    BN_mul(expect.get(), ToBn(x.b).get(), ToBn(y.b).get(), Ctx());
    BSA_mul(&x, &y, &r);
    EXPECT_EQ(Value(r.b), Hex(expect.get()));
    BN_sqr(expect.get(), ToBn(x.b).get(), Ctx());
    BSA_sqr(&x, &r);
    EXPECT_EQ(Value(r.b), Hex(expect.get()));
  }
}

// BN_div rounds the quotient toward zero and gives the remainder the dividend's sign: -7 / 2 is -3
// with remainder -1. BSA_div is held to the same rule, and BSA_mod to the non-negative one.
TEST(ArithTest, DivisionMatchesTruncatedDivision) {
  const std::pair<int, int> shapes[] = {{1, 1},  {2, 1},  {5, 1},   {64, 1},  {3, 2},   {9, 2},   {64, 32},
                                        {64, 63}, {65, 64}, {128, 64}, {129, 64}, {150, 75}, {300, 150}};
  for (auto [la, lb] : shapes) {
    for (int trial = 0; trial < 8; ++trial) {
      SCOPED_TRACE(std::to_string(la) + "/" + std::to_string(lb) + " trial " + std::to_string(trial));
      // Bit 0 of trial negates the dividend and bit 1 the divisor, so the first four trials cover
      // all sign pairs.
      BnPtr a = RandomBn(la, trial & 1), b = RandomBn(lb, trial & 2);
      if (trial >= 6) {  // top divisor word all ones or exactly the top bit: extreme digit estimates
        // BN_set_word also clears the sign, so trials 6 and 7 divide by a positive number whatever
        // RandomBn was asked for.
        BN_set_word(b.get(), trial == 6 ? 0xFFFFFFFFu : 0x80000000u);
        BN_lshift(b.get(), b.get(), 32 * (lb - 1));
        // The divisor becomes just larger than a power of two; with two words it is 0x80000000
        // 00000001, so an estimate from the top word alone can be slightly too high.
        if (trial == 7) BN_add_word(b.get(), 1);
      }
      Num x, y, q, r;
      ToBsa(a.get(), x);
      ToBsa(b.get(), y);
      BnPtr eq = NewBn(), er = NewBn();
      BN_div(eq.get(), er.get(), a.get(), b.get(), Ctx());
      ASSERT_EQ(BSA_div(&x, &y, &q, &r), 0u);
      EXPECT_EQ(Value(q.b), Hex(eq.get()));
      EXPECT_EQ(Value(r.b), Hex(er.get()));

      // BN_nnmod yields a value from 0 up to |b| - 1 even for a negative dividend: -7 mod 2 is 1,
      // where the remainder above would be -1.
      BN_nnmod(er.get(), a.get(), b.get(), Ctx());
      BSA_mod(&x, &y, &r);
      EXPECT_EQ(Value(r.b), Hex(er.get()));
      EXPECT_GE(r.b.sign, 0);
    }
  }
}

TEST(ArithTest, DivisionShortcutsAndZeroDivisor) {
  // Forty words against forty-one, both with the top bit set, guarantees that b is the larger.
  BnPtr a = RandomBn(40), b = RandomBn(41);
  Num x, y, q, r;
  ToBsa(a.get(), x);
  ToBsa(b.get(), y);
  BSA_div(&x, &y, &q, &r);  // divisor larger than the dividend
  EXPECT_EQ(Value(q.b), "0");
  EXPECT_EQ(Value(r.b), Hex(a.get()));
  // The sign is flipped only while minus is loaded, so x and minus hold the same magnitude with
  // opposite signs.
  BN_set_negative(a.get(), 1);
  Num minus;
  ToBsa(a.get(), minus);
  BN_set_negative(a.get(), 0);
  BSA_div(&minus, &x, &q, &r);  // equal magnitudes, opposite signs
  EXPECT_EQ(Value(q.b), "-01");
  EXPECT_EQ(Value(r.b), "0");
  // Never loaded, so its length is still 0 and it acts as the zero divisor.
  Num zero;
  EXPECT_EQ(BSA_div(&x, &zero, &q, &r), 0xFFFFFFFFu);
  EXPECT_EQ(UWORD_div(1, 0, 0), 0xFFFFFFFFu);
  // The arguments are high word, low word and divisor: (1 * 2^32 + 0) / 2 = 2^31.
  EXPECT_EQ(UWORD_div(1, 0, 2), 0x80000000u);
  // With d = 2^32 - 1, the dividend equals 0x12345678 * d + 0x12345678 + 0x9ABCDEF0. That last
  // sum, 0xACF13568, is below d, so the quotient is exactly the high word.
  EXPECT_EQ(UWORD_div(0x12345678u, 0x9ABCDEF0u, 0xFFFFFFFFu), 0x12345678u);
}

TEST(ArithTest, ModularProductInverseAndGcd) {
  for (int words : {1, 2, 17, 32, 64}) {
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE(std::to_string(words) + " trial " + std::to_string(trial));
      // a has twice the modulus length, so the product, gcd and inverse all receive an operand
      // that is not yet reduced. The modulus may be even, as nothing sets its low bit.
      BnPtr m = RandomBn(words), a = RandomBn(2 * words, trial == 1), b = RandomBn(words);
      if (words == 1) BN_add_word(m.get(), 2);  // keep the modulus above 1
      Num xm, xa, xb, r;
      ToBsa(m.get(), xm);
      ToBsa(a.get(), xa);
      ToBsa(b.get(), xb);
      BnPtr expect = NewBn();
      BN_mod_mul(expect.get(), a.get(), b.get(), m.get(), Ctx());
      BSA_mul_mod(&xa, &xb, &xm, &r);
      EXPECT_EQ(Value(r.b), Hex(expect.get()));

      // The negative sign of trial 1 matters only for the modular product; the gcd and the inverse
      // get the magnitude.
      BN_set_negative(a.get(), 0);
      ToBsa(a.get(), xa);
      BN_gcd(expect.get(), a.get(), m.get(), Ctx());
      // Taken before expect is overwritten, because it decides below which result the inverse must
      // give.
      bool coprime = BN_is_one(expect.get());
      BSA_gcd(&xa, &xm, &r);
      EXPECT_EQ(Value(r.b), Hex(expect.get()));
      EXPECT_EQ(Value(xa.b), Hex(a.get())) << "gcd must leave its operands intact";
      BSA_binary_gcd(&xa, &xm, &r);
      EXPECT_EQ(Value(r.b), Hex(expect.get()));

      // Reads xa and xm once more, so neither gcd routine may have changed them.
      BSA_mul_inv_mod(&xa, &xm, &r);
      if (coprime) {
        BN_mod_inverse(expect.get(), a.get(), m.get(), Ctx());
        EXPECT_EQ(Value(r.b), Hex(expect.get()));
      } else {
        // A missing inverse is reported as a zero result, a value no real inverse has for a
        // modulus above 1.
        EXPECT_EQ(Value(r.b), "0");
      }
    }
  }
  struct Case {
    // Worked by hand: 3 * 5 = 15 = 2 * 7 + 1 and 6 * 6 = 36 = 5 * 7 + 1. 10 reduces to 3 and
    // shares its inverse 5. 6 and 9 share the factor 3, and 0 has no inverse, so both expect 0.
    uint32_t a, m, inverse;
  } small[] = {{6, 9, 0}, {3, 7, 5}, {1, 7, 1}, {6, 7, 6}, {0, 7, 0}, {10, 7, 5}};
  for (const Case& c : small) {
    SCOPED_TRACE(std::to_string(c.a) + " mod " + std::to_string(c.m));
    Num a, m, r;
    a.w[0] = c.a;
    // Zero needs length 0, since a single zero word would be an untrimmed operand.
    a.b = {1, a.w.data(), c.a ? 1 : 0};
    m.w[0] = c.m;
    m.b = {1, m.w.data(), 1};
    BSA_mul_inv_mod(&a, &m, &r);
    // For a zero result the length is what counts, so the word is read only when there is one.
    EXPECT_EQ(r.b.length ? r.w[0] : 0u, c.inverse);
  }
  // gcd with a zero operand and a common power of two
  Num a, b, r;
  a.w[0] = 48;
  a.b = {1, a.w.data(), 1};
  b.b = {0, b.w.data(), 0};
  BSA_gcd(&a, &b, &r);
  // gcd(48, 0) is 48, which is 30 in hexadecimal.
  EXPECT_EQ(Value(r.b), "30");
  b.w[0] = 80;
  b.b = {1, b.w.data(), 1};
  BSA_gcd(&a, &b, &r);
  // 48 = 16 * 3 and 80 = 16 * 5, so the gcd is 16, or 10 in hexadecimal.
  EXPECT_EQ(Value(r.b), "10");
}

TEST(ArithTest, ExponentiationMatchesOpenSsl) {
  // Odd and even word counts of the modulus, one-word and multi-word exponents, bases at, below
  // and above the modulus size.
  for (int words : {1, 2, 3, 16, 17, 32, 33, 64}) {
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE(std::to_string(words) + " trial " + std::to_string(trial));
      BnPtr m = RandomBn(words);
      // Montgomery reduction needs an odd modulus, because the modulus must be invertible modulo a
      // power of two.
      BN_set_bit(m.get(), 0);
      // Trial 2 takes a base twice as long as the modulus and trial 3 one of equal length; the
      // others use one word less, but at least one word.
      BnPtr a = RandomBn(trial == 2 ? 2 * words : (trial == 3 ? words : std::max(1, words - 1)));
      BnPtr e = RandomBn(trial % 2 ? 1 : words);
      Num xm, xa, xe, r;
      ToBsa(m.get(), xm);
      ToBsa(a.get(), xa);
      ToBsa(e.get(), xe);
      BnPtr expect = NewBn();
      // The expected value comes from the BIGNUM a, not from xa, because BSA_pow_mod may reduce
      // its base operand in place.
      BN_mod_exp(expect.get(), a.get(), e.get(), m.get(), Ctx());
      ASSERT_EQ(BSA_pow_mod(&xa, &xe, &xm, &r), 0u);
      EXPECT_EQ(Value(r.b), Hex(expect.get()));
    }
  }
}

TEST(ArithTest, ExponentiationEdgeValues) {
  BnPtr m = RandomBn(64);
  BN_set_bit(m.get(), 0);
  Num xm, a, e, r;
  ToBsa(m.get(), xm);
  // Forty words against a 64-word modulus, so this base is already below the modulus.
  BnPtr base = RandomBn(40);
  ToBsa(base.get(), a);
  e.b = {0, e.w.data(), 0};
  BSA_pow_mod(&a, &e, &xm, &r);
  EXPECT_EQ(Value(r.b), "01") << "zero exponent";
  e.w[0] = 65537;
  e.b = {1, e.w.data(), 1};
  Num zero;
  zero.b = {0, zero.w.data(), 0};
  BSA_pow_mod(&zero, &e, &xm, &r);
  EXPECT_EQ(Value(r.b), "0") << "zero base";

  // A negative base: the magnitude's power, negative for an odd exponent only.
  BN_set_negative(base.get(), 1);
  ToBsa(base.get(), a);
  // OpenSSL is given the magnitude, while a keeps the negative sign it was loaded with.
  BN_set_negative(base.get(), 0);
  BnPtr expect = NewBn();
  BN_mod_exp(expect.get(), base.get(), ToBn(e.b).get(), m.get(), Ctx());
  BSA_pow_mod(&a, &e, &xm, &r);
  // The result is the negated power of the magnitude, not a residue lifted into 0 to m - 1. The
  // sign is checked first and then cleared, so that the comparison below sees the magnitude alone.
  EXPECT_EQ(r.b.sign, -1);
  r.b.sign = 1;
  EXPECT_EQ(Value(r.b), Hex(expect.get()));
  // Only the low word changes; e.b still points at it with length 1. The exponent is now even, so
  // the sign must vanish.
  e.w[0] = 65536;
  BSA_pow_mod(&a, &e, &xm, &r);
  EXPECT_EQ(r.b.sign, 1);

  // A base with as many words as the modulus is reduced in place.
  BnPtr big = RandomBn(64);
  ToBsa(big.get(), a);
  // The result in r is not looked at; what counts is the value left in a. Callers that need the
  // original base must keep a copy.
  BSA_pow_mod(&a, &e, &xm, &r);
  BN_nnmod(expect.get(), big.get(), m.get(), Ctx());
  EXPECT_EQ(Value(a.b), Hex(expect.get()));

  EXPECT_NE(BSA_pow_mod(&a, &e, &zero, &r), 0u) << "even (zero) modulus";
}

TEST(ArithTest, MontgomeryContextAndProduct) {
  for (int words : {1, 5, 32, 64}) {
    SCOPED_TRACE(words);
    BnPtr m = RandomBn(words);
    BN_set_bit(m.get(), 0);
    Num xm;
    ToBsa(m.get(), xm);
    // The context gets three modulus lengths of storage from the caller. It is declared before ctx
    // and lives through every use of ctx in this pass.
    std::vector<uint32_t> scratch(3 * words);
    BSA_MONT_CTX ctx;
    ASSERT_EQ(BSA_MONT_CTX_init(&ctx, scratch.data(), &xm), 0u);
    BnPtr R = NewBn(), expect = NewBn();
    // R = 2^(32 * words), the first power of two above a modulus of that many words. As the top
    // bit of m is set, R mod m is simply R - m.
    BN_set_bit(R.get(), 32 * words);
    BN_nnmod(expect.get(), R.get(), m.get(), Ctx());
    EXPECT_EQ(Value(ctx.r_mod), Hex(expect.get()));
    // expect still holds R mod m here, so squaring it gives R^2 mod m; the order of these two
    // steps matters.
    BN_mod_sqr(expect.get(), expect.get(), m.get(), Ctx());
    EXPECT_EQ(Value(ctx.r2_mod), Hex(expect.get()));
    // For a low word of 3, m' is 0x55555555, since 3 * 0x55555555 = 0xFFFFFFFF, which is -1 modulo
    // 2^32.
    EXPECT_EQ(static_cast<uint32_t>(ctx.m_prime * xm.w[0]), 0xFFFFFFFFu) << "m' = -m^-1 mod 2^32";
    // The plain inverse, without the minus sign: for 3 it is 0xAAAAAAAB, as the product
    // 0x200000001 leaves 1 in the low word.
    EXPECT_EQ(static_cast<uint32_t>(BSA_UWORD_mul_inv_mod_2e(xm.w[0]) * xm.w[0]), 1u);

    BnPtr a = RandomBn(words), b = RandomBn(words);
    // Both factors are brought below m first, the usual precondition of a Montgomery product.
    BN_nnmod(a.get(), a.get(), m.get(), Ctx());
    BN_nnmod(b.get(), b.get(), m.get(), Ctx());
    Num xa, xb, r;
    ToBsa(a.get(), xa);
    ToBsa(b.get(), xb);
    BnPtr rinv = NewBn();
    BN_mod_inverse(rinv.get(), R.get(), m.get(), Ctx());
    BN_mod_mul(expect.get(), a.get(), b.get(), m.get(), Ctx());
    // A Montgomery product carries an extra factor R^-1, so the reference is a * b * R^-1 mod m.
    BN_mod_mul(expect.get(), expect.get(), rinv.get(), m.get(), Ctx());
    BSA_mont_mul_mod(&xa, &xb, &ctx, &r);
    EXPECT_EQ(Value(r.b), Hex(expect.get()));
    BN_mod_sqr(expect.get(), a.get(), m.get(), Ctx());
    BN_mod_mul(expect.get(), expect.get(), rinv.get(), m.get(), Ctx());
    // The same pointer is passed for both factors, so this covers squaring as well.
    BSA_mont_mul_mod(&xa, &xa, &ctx, &r);
    EXPECT_EQ(Value(r.b), Hex(expect.get()));
  }
}

TEST(ArithTest, ShiftsBitLengthsAndWordOperations) {
  for (int words : {0, 1, 2, 33, 64}) {
    // The counts cover no shift, shifts within a word, an exact word, just past a word, and 100 =
    // 3 * 32 + 4. The last one exceeds the one- and two-word numbers, so shifting right must end
    // in a proper zero.
    for (int bits : {0, 1, 31, 32, 33, 100}) {
      SCOPED_TRACE(std::to_string(words) + " << " + std::to_string(bits));
      BnPtr a = RandomBn(words);
      Num x, r;
      ToBsa(a.get(), x);
      BnPtr expect = NewBn();
      BN_lshift(expect.get(), a.get(), bits);
      BSA_shl(&x, bits, &r);
      EXPECT_EQ(Value(r.b), Hex(expect.get()));
      BN_rshift(expect.get(), a.get(), bits);
      BSA_shr(&x, bits, &r);
      EXPECT_EQ(Value(r.b), Hex(expect.get()));
      EXPECT_EQ(BSA_nonzero_bits_num(&x), BN_num_bits(a.get()));
    }
  }
  BnPtr a = RandomBn(20);
  Num x, r, acc;
  ToBsa(a.get(), x);
  BnPtr expect = NewBn();
  BN_rshift1(expect.get(), a.get());
  BSA_shr_1bit(&x, &r);
  EXPECT_EQ(Value(r.b), Hex(expect.get()));
  EXPECT_EQ(BSA_ucomp(&x, &r), 1);
  EXPECT_EQ(BSA_ucomp(&r, &x), -1);
  EXPECT_EQ(BSA_ucomp(&x, &x), 0);

  // This is 2^32 - 15. Adding it carries out of the low word whenever that word is at least 15,
  // and subtracting it borrows whenever the word is below 2^32 - 15, so nearly every operand
  // exercises both.
  const uint32_t w = 0xFFFFFFF1u;
  BN_copy(expect.get(), a.get());
  BN_add_word(expect.get(), w);
  BSA_UWORD_add(&x, w, &r);
  EXPECT_EQ(Value(r.b), Hex(expect.get()));
  BN_copy(expect.get(), a.get());
  BN_sub_word(expect.get(), w);
  BSA_UWORD_sub(&x, w, &r);
  EXPECT_EQ(Value(r.b), Hex(expect.get()));
  BN_copy(expect.get(), a.get());
  BN_mul_word(expect.get(), w);
  BSA_UWORD_mul(&x, w, &r);
  EXPECT_EQ(Value(r.b), Hex(expect.get()));
  // acc += a * w with an accumulator shorter and longer than the product
  for (int accWords : {1, 30}) {
    BnPtr start = RandomBn(accWords);
    // Reloaded on each pass, because BSA_UWORD_mul_add adds into acc and leaves the previous sum
    // there.
    ToBsa(start.get(), acc);
    BN_copy(expect.get(), a.get());
    BN_mul_word(expect.get(), w);
    BN_add(expect.get(), expect.get(), start.get());
    BSA_UWORD_mul_add(&x, w, &acc);
    EXPECT_EQ(Value(acc.b), Hex(expect.get()));
  }
  // All divisors fit in 16 bits, the range this routine is exercised with.
  for (uint32_t d : {2u, 3u, 65521u, 17863u}) {
    EXPECT_EQ(BSA_half_UWORD_mod(&x, d), BN_mod_word(a.get(), d));
  }
}

TEST(ArithTest, ByteStringConversions) {
  // Reading keeps leading zero words; writing gives 4 bytes per word, top word's zeros included.
  const uint8_t bytes[] = {0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
  Num x;
  OSTR_to_BSA(bytes, sizeof bytes, &x);
  // Nine bytes need three words. The first byte alone forms the top word and is zero, so the
  // result is not trimmed and would not pass Value as it stands.
  EXPECT_EQ(x.b.length, 3);
  EXPECT_EQ(x.w[0], 0x02030405u);
  EXPECT_EQ(x.w[1], 0x00000001u);
  EXPECT_EQ(x.w[2], 0u);
  uint8_t out[16];
  uint32_t size = 0;
  Num one;
  one.w[0] = 0x0A0B0C0Du;
  one.w[1] = 1;
  one.b = {1, one.w.data(), 2};
  ASSERT_EQ(BSA_to_OSTR(&one, out, &size), 0u);
  ASSERT_EQ(size, 8u);
  // The words are stored lowest first but written highest first, each in big-endian order.
  const uint8_t expect[] = {0, 0, 0, 1, 0x0A, 0x0B, 0x0C, 0x0D};
  EXPECT_EQ(0, memcmp(out, expect, 8));
  EXPECT_EQ(BSA_to_OSTR(nullptr, out, &size), 0xFFFFFFFFu);
  // &one.b and &one give the same pointer, so only the null output buffer differs from the
  // successful call above.
  EXPECT_EQ(BSA_to_OSTR(&one.b, nullptr, &size), 0xFFFFFFFFu);

  BnPtr a = RandomBn(64);
  Num y;
  ToBsa(a.get(), y);
  EXPECT_EQ(Value(y.b), Hex(a.get()));
}

BnPtr Prime(int bits) {
  BnPtr p = NewBn();
  // The 0 asks for an ordinary prime rather than a safe one.
  BN_generate_prime_ex(p.get(), bits, 0, nullptr, nullptr, nullptr);
  return p;
}

TEST(ArithTest, MillerRabinSeparatesPrimesFromComposites) {
  struct Case {
    const char* hex;
    // 1 means probably prime and 0 means rejected. Primes in the trial table, such as 17863, are
    // rejected too, and so is 2, so the answer is usable only for numbers above the table.
    int expect;
  } cases[] = {
      {"D155", 0},           // 3 x 17863: trial division
      {"231", 0},            // 561, a Carmichael number
      {"45C7", 0},           // 17863 itself falls to trial division
      {"2", 0},
      {"1", 0},
      {"F4243", 1},          // 1000003
      {"3B9ACA07", 1},       // 1000000007
      {"5ABB4557", 0},       // 40009 x 38047: both factors above the trial primes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    // With a null pointer BN_hex2bn allocates the number itself; the unique_ptr then takes
    // ownership.
    BIGNUM* raw = nullptr;
    BN_hex2bn(&raw, c.hex);
    BnPtr n(raw, &BN_free);
    Num x;
    ToBsa(n.get(), x);
    EXPECT_EQ(BSA_mr_prime_test(&x, 8), c.expect);
  }
  BnPtr p = Prime(1024), q = Prime(512), r = Prime(512);
  Num xp, xn;
  ToBsa(p.get(), xp);
  EXPECT_EQ(BSA_mr_prime_test(&xp, 3), 1);
  BnPtr n = NewBn();
  // A product of two 512-bit primes has no small factor, so trial division cannot reject it and
  // the Miller-Rabin rounds have to.
  BN_mul(n.get(), q.get(), r.get(), Ctx());
  ToBsa(n.get(), xn);
  EXPECT_EQ(BSA_mr_prime_test(&xn, 3), 0);

  // The test keeps to its own generator: the host's rand() sequence is untouched.
  std::srand(12345);
  const int first = std::rand();
  // The same seed replays the same sequence. If the call drew from rand() or reseeded it, the next
  // value would differ from first.
  std::srand(12345);
  BSA_mr_prime_test(&xp, 3);
  EXPECT_EQ(std::rand(), first);
}

TEST(ArithTest, PrimeSearchStaysInItsRange) {
  // The key-generation range: two top bits set, 1024 bits.
  BnPtr low = NewBn(), high = NewBn();
  BN_set_bit(low.get(), 1023);
  BN_set_bit(low.get(), 1022);
  // low = 2^1023 + 2^1022 - 1, whose bit 1022 is clear. Every larger value up to 2^1024 - 1 has
  // both top bits set, so the bit check below also shows that the result lies above low.
  BN_sub_word(low.get(), 1);
  BN_set_bit(high.get(), 1024);
  BN_sub_word(high.get(), 1);
  Num xl, xh, step, r;
  ToBsa(low.get(), xl);
  ToBsa(high.get(), xh);
  step.w[0] = 2;
  step.b = {1, step.w.data(), 1};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(BSA_prob_prime_gen(3, &xl, &xh, &step, &r), 0u);
    BnPtr p = ToBn(r.b);
    EXPECT_EQ(BN_num_bits(p.get()), 1024);
    EXPECT_TRUE(BN_is_bit_set(p.get(), 1022));
    EXPECT_EQ(BN_check_prime(p.get(), Ctx(), nullptr), 1);
  }

  struct Case {
    uint32_t low, high;
    std::vector<uint32_t> allowed;  // empty: no prime reachable, the search gives up
  } cases[] = {
      {1000000, 1000100, {1000003, 1000033, 1000037, 1000039, 1000081, 1000099}},
      {24, 28, {}},
      {1000004, 1000030, {}},  // 1000003 and 1000033 lie just outside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.low);
    // Reuses the buffers of the 1024-bit bounds. The old upper words stay in place but do not
    // count, since the length is set to 1.
    xl.w[0] = c.low;
    xl.b = {1, xl.w.data(), 1};
    xh.w[0] = c.high;
    xh.b = {1, xh.w.data(), 1};
    // Several primes are valid in the first range, so each run is checked for membership in the
    // list and not for one fixed value. The bounds there are even while every allowed prime is
    // odd, so the search cannot just step by two from low.
    for (int i = 0; i < 5; ++i) {
      uint32_t rc = BSA_prob_prime_gen(3, &xl, &xh, &step, &r);
      if (c.allowed.empty()) {
        // In 24 to 28 the odd numbers are 25 and 27, both composite, so the search must end with
        // an error instead of running on.
        EXPECT_EQ(rc, 0xFFFFFFFFu);
      } else {
        ASSERT_EQ(rc, 0u);
        ASSERT_EQ(r.b.length, 1);
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), r.w[0]), c.allowed.end()) << r.w[0];
      }
    }
  }
}

TEST(ArithTest, TablesHoldBitLengthsAndTheFirstPrimes) {
  for (int v = 0; v < 256; ++v) {
    // Counts the bits needed to write v: 0 gives 0, 5 gives 3 and 255 gives 8.
    int bits = 0;
    while ((v >> bits) != 0) ++bits;
    EXPECT_EQ(bits_to_index[v], bits) << v;
  }
  EXPECT_EQ(small_prime[0], 2u);
  EXPECT_EQ(small_prime[1], 3u);
  // 17863 is the 2048th prime. With the loop below proving that the entries are prime and strictly
  // ascending, this end value means that no prime is skipped.
  EXPECT_EQ(small_prime[2047], 17863u);
  // A zero follows the last prime, so the table has one entry more than it has primes.
  EXPECT_EQ(small_prime[2048], 0u);
  BnPtr p = NewBn();
  for (int i = 0; i < 2048; ++i) {
    BN_set_word(p.get(), small_prime[i]);
    ASSERT_EQ(BN_check_prime(p.get(), Ctx(), nullptr), 1) << small_prime[i];
    if (i > 0) {
      ASSERT_LT(small_prime[i - 1], small_prime[i]);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Constant-time Montgomery arithmetic (both product kernels) and the variable-time inverse.

namespace ct {

using bsa_ct::MontPath;
using bsa_ct::u64;

// Pads to exactly n limbs, lowest first. BN_bn2lebinpad returns -1 when the value does not fit,
// which the EXPECT reports.
std::vector<u64> ToLimbs(const BIGNUM* x, int n) {
  std::vector<uint8_t> bytes(8 * n);
  EXPECT_EQ(BN_bn2lebinpad(x, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
  std::vector<u64> limbs(n);
  // Built with shifts, so the result does not depend on the host's byte order: byte 9 lands in
  // limb 1, bits 8 to 15.
  for (int i = 0; i < 8 * n; ++i) limbs[i / 8] |= static_cast<u64>(bytes[i]) << (8 * (i % 8));
  return limbs;
}

// Inverse of ToLimbs. Leading zero limbs vanish in the BIGNUM, so the text compares directly with
// the Hex of an OpenSSL result.
std::string LimbsHex(const std::vector<u64>& limbs) {
  std::vector<uint8_t> bytes(8 * limbs.size());
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(limbs[i / 8] >> (8 * (i % 8)));
  BnPtr r = NewBn();
  BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), r.get());
  return Hex(r.get());
}

BnPtr FromHexString(const std::string& hex) {
  BIGNUM* r = nullptr;
  BN_hex2bn(&r, hex.c_str());
  return BnPtr(r, &BN_free);
}

// Moduli of n limbs with the top bit set: random, all-ones limbs, 2^(64n-1) + 1, and one whose upper
// half is all ones.
std::vector<BnPtr> Moduli(int n) {
  std::vector<BnPtr> out;
  for (int i = 0; i < 3; ++i) {
    BnPtr m = NewBn();
    // All moduli in this list are odd, as Montgomery arithmetic requires, and fill all n limbs.
    BN_rand(m.get(), 64 * n, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    out.push_back(std::move(m));
  }
  BnPtr ones = NewBn();
  BN_set_word(ones.get(), 1);
  BN_lshift(ones.get(), ones.get(), 64 * n);
  BN_sub_word(ones.get(), 1);
  out.push_back(std::move(ones));
  BnPtr low = NewBn();
  BN_set_bit(low.get(), 64 * n - 1);
  BN_add_word(low.get(), 1);
  out.push_back(std::move(low));
  BnPtr half = NewBn();
  // Only the lower 32 * n bits are random, with the lowest one set; the loop then fills every bit
  // above them.
  BN_rand(half.get(), 32 * n, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ODD);
  for (int bit = 32 * n; bit < 64 * n; ++bit) BN_set_bit(half.get(), bit);
  out.push_back(std::move(half));
  return out;
}

// Operands below m: 0, 1, m - 1, m - 2, all ones in the low half, and random values.
std::vector<BnPtr> Operands(const BIGNUM* m) {
  std::vector<BnPtr> out;
  BnPtr zero = NewBn(), one = NewBn(), m1 = NewBn(), m2 = NewBn(), lowOnes = NewBn();
  BN_zero(zero.get());
  BN_one(one.get());
  BN_sub(m1.get(), m, one.get());
  BN_copy(m2.get(), m1.get());
  BN_sub_word(m2.get(), 1);
  BN_set_word(lowOnes.get(), 1);
  // For a 1024-bit modulus this leads to 2^512 - 1.
  BN_lshift(lowOnes.get(), lowOnes.get(), BN_num_bits(m) / 2);
  BN_sub_word(lowOnes.get(), 1);
  // Goes through pointers because an initializer list would need to copy the unique_ptr objects.
  // The five locals are empty afterwards.
  for (BnPtr* p : {&zero, &one, &m1, &m2, &lowOnes}) out.push_back(std::move(*p));
  for (int i = 0; i < 4; ++i) {
    BnPtr r = NewBn();
    BN_rand_range(r.get(), m);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<MontPath> Paths() {
  // The portable path needs no processor feature, so it is tested everywhere and MULX joins it
  // only where it can run.
  std::vector<MontPath> paths{MontPath::kPortable};
  if (bsa_ct::mont_path_available(MontPath::kMulx)) paths.push_back(MontPath::kMulx);
  return paths;
}

const char* Name(MontPath p) { return p == MontPath::kMulx ? "mulx" : "portable"; }

// The MULX path must be the default exactly when the processor has BMI2 and ADX, as the kernel
// reports them, and TVCF_CPU_CAP leaves them; otherwise its tests would silently compare the portable
// path with itself.
TEST(ArithCtTest, DefaultPathFollowsTheProcessor) {
  uint32_t caps = 0;
  if (!tvgtest::ExpectedCpuCaps(&caps)) GTEST_SKIP() << "/proc/cpuinfo lists no processor flags";
  const bool has = (caps & TV_CPU_MULX) != 0;
  // Availability and default are checked separately: a path could be usable without being the one
  // chosen.
  EXPECT_EQ(has, bsa_ct::mont_path_available(MontPath::kMulx));
  EXPECT_EQ(has ? MontPath::kMulx : MontPath::kPortable, bsa_ct::mont_default_path());
  EXPECT_TRUE(bsa_ct::mont_path_available(MontPath::kPortable));
}

// Every product, square and reduction on each path against OpenSSL, for 1024- and 2048-bit moduli;
// the set-up's R mod m and R^2 mod m too.
TEST(ArithCtTest, MontgomeryKernelsMatchOpenSslOnEveryPath) {
  bsa_ct::Mont ctx;
  EXPECT_FALSE(bsa_ct::MontInit(&ctx, std::vector<u64>(24, 1).data(), 24)) << "unsupported limb count";
  for (int n : {16, 32}) {
    for (const BnPtr& m : Moduli(n)) {
      BnPtr r = NewBn(), rinv = NewBn(), rr = NewBn(), expect = NewBn(), t = NewBn();
      // R is 2^(64 * n) here, counted in 64-bit limbs.
      BN_set_bit(r.get(), 64 * n);
      BN_mod_inverse(rinv.get(), r.get(), m.get(), Ctx());
      BN_mod_sqr(rr.get(), r.get(), m.get(), Ctx());
      // Limbs and operands are prepared once per modulus, so both paths work on identical inputs.
      const std::vector<u64> ml = ToLimbs(m.get(), n);
      const std::vector<BnPtr> ops = Operands(m.get());
      for (MontPath path : Paths()) {
        SCOPED_TRACE(std::string(Name(path)) + " n=" + std::to_string(n) + " m=" + Hex(m.get()));
        ASSERT_TRUE(bsa_ct::MontInit(&ctx, ml.data(), n, path));
        BN_nnmod(expect.get(), r.get(), m.get(), Ctx());
        // ctx.one is R mod m, the Montgomery form of 1.
        EXPECT_EQ(LimbsHex(std::vector<u64>(ctx.one, ctx.one + n)), Hex(expect.get()));
        EXPECT_EQ(LimbsHex(std::vector<u64>(ctx.rr, ctx.rr + n)), Hex(rr.get()));
        std::vector<u64> out(n), wide(2 * n);
        for (const BnPtr& a : ops) {
          const std::vector<u64> al = ToLimbs(a.get(), n);
          BN_mod_mul(expect.get(), a.get(), a.get(), m.get(), Ctx());
          BN_mod_mul(expect.get(), expect.get(), rinv.get(), m.get(), Ctx());
          bsa_ct::MontSqr(ctx, out.data(), al.data());
          EXPECT_EQ(LimbsHex(out), Hex(expect.get())) << "square of " << Hex(a.get());
          // Five fixed and four random operands give 81 ordered pairs per modulus and path, so
          // each extreme value meets every other in both positions.
          for (const BnPtr& b : ops) {
            const std::vector<u64> bl = ToLimbs(b.get(), n);
            BN_mod_mul(expect.get(), a.get(), b.get(), m.get(), Ctx());
            BN_mod_mul(expect.get(), expect.get(), rinv.get(), m.get(), Ctx());
            bsa_ct::MontMul(ctx, out.data(), al.data(), bl.data());
            EXPECT_EQ(LimbsHex(out), Hex(expect.get())) << Hex(a.get()) << " * " << Hex(b.get());
            // a * R + b is below m * R: one reduction gives (a * R + b) * R^-1 mod m.
            BN_lshift(t.get(), a.get(), 64 * n);
            BN_add(t.get(), t.get(), b.get());
            // Since R * R^-1 is 1 modulo m, the expected value equals a + b * R^-1 mod m. The
            // bound holds because a is at most m - 1 and b is below R.
            BN_mod_mul(expect.get(), t.get(), rinv.get(), m.get(), Ctx());
            // Rebuilt for each pair, so nothing depends on what the reduction leaves in wide.
            wide = ToLimbs(t.get(), 2 * n);
            bsa_ct::MontReduce(ctx, out.data(), wide.data());
            EXPECT_EQ(LimbsHex(out), Hex(expect.get())) << "reduction";
          }
        }
      }
    }
  }
}

// Fixed-window powers on each path against BN_mod_exp: random bases and exponents, and the exponents
// and bases where windows and table entries are extreme (0, 1, all ones, one top bit, m - 1).
TEST(ArithCtTest, ExponentiationMatchesBnModExp) {
  bsa_ct::Mont ctx;
  for (int n : {16, 32}) {
    BnPtr m = NewBn();
    BN_rand(m.get(), 64 * n, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    const std::vector<u64> ml = ToLimbs(m.get(), n);
    std::vector<BnPtr> exps;
    // 0x1F fills five bits and 0x20 needs a sixth, so these two sit on either side of a bit-group
    // boundary.
    for (const char* hex : {"0", "1", "2", "1F", "20", "10001"}) exps.push_back(FromHexString(hex));
    BnPtr ones = NewBn(), top = NewBn(), random = NewBn(), m1 = NewBn();
    BN_set_bit(ones.get(), 64 * n);
    BN_sub_word(ones.get(), 1);
    BN_set_bit(top.get(), 64 * n - 1);
    BN_rand(random.get(), 64 * n, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_sub(m1.get(), m.get(), BN_value_one());
    for (BnPtr* p : {&ones, &top, &random, &m1}) exps.push_back(std::move(*p));
    for (MontPath path : Paths()) {
      ASSERT_TRUE(bsa_ct::MontInit(&ctx, ml.data(), n, path));
      for (const BnPtr& base : Operands(m.get())) {
        const std::vector<u64> bl = ToLimbs(base.get(), n);
        std::vector<u64> bm(n), out(n);
        // Converted once and reused for every exponent, so MontExp must leave its base unchanged.
        bsa_ct::ToMont(ctx, bm.data(), bl.data());
        for (const BnPtr& e : exps) {
          SCOPED_TRACE(std::string(Name(path)) + " n=" + std::to_string(n) + " " + Hex(base.get()) + "^" +
                       Hex(e.get()));
          const std::vector<u64> el = ToLimbs(e.get(), n);
          // The exponent length is always given as 64 * n bits, even for an exponent of 1, so
          // leading zero bits are processed too and must not alter the result.
          bsa_ct::MontExp(ctx, out.data(), bm.data(), el.data(), n, 64 * n);
          // MontExp returns Montgomery form, so the result is converted, in place, before it is
          // compared.
          bsa_ct::FromMont(ctx, out.data(), out.data());
          BnPtr expect = NewBn();
          // The pairs include 0^0, for which OpenSSL gives 1 with these moduli.
          BN_mod_exp(expect.get(), base.get(), e.get(), m.get(), Ctx());
          EXPECT_EQ(LimbsHex(out), Hex(expect.get()));
        }
      }
    }
  }
}

TEST(ArithCtTest, VartimeInverseMatchesOpenSsl) {
  for (int n : {1, 2, 16, 32}) {
    for (int trial = 0; trial < 20; ++trial) {
      BnPtr m = NewBn(), y = NewBn(), g = NewBn();
      // The modulus length cycles through 64 * n, 64 * n - 7 and 64 * n - 14 bits, so the top limb
      // is not always full.
      BN_rand(m.get(), 64 * n - (trial % 3) * 7, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
      // 1 and m - 1 are their own inverses: (m - 1)^2 = m * (m - 2) + 1. Other trials draw y at
      // random, so it may share a factor with m.
      if (trial == 0) BN_set_word(y.get(), 1);
      else if (trial == 1) BN_sub(y.get(), m.get(), BN_value_one());
      else BN_rand_range(y.get(), m.get());
      SCOPED_TRACE("n=" + std::to_string(n) + " m=" + Hex(m.get()) + " y=" + Hex(y.get()));
      BN_gcd(g.get(), y.get(), m.get(), Ctx());
      // Filled with a non-zero pattern, so a limb the routine fails to write shows up in the
      // comparison.
      std::vector<u64> out(n, 0xAA);
      const bool ok = bsa_ct::InverseVartime(ToLimbs(y.get(), n).data(), ToLimbs(m.get(), n).data(), n, out.data());
      // The return value must say whether y and m are coprime; out is compared only when it is
      // true.
      ASSERT_EQ(ok, BN_is_one(g.get()) != 0);
      if (!ok) continue;
      BnPtr expect = NewBn();
      BN_mod_inverse(expect.get(), y.get(), m.get(), Ctx());
      EXPECT_EQ(LimbsHex(out), Hex(expect.get()));
    }
  }
  // No inverse: zero, and a shared factor (m = 15 * 2^64 + 15 * 1001, y = 15).
  std::vector<u64> m(2, 0), y(2, 0), out(2);
  // m = 15 * (2^64 + 1001) is odd and a multiple of 15. y is still zero for the first call and
  // becomes 15 for the second.
  m[0] = 15 * 1001;
  m[1] = 15;
  EXPECT_FALSE(bsa_ct::InverseVartime(y.data(), m.data(), 2, out.data()));
  y[0] = 15;
  EXPECT_FALSE(bsa_ct::InverseVartime(y.data(), m.data(), 2, out.data()));
}

}  // namespace ct

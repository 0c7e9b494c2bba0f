// The module's big-number routines against OpenSSL's BN as a differential check: product, square,
// division with remainder, modular reduction, product and power, greatest common divisor.
#include <openssl/bn.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "arith_u.h"

namespace {

struct Number {
  uint32_t words[BSA_WORDS]{};
  BSA bsa{1, words, 0};
};

void Load(Number& n, const std::vector<uint8_t>& bytes) {
  FUZZ_CHECK(OSTR_to_BSA(bytes.data(), static_cast<uint32_t>(bytes.size()), &n.bsa) == 0);
}

BIGNUM* Bn(const std::vector<uint8_t>& bytes) {
  return BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
}

// The module's number equals OpenSSL's (magnitude and sign).
bool Same(const BSA& ours, const BIGNUM* theirs) {
  std::vector<uint8_t> bytes(4 * BSA_WORDS);
  uint32_t size = static_cast<uint32_t>(bytes.size());
  if (BSA_to_OSTR(&ours, bytes.data(), &size) != 0) return false;
  BIGNUM* value = BN_bin2bn(bytes.data(), static_cast<int>(size), nullptr);
  if (ours.sign < 0) BN_set_negative(value, 1);
  const bool same = BN_cmp(value, theirs) == 0;
  BN_free(value);
  return same;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const auto aBytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 256));
  const auto bBytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 256));
  const auto mBytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 256));
  const auto eBytes = input.ConsumeBytes<uint8_t>(64);

  static Number a, b, m, e, r, q;
  Load(a, aBytes);
  Load(b, bBytes);
  Load(m, mBytes);
  Load(e, eBytes);
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *A = Bn(aBytes), *B = Bn(bBytes), *M = Bn(mBytes), *E = Bn(eBytes);
  BIGNUM *R = BN_new(), *Q = BN_new();

  FUZZ_CHECK(BSA_mul(&a.bsa, &b.bsa, &r.bsa) == 0 && BN_mul(R, A, B, ctx) == 1);
  FUZZ_CHECK(Same(r.bsa, R));
  FUZZ_CHECK(BSA_sqr(&a.bsa, &r.bsa) == 0 && BN_sqr(R, A, ctx) == 1);
  FUZZ_CHECK(Same(r.bsa, R));
  FUZZ_CHECK(BSA_gcd(&a.bsa, &b.bsa, &r.bsa) == 0 && BN_gcd(R, A, B, ctx) == 1);
  FUZZ_CHECK(Same(r.bsa, R));

  if (!BN_is_zero(B)) {
    FUZZ_CHECK(BSA_div(&a.bsa, &b.bsa, &q.bsa, &r.bsa) == 0 && BN_div(Q, R, A, B, ctx) == 1);
    FUZZ_CHECK(Same(q.bsa, Q));
    FUZZ_CHECK(Same(r.bsa, R));
  }
  if (!BN_is_zero(M)) {
    FUZZ_CHECK(BSA_mod(&a.bsa, &m.bsa, &r.bsa) == 0 && BN_nnmod(R, A, M, ctx) == 1);
    FUZZ_CHECK(Same(r.bsa, R));
    FUZZ_CHECK(BSA_mul_mod(&a.bsa, &b.bsa, &m.bsa, &r.bsa) == 0 && BN_mod_mul(R, A, B, M, ctx) == 1);
    FUZZ_CHECK(Same(r.bsa, R));
    if (BN_is_odd(M) && !BN_is_one(M)) {
      // The power reduces its base in place: a copy of a.
      static Number base;
      Load(base, aBytes);
      FUZZ_CHECK(BSA_pow_mod(&base.bsa, &e.bsa, &m.bsa, &r.bsa) == 0 && BN_mod_exp(R, A, E, M, ctx) == 1);
      FUZZ_CHECK(Same(r.bsa, R));
    }
  }
  for (BIGNUM* bn : {A, B, M, E, R, Q}) BN_free(bn);
  BN_CTX_free(ctx);
  return 0;
}

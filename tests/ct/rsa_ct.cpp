// Constant-time check of the RSA private operations under valgrind memcheck. The secret parts of a
// private key (p, q, dp, dq, qinv) are marked undefined; memcheck then reports every branch and every
// memory address that depends on them. Results are marked defined only after each call returns, just
// before they are compared, so a clean run means no branch or index inside OAEP decryption (accepting
// and rejecting) or PSS signing depends on the key. The program also checks that the results are right.
//
// Valgrind's processor model does not announce ADX, so under valgrind the module runs its portable
// Montgomery kernels. The MULX kernels are therefore also run directly on a secret prime and exponent
// (valgrind executes the instructions); that is why this program compiles the constant-time arithmetic unit itself
// rather than taking it from the library, whose kernels are out of reach.
//
// Run by CTest as ct.rsa_kernels under valgrind memcheck (label ct).
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>

#include "arith_ct.cpp"  // NOLINT(bugprone-suspicious-include): the kernels live in its anonymous namespace
#include "ctr_drbg_u.h"
#include "rsa_u.h"

namespace {

int g_failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++g_failures;
  }
}

template <typename T>
void Declassify(T* p, size_t n = sizeof(T)) {
  VALGRIND_MAKE_MEM_DEFINED(p, n);
}

void MarkSecret(_RSA_PRIVATE_KEY* priv) {
  VALGRIND_MAKE_MEM_UNDEFINED(priv->p, sizeof priv->p);
  VALGRIND_MAKE_MEM_UNDEFINED(priv->q, sizeof priv->q);
  VALGRIND_MAKE_MEM_UNDEFINED(priv->dp, sizeof priv->dp);
  VALGRIND_MAKE_MEM_UNDEFINED(priv->dq, sizeof priv->dq);
  VALGRIND_MAKE_MEM_UNDEFINED(priv->qinv, sizeof priv->qinv);
}

}  // namespace

int main() {
  if (TvRBGInitialize() != 0) {
    std::printf("random generator failed\n");
    return 2;
  }
  _RSA_PRIVATE_KEY priv;
  _RSA_PUBLIC_KEY pub;
  if (RSA_Key_Gen(2048, &priv, &pub) != 0) {
    std::printf("key generation failed\n");
    return 2;
  }
  const uint8_t msg[] = "a message of some length for OAEP and PSS";
  const uint8_t label[] = "label";
  uint8_t ct[256];
  uint32_t ct_len = sizeof ct;
  Expect(RSA_OAEP_encrypt(&pub, msg, sizeof msg, label, sizeof label, ct, &ct_len, 0) == 0, "encrypt");
  MarkSecret(&priv);

  // Decryption that succeeds.
  uint8_t out[256];
  uint32_t out_len = sizeof out;
  uint32_t rc = RSA_OAEP_decrypt(&priv, ct, ct_len, label, sizeof label, out, &out_len);
  Declassify(&rc);
  Declassify(&out_len);
  Declassify(out, sizeof out);
  Expect(rc == 0 && out_len == sizeof msg && std::memcmp(out, msg, sizeof msg) == 0, "decrypt");

  // Decryptions that fail in the padding: a wrong label, and a changed ciphertext.
  const uint8_t other[] = "lab3l";
  for (int variant = 0; variant < 2; ++variant) {
    uint8_t bad[256];
    std::memcpy(bad, ct, sizeof bad);
    if (variant == 1) bad[200] ^= 0x01;
    std::memset(out, 0xA5, sizeof out);
    out_len = sizeof out;
    rc = RSA_OAEP_decrypt(&priv, bad, ct_len, variant == 0 ? other : label, sizeof label, out, &out_len);
    Declassify(&rc);
    Declassify(&out_len);
    Declassify(out, sizeof out);
    Expect(rc == 0x1602 && out_len == sizeof out && out[0] == 0xA5 && out[255] == 0xA5, "rejected decryption");
  }

  // Signing.
  uint8_t sig[256];
  uint32_t sig_len = sizeof sig;
  rc = sign_RSASSA(msg, sizeof msg, sig, &sig_len, &priv, 0);
  Declassify(&rc);
  Declassify(&sig_len);
  Declassify(sig, sizeof sig);
  Expect(rc == 0 && sig_len == 256, "sign");
  Expect(verify_RSASSA(msg, sizeof msg, sig, sig_len, &pub) == 0, "signature verifies");

  // The MULX kernels on the secret prime p and exponent dp, against the portable kernels.
#if defined(BSA_CT_HAVE_MULX)
  {
    using bsa_ct::u64;
    u64 p[16], dp[16], wide[32], base[16], want[16], got[16];
    bsa_ct::FromWords(p, 16, priv.p, 32);
    bsa_ct::FromWords(dp, 16, priv.dp, 32);
    Declassify(p, sizeof p);
    Declassify(dp, sizeof dp);
    Expect(TvGetRamdom(reinterpret_cast<uint8_t*>(wide), sizeof wide) == 0, "random base");
    wide[31] >>= 1;  // below 2^2047 < p * 2^1024
    bsa_ct::Mont ctx;
    bsa_ct::MontInit(&ctx, p, 16, bsa_ct::MontPath::kPortable);
    bsa_ct::MontReduce(ctx, base, wide);
    bsa_ct::ToMont(ctx, base, base);
    bsa_ct::MontExp(ctx, want, base, dp, 16, 1024);
    VALGRIND_MAKE_MEM_UNDEFINED(p, sizeof p);
    VALGRIND_MAKE_MEM_UNDEFINED(dp, sizeof dp);
    VALGRIND_MAKE_MEM_UNDEFINED(base, sizeof base);
    bsa_ct::MontInit(&ctx, p, 16, bsa_ct::MontPath::kPortable);
    const bsa_ct::Kernels k = bsa_ct::KernelsOf<bsa_ct::RowMulxFast, bsa_ct::DiagMulx, 16>();
    ctx.mul = k.mul;
    ctx.sqr = k.sqr;
    ctx.red = k.red;
    bsa_ct::MontExp(ctx, got, base, dp, 16, 1024);
    bsa_ct::FromMont(ctx, got, got);
    bsa_ct::FromMont(ctx, want, want);
    Declassify(got, sizeof got);
    Declassify(want, sizeof want);
    Expect(std::memcmp(got, want, sizeof got) == 0, "MULX power equals the portable one");
  }
#endif

  std::printf("%s\n", g_failures == 0 ? "rsa_ct: results correct" : "rsa_ct: wrong results");
  return g_failures == 0 ? 0 : 1;
}

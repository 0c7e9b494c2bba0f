// RSA-2048 beside OpenSSL in the same run: the private operation (PSS signing, CRT with blinding), the
// public operation (PSS verification), OAEP decryption, and key generation (median of several). Each
// iteration runs ours and then OpenSSL's on the same key and data, so both see the same machine load;
// the counters give each side's median and fastest time per operation and the ratios ours / OpenSSL
// (the median and fastest iterations are the steadier figures on a shared machine). A summary follows
// the table; the goals are ratios to OpenSSL's time.
//
//   build/bin/bench_rsa
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "arith_ct.h"
#include "ctr_drbg_u.h"
#include "rsa_u.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

BIGNUM* WordsToBn(const uint32_t* words, int count) {
  Bytes bytes(4 * count);
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < 4; ++j) bytes[4 * i + j] = uint8_t(words[count - 1 - i] >> (24 - 8 * j));
  }
  return BN_bin2bn(bytes.data(), int(bytes.size()), nullptr);
}

// Our key as an OpenSSL key, so both sides compute with the same numbers.
EVP_PKEY* ToEvp(const _RSA_PRIVATE_KEY& k) {
  BN_CTX* bn = BN_CTX_new();
  BIGNUM *n = WordsToBn(k.n, 64), *p = WordsToBn(k.p, 32), *q = WordsToBn(k.q, 32);
  BIGNUM *dp = WordsToBn(k.dp, 32), *dq = WordsToBn(k.dq, 32), *qinv = WordsToBn(k.qinv, 32);
  BIGNUM *e = BN_new(), *d = BN_new(), *phi = BN_new(), *p1 = BN_dup(p), *q1 = BN_dup(q);
  BN_set_word(e, 65537);
  BN_sub_word(p1, 1);
  BN_sub_word(q1, 1);
  BN_mul(phi, p1, q1, bn);
  BN_mod_inverse(d, e, phi, bn);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) != 1) key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  for (BIGNUM* b : {n, p, q, dp, dq, qinv, e, d, phi, p1, q1}) BN_free(b);
  BN_CTX_free(bn);
  return key;
}

struct Fixture {
  _RSA_PRIVATE_KEY priv{};
  _RSA_PUBLIC_KEY pub{};
  EVP_PKEY* evp = nullptr;
  Bytes msg = Bytes(32, 0x5A);
  Bytes sig = Bytes(256);
  Bytes ct = Bytes(256);
  Fixture() {
    TvRBGInitialize();
    RSA_Key_Gen(2048, &priv, &pub);
    evp = ToEvp(priv);
    uint32_t len = 256;
    sign_RSASSA(msg.data(), uint32_t(msg.size()), sig.data(), &len, &priv, 0);
    len = 256;
    RSA_OAEP_encrypt(&pub, msg.data(), uint32_t(msg.size()), nullptr, 0, ct.data(), &len, 0);
  }
};
const Fixture& Data() {
  static const Fixture f;
  return f;
}

bool SetPss(EVP_PKEY_CTX* ctx) {
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
}

bool OpenSslSign(const Fixture& d, Bytes* sig) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  size_t len = sig->size();
  bool ok = EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, d.evp) == 1 && SetPss(pctx) &&
            EVP_DigestSign(md, sig->data(), &len, d.msg.data(), d.msg.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

bool OpenSslVerify(const Fixture& d) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, d.evp) == 1 && SetPss(pctx) &&
            EVP_DigestVerify(md, d.sig.data(), d.sig.size(), d.msg.data(), d.msg.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

bool OpenSslDecrypt(const Fixture& d, Bytes* out) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, d.evp, nullptr);
  size_t len = out->size();
  bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1 &&
            EVP_PKEY_decrypt(ctx, out->data(), &len, d.ct.data(), d.ct.size()) == 1 && len == d.msg.size();
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

struct Summary {
  const char* name;
  double goal;
  double ours_ms = 0, ref_ms = 0;            // median
  double ours_best_ms = 0, ref_best_ms = 0;  // fastest iteration
};
Summary g_summary[4] = {{"private op (PSS sign)", 2},
                        {"public op (PSS verify)", 1.2},
                        {"OAEP decrypt", 2},
                        {"key generation", 10}};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

enum Op { kSign, kVerify, kDecrypt };

void Operation(benchmark::State& state, Op op) {
  const Fixture& d = Data();
  Bytes out(512);
  std::vector<double> ours_s, ref_s;
  for (auto _ : state) {
    auto t0 = Clock::now();
    uint32_t len = 256, rc = 0;
    switch (op) {
      case kSign:
        rc = sign_RSASSA(d.msg.data(), uint32_t(d.msg.size()), out.data(), &len, &d.priv, 0);
        break;
      case kVerify:
        rc = verify_RSASSA(d.msg.data(), uint32_t(d.msg.size()), d.sig.data(), 256, &d.pub);
        break;
      case kDecrypt:
        rc = RSA_OAEP_decrypt(&d.priv, d.ct.data(), 256, nullptr, 0, out.data(), &len);
        break;
    }
    benchmark::DoNotOptimize(out.data());
    auto t1 = Clock::now();
    bool ok = op == kSign ? OpenSslSign(d, &out) : op == kVerify ? OpenSslVerify(d) : OpenSslDecrypt(d, &out);
    benchmark::DoNotOptimize(out.data());
    auto t2 = Clock::now();
    if (rc != 0 || !ok) {
      state.SkipWithError("operation failed");
      return;
    }
    ours_s.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    ref_s.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  Summary& s = g_summary[op];
  s.ours_ms = Median(ours_s);
  s.ref_ms = Median(ref_s);
  s.ours_best_ms = *std::min_element(ours_s.begin(), ours_s.end());
  s.ref_best_ms = *std::min_element(ref_s.begin(), ref_s.end());
  state.counters["ours_median_ms"] = s.ours_ms;
  state.counters["openssl_median_ms"] = s.ref_ms;
  state.counters["ratio_median"] = s.ours_ms / s.ref_ms;
  state.counters["ratio_fastest"] = s.ours_best_ms / s.ref_best_ms;
}

void BM_rsa2048_sign_pss(benchmark::State& state) { Operation(state, kSign); }
void BM_rsa2048_verify_pss(benchmark::State& state) { Operation(state, kVerify); }
void BM_rsa2048_decrypt_oaep(benchmark::State& state) { Operation(state, kDecrypt); }

// Prime search times vary a lot from key to key, so the figure is the median of several keys per side.
void BM_rsa2048_keygen(benchmark::State& state) {
  constexpr int kKeys = 11;
  for (auto _ : state) {
    std::vector<double> ours, ref;
    for (int i = 0; i < kKeys; ++i) {
      _RSA_PRIVATE_KEY priv;
      _RSA_PUBLIC_KEY pub;
      auto t0 = Clock::now();
      uint32_t rc = RSA_Key_Gen(2048, &priv, &pub);
      auto t1 = Clock::now();
      EVP_PKEY* key = EVP_RSA_gen(2048);
      auto t2 = Clock::now();
      if (rc != 0 || key == nullptr) {
        state.SkipWithError("key generation failed");
        return;
      }
      EVP_PKEY_free(key);
      ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      ref.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    Summary& s = g_summary[3];
    s.ours_ms = Median(ours);
    s.ref_ms = Median(ref);
    s.ours_best_ms = *std::min_element(ours.begin(), ours.end());
    s.ref_best_ms = *std::min_element(ref.begin(), ref.end());
    state.counters["ours_median_ms"] = s.ours_ms;
    state.counters["openssl_median_ms"] = s.ref_ms;
    state.counters["ratio_median"] = s.ours_ms / s.ref_ms;
  }
}

// One fixed-window 1024-bit exponentiation (the work of one CRT half) on each Montgomery path beside
// OpenSSL's constant-time BN_mod_exp_mont_consttime on the same numbers: the kernels' speed without
// the padding, blinding and set-up around them.
void BM_mont_exp1024(benchmark::State& state) {
  const auto path = state.range(0) ? bsa_ct::MontPath::kMulx : bsa_ct::MontPath::kPortable;
  if (!bsa_ct::mont_path_available(path)) {
    state.SkipWithError("path not available on this processor");
    return;
  }
  const Fixture& d = Data();
  BIGNUM *p = WordsToBn(d.priv.p, 32), *dp = WordsToBn(d.priv.dp, 32), *x = BN_new(), *y = BN_new();
  BN_CTX* bn = BN_CTX_new();
  BN_rand_range(x, p);
  uint64_t pl[16], el[16], xl[16], out[16];
  std::vector<uint8_t> bytes(128);
  for (auto [bnv, limbs] : {std::pair{p, pl}, std::pair{dp, el}, std::pair{x, xl}}) {
    BN_bn2lebinpad(bnv, bytes.data(), 128);
    std::memcpy(limbs, bytes.data(), 128);  // little-endian limbs on x86-64
  }
  bsa_ct::Mont ctx;
  bsa_ct::MontInit(&ctx, pl, 16, path);
  bsa_ct::ToMont(ctx, xl, xl);
  std::vector<double> ours, ref;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bsa_ct::MontExp(ctx, out, xl, el, 16, 1024);
    benchmark::DoNotOptimize(out);
    auto t1 = Clock::now();
    BN_mod_exp_mont_consttime(y, x, dp, p, bn, nullptr);
    auto t2 = Clock::now();
    ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    ref.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  state.counters["ours_median_us"] = Median(ours);
  state.counters["openssl_median_us"] = Median(ref);
  state.counters["ratio_median"] = Median(ours) / Median(ref);
  for (BIGNUM* b : {p, dp, x, y}) BN_free(b);
  BN_CTX_free(bn);
}

BENCHMARK(BM_mont_exp1024)->Arg(0)->Arg(1)->ArgName("mulx")->MinTime(0.5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rsa2048_sign_pss)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rsa2048_verify_pss)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rsa2048_decrypt_oaep)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rsa2048_keygen)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf(
      "\nRSA-2048, ms per operation    ours median  OpenSSL median  ratio | ours best  OpenSSL best  ratio | goal\n");
  for (const Summary& s : g_summary) {
    if (s.ref_ms == 0) continue;
    std::printf("  %-28s %11.3f  %14.3f  %5.2f | %9.3f  %12.3f  %5.2f | %4.1f\n", s.name, s.ours_ms, s.ref_ms,
                s.ours_ms / s.ref_ms, s.ours_best_ms, s.ref_best_ms, s.ours_best_ms / s.ref_best_ms, s.goal);
  }
  std::printf("  (key generation: median and fastest of the keys made; the goal applies to the median)\n");
  return 0;
}

// ARIA-256-CBC over 64 KiB buffers: our unit (Encrypt/Decrypt, padding included) beside OpenSSL's EVP
// aria-256-cbc, measured in the same iterations (ours, then OpenSSL, on the same data) so that both see
// the same machine load. The benchmark's own time is the pair; the counters give each throughput in
// MiB/s and the ratio ours / OpenSSL, each side timed on the thread's CPU clock so that time spent
// preempted on a loaded machine counts for neither. Each implementation path this processor offers is
// measured (GFNI with AVX2, GFNI, AES-NI with VAES, AES-NI on 128-bit registers, portable; the default one is what the
// module uses), each beside OpenSSL. TVCF_CPU_CAP removes paths as it does in the module. A summary
// follows the table.
//
//   build/bin/bench_aria
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aria_u.h"

namespace {

// The calling thread's CPU time in seconds.
double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
constexpr uint32_t kSize = 64 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

struct Fixture {
  _tag_sk_key_buffer key{};
  std::vector<uint8_t> plain = std::vector<uint8_t>(kSize);
  std::vector<uint8_t> cipher;  // our Encrypt of plain (kSize + 16 bytes)
  Fixture() {
    key.key_len = 32;
    uint32_t x = 0x2545F491u;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return uint8_t(x);
    };
    for (auto& b : key.key) b = next();
    for (auto& b : key.iv) b = next();
    for (auto& b : plain) b = next();
    cipher.resize(kSize + 16);
    uint32_t len = uint32_t(cipher.size());
    Encrypt(&key, ARIA_OP_CBC, plain.data(), kSize, cipher.data(), &len);
  }
};
const Fixture& Data() {
  static const Fixture f;
  return f;
}

struct Summary {
  double ours = 0, ref = 0;
};
using aria_u_detail::AriaPath;
constexpr int kPaths = 5;  // AriaPath's values
Summary g_summary[kPaths][2];  // [path][0 encrypt, 1 decrypt]

// OpenSSL's EVP over the same bytes, with the same padding. Returns the output length.
int OpenSslCbc(bool encrypt, const uint8_t* in, int in_len, uint8_t* out) {
  const Fixture& d = Data();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, fin = 0;
  EVP_CipherInit_ex(ctx, EVP_aria_256_cbc(), nullptr, d.key.key, d.key.iv, encrypt ? 1 : 0);
  EVP_CipherUpdate(ctx, out, &len, in, in_len);
  EVP_CipherFinal_ex(ctx, out + len, &fin);
  EVP_CIPHER_CTX_free(ctx);
  return len + fin;
}

void Cbc(benchmark::State& state, AriaPath path, bool encrypt) {
  if (!aria_u_detail::aria_path_available(path)) {
    state.SkipWithError("path not available on this processor");
    return;
  }
  const Fixture& d = Data();
  const uint8_t* in = encrypt ? d.plain.data() : d.cipher.data();
  const uint32_t in_len = encrypt ? kSize : kSize + 16;
  std::vector<uint8_t> out(kSize + 32);
  double ours_best = 1e9, ref_best = 1e9;
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    uint32_t out_len = uint32_t(out.size());
    const uint32_t rc = encrypt ? aria_u_detail::Encrypt_on(path, &d.key, ARIA_OP_CBC, in, in_len, out.data(), &out_len)
                                : aria_u_detail::Decrypt_on(path, &d.key, ARIA_OP_CBC, in, in_len, out.data(), &out_len);
    benchmark::DoNotOptimize(out.data());
    const double t1 = ThreadSeconds();
    const int ref_len = OpenSslCbc(encrypt, in, int(in_len), out.data());
    benchmark::DoNotOptimize(out.data());
    const double t2 = ThreadSeconds();
    if (rc != 0 || ref_len != int(out_len)) {
      state.SkipWithError("length or result mismatch");
      return;
    }
    const double a = t1 - t0;
    const double b = t2 - t1;
    if (a < ours_best) ours_best = a;
    if (b < ref_best) ref_best = b;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
  const double mib = double(kSize) / kMiB;
  Summary& s = g_summary[int(path)][encrypt ? 0 : 1];
  s.ours = mib / ours_best;
  s.ref = mib / ref_best;
  state.counters["ours_MiB/s"] = s.ours;
  state.counters["openssl_MiB/s"] = s.ref;
  state.counters["ratio"] = s.ours / s.ref;
}

void BM_aria256_cbc_encrypt_64KiB_gfniwide(benchmark::State& state) { Cbc(state, AriaPath::kGfniWide, true); }
void BM_aria256_cbc_decrypt_64KiB_gfniwide(benchmark::State& state) { Cbc(state, AriaPath::kGfniWide, false); }
void BM_aria256_cbc_encrypt_64KiB_gfni(benchmark::State& state) { Cbc(state, AriaPath::kGfni, true); }
void BM_aria256_cbc_decrypt_64KiB_gfni(benchmark::State& state) { Cbc(state, AriaPath::kGfni, false); }
void BM_aria256_cbc_encrypt_64KiB_vaes(benchmark::State& state) { Cbc(state, AriaPath::kVaes, true); }
void BM_aria256_cbc_decrypt_64KiB_vaes(benchmark::State& state) { Cbc(state, AriaPath::kVaes, false); }
void BM_aria256_cbc_encrypt_64KiB_aesni(benchmark::State& state) { Cbc(state, AriaPath::kAesni, true); }
void BM_aria256_cbc_decrypt_64KiB_aesni(benchmark::State& state) { Cbc(state, AriaPath::kAesni, false); }
void BM_aria256_cbc_encrypt_64KiB_portable(benchmark::State& state) { Cbc(state, AriaPath::kPortable, true); }
void BM_aria256_cbc_decrypt_64KiB_portable(benchmark::State& state) { Cbc(state, AriaPath::kPortable, false); }
BENCHMARK(BM_aria256_cbc_encrypt_64KiB_gfniwide)->MinTime(1.0);
BENCHMARK(BM_aria256_cbc_decrypt_64KiB_gfniwide)->MinTime(1.0);
BENCHMARK(BM_aria256_cbc_encrypt_64KiB_gfni)->MinTime(1.0);
BENCHMARK(BM_aria256_cbc_decrypt_64KiB_gfni)->MinTime(1.0);
BENCHMARK(BM_aria256_cbc_encrypt_64KiB_vaes)->MinTime(1.0);
BENCHMARK(BM_aria256_cbc_decrypt_64KiB_vaes)->MinTime(1.0);
BENCHMARK(BM_aria256_cbc_encrypt_64KiB_aesni)->MinTime(1.0);
BENCHMARK(BM_aria256_cbc_decrypt_64KiB_aesni)->MinTime(1.0);
BENCHMARK(BM_aria256_cbc_encrypt_64KiB_portable)->MinTime(1.0);
BENCHMARK(BM_aria256_cbc_decrypt_64KiB_portable)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nARIA-256-CBC, 64 KiB buffers, fastest iteration of each side, measured side by side\n");
  std::printf("  %-32s %10s   %17s   %s\n", "", "ours MiB/s", "OpenSSL EVP MiB/s", "ratio (goal >= 1.0)");
  // Fastest path first, as the module picks them.
  const AriaPath order[kPaths] = {AriaPath::kGfniWide, AriaPath::kGfni, AriaPath::kVaes, AriaPath::kAesni,
                                  AriaPath::kPortable};
  const char* const path_names[kPaths] = {"portable", "GFNI", "AES-NI", "AES-NI+VAES", "GFNI+AVX2"};
  const char* names[2] = {"encrypt", "decrypt"};
  for (AriaPath path : order) {
    for (int i = 0; i < 2; ++i) {
      const Summary& s = g_summary[int(path)][i];
      if (s.ref == 0) continue;
      const bool is_default = path == aria_u_detail::aria_default_path();
      const std::string name = std::string(names[i]) + ", " + path_names[int(path)] + (is_default ? " (default)" : "");
      std::printf("  %-32s %10.1f   %17.1f   %5.2f\n", name.c_str(), s.ours, s.ref, s.ours / s.ref);
    }
  }
  return 0;
}

// SHA-256 and SHA-512 over 1 MiB buffers: our unit beside OpenSSL's EVP interface, measured in the
// same iterations (ours, then OpenSSL, on the same buffer) so that both see the same machine load.
// The benchmark's own time and bytes_per_second are ours (mean over the iterations; the CPU column
// covers both sides). The counters ours_MiB/s, openssl_MiB/s and ratio (ours / OpenSSL) come from each
// side's fastest iteration, the figure least disturbed by other work on a shared machine. A summary
// follows the table.
//
//   build/bin/bench_sha                      (all)
//   build/bin/bench_sha --benchmark_filter=sha256

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sha_u.h"

namespace {

using Clock = std::chrono::steady_clock;
using sha_u_detail::Sha256Path;

constexpr std::size_t kSize = 1u << 20;
constexpr double kMiB = 1024.0 * 1024.0;

const std::vector<unsigned char>& Input() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> v(kSize);
    std::uint32_t x = 0x12345678u;
    for (auto& byte : v) {
      x = x * 1664525u + 1013904223u;
      byte = static_cast<unsigned char>(x >> 24);
    }
    return v;
  }();
  return data;
}

struct Summary {
  std::string name;
  double ours = 0;  // MiB/s
  double ref = 0;   // MiB/s
  double goal = 0;  // minimum ratio, 0 when none is set
};
std::vector<Summary>& Summaries() {
  static std::vector<Summary> all;
  return all;
}

using OursFn = void (*)(const unsigned char*, std::size_t, unsigned char*);

void Sha256Portable(const unsigned char* in, std::size_t len, unsigned char* out) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha_u_detail::sha256_hash_on(Sha256Path::kPortable, &ctx, in, len);
  sha_u_detail::sha256_final_on(Sha256Path::kPortable, &ctx);
  std::memcpy(out, ctx.buf, TV_SHA256_DIGEST_LEN);
}

void Sha256ShaNi(const unsigned char* in, std::size_t len, unsigned char* out) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha_u_detail::sha256_hash_on(Sha256Path::kShaNi, &ctx, in, len);
  sha_u_detail::sha256_final_on(Sha256Path::kShaNi, &ctx);
  std::memcpy(out, ctx.buf, TV_SHA256_DIGEST_LEN);
}

void Sha256Default(const unsigned char* in, std::size_t len, unsigned char* out) {
  hash_SHA256(in, static_cast<std::uint32_t>(len), out, TV_SHA256_DIGEST_LEN);
}

void Sha512Default(const unsigned char* in, std::size_t len, unsigned char* out) {
  hash_SHA512(in, static_cast<std::uint32_t>(len), out, TV_SHA512_DIGEST_LEN);
}

void Paired(benchmark::State& state, const std::string& name, OursFn ours, const char* mdName,
            std::size_t digestLen, double goal) {
  const unsigned char* in = Input().data();
  EVP_MD* md = EVP_MD_fetch(nullptr, mdName, nullptr);
  EVP_MD_CTX* mdctx = EVP_MD_CTX_new();
  if (md == nullptr || mdctx == nullptr) {
    state.SkipWithError("OpenSSL digest unavailable");
    EVP_MD_CTX_free(mdctx);
    EVP_MD_free(md);
    return;
  }
  unsigned char mine[64] = {};
  unsigned char theirs[64] = {};
  double oursBest = 1e9;
  double refBest = 1e9;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours(in, kSize, mine);
    benchmark::DoNotOptimize(mine);
    const auto t1 = Clock::now();
    unsigned int len = 0;
    EVP_DigestInit_ex(mdctx, md, nullptr);
    EVP_DigestUpdate(mdctx, in, kSize);
    EVP_DigestFinal_ex(mdctx, theirs, &len);
    benchmark::DoNotOptimize(theirs);
    const auto t2 = Clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count();
    const double b = std::chrono::duration<double>(t2 - t1).count();
    if (a < oursBest) oursBest = a;
    if (b < refBest) refBest = b;
    state.SetIterationTime(a);
  }
  EVP_MD_CTX_free(mdctx);
  EVP_MD_free(md);
  if (std::memcmp(mine, theirs, digestLen) != 0) {
    state.SkipWithError("digest differs from OpenSSL");
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  Summary s{name, kSize / oursBest / kMiB, kSize / refBest / kMiB, goal};
  state.counters["ours_MiB/s"] = s.ours;
  state.counters["openssl_MiB/s"] = s.ref;
  state.counters["ratio"] = s.ours / s.ref;
  // The framework calls this function again while it sizes the run; the last call is the one shown.
  for (auto& old : Summaries()) {
    if (old.name == name) {
      old = s;
      return;
    }
  }
  Summaries().push_back(s);
}

void Register(const std::string& name, OursFn ours, const char* mdName, std::size_t digestLen, double goal) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [=](benchmark::State& st) { Paired(st, name, ours, mdName, digestLen, goal); })
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  const bool shaNi = sha_u_detail::sha256_path_available(Sha256Path::kShaNi);
  // The required figure: the path the unit uses by default, against OpenSSL (which uses the SHA
  // instructions too where the processor has them).
  Register(std::string("sha256/1MiB/default(") + (shaNi ? "sha-ni" : "portable") + ")", Sha256Default,
           "SHA256", TV_SHA256_DIGEST_LEN, 0.8);
  if (shaNi) Register("sha256/1MiB/sha-ni", Sha256ShaNi, "SHA256", TV_SHA256_DIGEST_LEN, 0);
  Register("sha256/1MiB/portable", Sha256Portable, "SHA256", TV_SHA256_DIGEST_LEN, 0);
  Register("sha512/1MiB/portable", Sha512Default, "SHA512", TV_SHA512_DIGEST_LEN, 0);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf(
      "\nsummary (MiB/s over 1 MiB buffers, fastest iteration of each side, measured side by side):\n");
  for (const auto& s : Summaries()) {
    std::printf("  %-34s ours %8.1f   openssl %8.1f   ratio %.3f", s.name.c_str(), s.ours, s.ref,
                s.ours / s.ref);
    if (s.goal > 0) std::printf("   goal >= %.2f: %s", s.goal, s.ours / s.ref >= s.goal ? "met" : "NOT MET");
    std::printf("\n");
  }
  return 0;
}

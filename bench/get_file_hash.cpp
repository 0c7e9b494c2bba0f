// SHA-256 of a 256 MiB file in the page cache: the agent's oqfGetFileHash beside `openssl dgst -sha256` on
// the same file, in the same run. Prints both throughputs and the ratio (ours / OpenSSL).
// `bench_get_file_hash --digest FILE` prints oqfGetFileHash of FILE and nothing else, so that the same
// code can be timed as a whole process beside `sha256sum FILE`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "install/oqFileDigest.h"

namespace {

constexpr size_t kFileSize = 256u << 20;

const std::string& TestFile() {
  static const std::string path = [] {
    std::string p = "/tmp/tvg_bench_get_file_hash_" + std::to_string(getpid());
    std::ofstream out(p, std::ios::binary);
    std::mt19937_64 gen(1);
    std::vector<uint64_t> block(1 << 17);
    for (size_t written = 0; written < kFileSize; written += block.size() * 8) {
      for (auto& v : block) v = gen();
      out.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
    }
    std::atexit([] { std::remove(TestFile().c_str()); });
    return p;
  }();
  return path;
}

void BM_GetFileHash(benchmark::State& state) {
  const std::string& path = TestFile();
  for (auto _ : state) {
    auto hex = oqfGetFileHash(path);
    if (hex.size() != 64) state.SkipWithError("digest failed");
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}
BENCHMARK(BM_GetFileHash)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_OpenSslDgstCommand(benchmark::State& state) {
  const std::string command = "openssl dgst -sha256 " + TestFile() + " >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("openssl dgst failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}
BENCHMARK(BM_OpenSslDgstCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Reports each throughput beside the other and the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const double seconds = run.GetAdjustedRealTime() * 1e-3;  // milliseconds per iteration
      const double rate = kFileSize / seconds / (1 << 20);
      if (run.benchmark_name().find("GetFileHash") != std::string::npos) ours_ = rate;
      if (run.benchmark_name().find("OpenSsl") != std::string::npos) reference_ = rate;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (ours_ > 0 && reference_ > 0) {
      std::printf("\noqfGetFileHash of a 256 MiB cached file: ours %.0f MiB/s, openssl dgst %.0f MiB/s, ratio %.2f\n",
                  ours_, reference_, ours_ / reference_);
    }
  }

 private:
  double ours_ = 0, reference_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--digest") {
    const std::string hex = oqfGetFileHash(argv[2]);
    if (hex.empty()) return 1;
    std::printf("%s  %s\n", hex.c_str(), argv[2]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

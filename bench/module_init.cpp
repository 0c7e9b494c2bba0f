// Wall time of TvInit through the shipped module (build/bin/libtvcf_osx_u.dylib, loaded with dlopen as the
// agent loads it): known-answer tests, the noise health test (two gatherings) and the generator's
// seeding (one gathering). Beside it, in the same run: TvSelfTest on a ready handle (the same work), one
// noise gathering (GetNoise), and the reference, one sequential run of the five noise commands through /bin/sh with their output read.
//
//   build/bin/bench_module_init
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "noise_mac.h"
#include "tv_cu.h"

namespace {

CTv_cu* Module() {
  static CTv_cu* module = [] {
    char exe[PATH_MAX] = {0};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string();
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    void* lib = dlopen((dir + "libtvcf_osx_u.dylib").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return static_cast<CTv_cu*>(nullptr);
    auto get = reinterpret_cast<TvGetCTvCuFn>(dlsym(lib, "getCTv_cu"));
    return get != nullptr ? get() : nullptr;
  }();
  return module;
}

void BM_TvInit(benchmark::State& state) {
  CTv_cu* m = Module();
  if (m == nullptr) {
    state.SkipWithError("cannot load libtvcf_osx_u.dylib beside the benchmark");
    return;
  }
  for (auto _ : state) {
    void* handle = nullptr;
    const uint32_t rc = m->TvInit(&handle);
    state.PauseTiming();
    m->TvDestroy(handle);
    if (rc != TV_OK) state.SkipWithError("TvInit failed");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TvInit)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_TvSelfTest(benchmark::State& state) {
  CTv_cu* m = Module();
  void* handle = nullptr;
  if (m == nullptr || m->TvInit(&handle) != TV_OK) {
    state.SkipWithError("no ready module");
    return;
  }
  for (auto _ : state) {
    if (m->TvSelfTest(handle) != TV_OK) state.SkipWithError("TvSelfTest failed");
  }
  m->TvDestroy(handle);
}
BENCHMARK(BM_TvSelfTest)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// One noise gathering as the module does it (the five commands run side by side).
void BM_GetNoise(benchmark::State& state) {
  uint8_t pool[64] = {0};
  for (auto _ : state) {
    GetNoise(pool, sizeof pool);
    benchmark::DoNotOptimize(pool);
  }
}
BENCHMARK(BM_GetNoise)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Reference: the five noise commands once, one after another, output read and discarded.
void BM_NoiseCommandsSequentialReference(benchmark::State& state) {
  const char* const commands[] = {"/bin/df -a", "/bin/ps -efjlMv", "/bin/launchctl list", "/usr/sbin/sysctl -a",
                                  "/usr/bin/uptime"};
  char line[1024];
  for (auto _ : state) {
    for (const char* command : commands) {
      FILE* out = popen((std::string(command) + " 2>/dev/null").c_str(), "r");
      if (out == nullptr) continue;
      while (fgets(line, sizeof line, out) != nullptr) benchmark::DoNotOptimize(line);
      pclose(out);
    }
  }
}
BENCHMARK(BM_NoiseCommandsSequentialReference)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

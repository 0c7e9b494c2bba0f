// The module's processor capabilities: detection against the kernel's flags, the TVCF_CPU_CAP mask's
// grammar, and that the variable, set in a process's environment, removes what it names from every
// unit's choice of path and never adds anything.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CpuFlags.h"
#include "support/ChildProcess.h"
#include "tv_cpu.h"

namespace tvgtest {

bool ReadCpuFlags(std::vector<std::string>* flags) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string w; words >> w;) flags->push_back(w);
    return true;
  }
  return false;
}

bool CpuCapsFromFlags(uint32_t* caps) {
  std::vector<std::string> flags;
  if (!ReadCpuFlags(&flags)) return false;
  auto has = [&](const char* f) { return std::find(flags.begin(), flags.end(), f) != flags.end(); };
  const bool sse = has("ssse3") && has("sse4_1");
  uint32_t c = 0;
  if (sse && has("aes")) c |= TV_CPU_AESNI;
  if ((c & TV_CPU_AESNI) && has("avx") && has("avx2") && has("vaes")) c |= TV_CPU_VAES;
  if (sse && has("gfni")) c |= TV_CPU_GFNI;
  if (sse && has("sha_ni")) c |= TV_CPU_SHANI;
  if (has("bmi2") && has("adx")) c |= TV_CPU_MULX;
  if (has("avx512f")) c |= TV_CPU_AVX512;
  if (has("avx") && has("avx2")) c |= TV_CPU_AVX2;
  *caps = c;
  return true;
}

bool ExpectedCpuCaps(uint32_t* caps) {
  if (!CpuCapsFromFlags(caps)) return false;
  *caps &= tv_cpu_allowed_by(std::getenv("TVCF_CPU_CAP"));
  return true;
}

}  // namespace tvgtest

namespace {

TEST(CpuCapsTest, MaskValuesLeaveWhatTheyName) {
  const uint32_t kAll = TV_CPU_ALL;
  const struct {
    const char* value;
    uint32_t allowed;
  } cases[] = {
      {nullptr, kAll},
      {"", kAll},
      {" , ", kAll},
      {"none", 0},
      {"aesni", TV_CPU_AESNI},
      {"aesni,vaes", TV_CPU_AESNI | TV_CPU_VAES},
      {"vaes", 0},  // VAES alone is never used
      {"gfni shani\tmulx", TV_CPU_GFNI | TV_CPU_SHANI | TV_CPU_MULX},
      {"-gfni", kAll & ~TV_CPU_GFNI},
      {"-gfni,-vaes", kAll & ~(TV_CPU_GFNI | TV_CPU_VAES)},
      {" -gfni ,  -vaes ", kAll & ~(TV_CPU_GFNI | TV_CPU_VAES)},
      {"-aesni", kAll & ~(TV_CPU_AESNI | TV_CPU_VAES)},
      {"-avx512,-mulx,-shani", kAll & ~(TV_CPU_AVX512 | TV_CPU_MULX | TV_CPU_SHANI)},
      {"aesni,vaes,-vaes", TV_CPU_AESNI},
      {"avx512,gfni,-gfni", TV_CPU_AVX512},
      {"gfnii", 0},  // an unknown name still starts from nothing
      {"-gfnii", kAll},
      {"GFNI", 0},  // names are lower case
      {"aesni,vaes,gfni,shani,mulx,avx512,avx2", kAll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : "unset");
    EXPECT_EQ(c.allowed, tv_cpu_allowed_by(c.value));
  }
}

// Run on its own, and again by the test below with the variable set.
TEST(CpuCapsTest, DetectionFollowsTheProcessorFlagsLessTheMask) {
  uint32_t flags = 0, expected = 0;
  if (!tvgtest::CpuCapsFromFlags(&flags) || !tvgtest::ExpectedCpuCaps(&expected)) {
    GTEST_SKIP() << "/proc/cpuinfo lists no processor flags";
  }
  EXPECT_EQ(flags, tv_cpu_detected());
  EXPECT_EQ(expected, tv_cpu_caps());
  EXPECT_EQ(0u, tv_cpu_caps() & ~tv_cpu_detected()) << "the mask never adds";
}

// This binary's own checks of every unit's default path, run again in child processes with the
// variable set: each must see the capabilities removed, and nothing else change.
TEST(CpuCapsTest, TheVariableRemovesPathsInEveryUnit) {
  if (std::getenv("TVCF_CPU_CAP") != nullptr) GTEST_SKIP() << "runs only where the variable is unset";
  uint32_t expected = 0;
  if (!tvgtest::ExpectedCpuCaps(&expected)) GTEST_SKIP() << "/proc/cpuinfo lists no processor flags";
  const std::string filter =
      "--gtest_filter=CpuCapsTest.DetectionFollowsTheProcessorFlagsLessTheMask:AriaTest.PathsFollowTheProcessorFlags:"
      "ShaDispatch.DefaultPathFollowsTheProcessor:ArithCtTest.DefaultPathFollowsTheProcessor";
  for (const char* value : {"none", "aesni", "aesni,vaes", "-gfni", "-gfni,-vaes", "-avx2", "-aesni,-shani,-mulx,-avx512"}) {
    SCOPED_TRACE(value);
    int out[2];
    ASSERT_EQ(0, pipe(out));
    tvgtest::SpawnOptions options;
    options.environment = {{"TVCF_CPU_CAP", value}};
    options.standardOutput = out[1];
    const pid_t pid = tvgtest::Spawn("/proc/self/exe", {"tvg_crypto_tests", filter}, options);
    close(out[1]);
    ASSERT_GT(pid, 0);
    const std::string output = tvgtest::ReadToEnd(out[0]);
    const int status = tvgtest::WaitForChild(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 4 tests")) << output;
  }
}

}  // namespace

// tvg_fault_sweep: the long fault sweep over the real agent (see docs/operations.md).
//   tvg_fault_sweep [--services N] [--files N] [--size BYTES] [--calls a;b,c;..] [--faults KILL,EIO,..]
// (--calls: sets of system calls separated by ';', each set a comma-separated strace set)
// Prints the figures per system call and fault; exits 1 when any file was lost or partial or an
// update could not be completed afterwards.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FaultSweep.h"

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::string item;
  for (char c : text + separator) {
    if (c == separator) {
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  tvge2e::SweepOptions options;
  options.services = 3;
  options.filesPerService = 2;
  options.fileSize = 4096;
  std::vector<std::string> calls = {"rename,renameat", "write", "fsync", "unlink,unlinkat", "mkdir,mkdirat"};
  std::vector<std::string> faults = {"KILL", "EIO", "ENOSPC"};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--services") {
      options.services = std::atoi(value.c_str());
    } else if (name == "--files") {
      options.filesPerService = std::atoi(value.c_str());
    } else if (name == "--size") {
      options.fileSize = static_cast<std::size_t>(std::atoll(value.c_str()));
    } else if (name == "--calls") {
      calls = Split(value, ';');
    } else if (name == "--faults") {
      faults = Split(value, ',');
    } else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return 2;
    }
  }
  options.plan.clear();
  for (const std::string& call : calls) options.plan.push_back({call, faults});
  const auto start = std::chrono::steady_clock::now();
  const tvge2e::SweepResults results =
      tvge2e::RunFaultSweep(options, [](const std::string& what, int n, int points) {
        if (n == points || n % 25 == 0) std::fprintf(stderr, "%s %d/%d\n", what.c_str(), n, points);
      });
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("services %d, files per service %d (+ the manifest), %zu bytes each; %lld s\n", options.services,
              options.filesPerService, options.fileSize, static_cast<long long>(seconds));
  std::printf("%s", tvge2e::FormatSweep(results).c_str());
  for (const auto& entry : results) {
    if (entry.second.damaged != 0 || entry.second.notRecovered != 0 || !entry.second.problems.empty()) return 1;
  }
  return 0;
}

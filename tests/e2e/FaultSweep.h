// The fault sweep: an update of several services run by the real agent with one injected fault at
// every occurrence of each system call of a set (kill, or an error), each followed by the checks
// that no product file is lost or partial, that the manifest still unseals to a whole document,
// and that an ordinary run afterwards completes the update.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

namespace tvge2e {

struct SweepOptions {
  int services = 2;
  int filesPerService = 2;     // the first service also replaces the manifest
  std::size_t fileSize = 300;  // bytes of each delivered file
  // Files that replace an old version change a few bytes of it and come with a delta from it, which the
  // agent takes instead of the archive.
  bool deltas = false;
  // Which faults at which calls: each call with its faults ("KILL", or an errno name).
  std::vector<std::pair<std::string, std::vector<std::string>>> plan = {
      {"rename,renameat", {"KILL", "EIO", "ENOSPC"}}, {"write", {"KILL", "EIO", "ENOSPC"}},
      {"fsync", {"KILL", "EIO", "ENOSPC"}},           {"unlink,unlinkat", {"KILL", "EIO", "ENOSPC"}},
      {"mkdir,mkdirat", {"KILL", "EIO", "ENOSPC"}}};
  std::string workFolder;      // where the products are made (a temporary folder when empty)
};

// Outcomes for one (call, action) pair.
struct SweepFigures {
  int points = 0;          // occurrences of the call in an undisturbed run: each was faulted once
  int killed = 0;          // the agent died at the point
  int failedCleanly = 0;   // the run reported a failure (error log) and left the product whole
  int completed = 0;       // the fault was absorbed (retry) or hit a call whose failure is harmless
  int damaged = 0;         // a file lost or partial, or a manifest that does not unseal: must be 0
  int notRecovered = 0;    // the ordinary run afterwards did not complete the update: must be 0
  std::vector<std::string> problems;  // what went wrong, one line per bad point
};

using SweepResults = std::map<std::string, SweepFigures>;  // key: "call/action"

// Runs the sweep; progress (may be empty) is told each finished point. Needs strace and nginx.
SweepResults RunFaultSweep(const SweepOptions& options,
                           const std::function<void(const std::string&, int, int)>& progress = {});

// The figures as a table, one line per (call, action) and a total.
std::string FormatSweep(const SweepResults& results);

}  // namespace tvge2e

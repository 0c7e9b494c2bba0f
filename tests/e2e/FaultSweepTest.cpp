// The fault sweep in its small form: every rename, write, fsync, unlink and mkdir of a two-service
// update killed once, and failed once where an error takes a path of its own. The longer sweep is
// the tvg_fault_sweep tool.
#include <gtest/gtest.h>

#include "FaultInjection.h"
#include "FaultSweep.h"

namespace {

TEST(FaultSweep, EveryPointOfATwoServiceUpdateLeavesTheProductWholeAndRecoverable) {
  if (!tvge2e::HaveStrace()) GTEST_SKIP() << "strace is not installed";
  tvge2e::SweepOptions options;
  options.services = 2;
  options.filesPerService = 1;
  // A kill at every point, and an I/O error at every rename and write (the longer sweep tries
  // every fault at every call).
  options.plan = {{"rename,renameat", {"KILL", "EIO"}},
                  {"write", {"KILL", "EIO"}},
                  {"fsync", {"KILL"}},
                  {"unlink,unlinkat", {"KILL"}},
                  {"mkdir,mkdirat", {"KILL"}}};
  const tvge2e::SweepResults results = tvge2e::RunFaultSweep(options);
  const std::string table = tvge2e::FormatSweep(results);
  ASSERT_EQ(0u, results.count("nginx")) << table;
  std::printf("%s", table.c_str());
  for (const auto& entry : results) {
    SCOPED_TRACE(entry.first);
    EXPECT_EQ(0, entry.second.damaged) << table;
    EXPECT_EQ(0, entry.second.notRecovered) << table;
  }
  // The calls that replace files are there, and every kill lands.
  for (const char* call : {"renameat", "write", "fsync"}) {
    SCOPED_TRACE(call);
    const tvge2e::SweepFigures& kills = results.at(std::string(call) + "/KILL");
    EXPECT_GT(kills.points, 0);
    EXPECT_EQ(kills.points, kills.killed) << table;
  }
}

// The same with deltas in play: both files that replace an old version are rebuilt from a delta (one
// over HTTP, one from a file:// URL). A kill while a delta is fetched, applied or its result installed,
// and a failed write that sends the agent back to the archive, leave every file whole and the next run
// completes.
TEST(FaultSweep, EveryPointOfAnUpdateByDeltaLeavesTheProductWholeAndRecoverable) {
  if (!tvge2e::HaveStrace()) GTEST_SKIP() << "strace is not installed";
  tvge2e::SweepOptions options;
  options.services = 2;
  options.filesPerService = 1;
  options.fileSize = 4000;
  options.deltas = true;
  // The flushes are those of the sweep above: renames and writes are where a delta's way differs.
  options.plan = {{"rename,renameat", {"KILL"}}, {"write", {"KILL", "EIO"}}};
  const tvge2e::SweepResults results = tvge2e::RunFaultSweep(options);
  const std::string table = tvge2e::FormatSweep(results);
  ASSERT_EQ(0u, results.count("nginx")) << table;
  std::printf("%s", table.c_str());
  for (const auto& entry : results) {
    SCOPED_TRACE(entry.first);
    EXPECT_EQ(0, entry.second.damaged) << table;
    EXPECT_EQ(0, entry.second.notRecovered) << table;
  }
  const tvge2e::SweepFigures& writes = results.at("write/KILL");
  EXPECT_GT(writes.points, 0);
  EXPECT_EQ(writes.points, writes.killed) << table;
}

}  // namespace

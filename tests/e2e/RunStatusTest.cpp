// What a run leaves for an administrator: the run status beside the agent, the summary line on
// standard error, tvginst --status and tvgpub log, and the exit status of tvginst --exit-status (the
// service's command) through failures, successes, a restart and a run killed before it recorded.
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "support/BuildSettings.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"

using tvgtest::BinDir;
using tvgtest::CommandResult;
using tvgtest::Delivery;
using tvgtest::PolicyXml;
using tvgtest::Product;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::TempDir;

namespace {

class RunStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { product_.Install(); }

  // The agent with arguments; stdout only, or stderr only.
  CommandResult Agent(const std::string& arguments) const {
    return RunCommand(ShellQuote(product_ / "tvginst") + " " + arguments + " 2>/dev/null");
  }
  CommandResult AgentStderr(const std::string& arguments) const {
    return RunCommand(ShellQuote(product_ / "tvginst") + " " + arguments + " 2>&1 >/dev/null");
  }
  CommandResult Log() const {
    return RunCommand(ShellQuote(BinDir() + "/tvgpub") + " --quiet log " + ShellQuote(product_.Folder()), true);
  }
  std::string StatusFile() const { return product_ / "tvgstatus.txt"; }
  std::string Installed(const std::string& name) const { return dir_ / ("installed/" + name); }

  TempDir dir_;
  Product product_{dir_ / "product", tvgtest::BuildKeys()};
};

TEST_F(RunStatusTest, AFailureThenASuccessAreWhatStatusAndLogReport) {
  Delivery file("a", "new content", Installed("a.dat"), 3, tvgtest::ArchivePassword());
  file.source = "file://" + dir_.path() + "/site/a.7z";
  product_.WritePolicy(PolicyXml("<retryCount>1</retryCount>", "<service name=\"s\">" + file.Xml() + "</service>"));

  // A broken archive: the plain run keeps its status 0 and says the failure on standard error.
  tvgtest::WriteFile(dir_ / "site/a.7z", "not the published archive");
  const CommandResult failed = AgentStderr("");
  EXPECT_EQ(failed.status, 0);
  EXPECT_EQ(failed.output.find("tvginst: run failed after "), 0u) << failed.output;
  EXPECT_NE(failed.output.find("[ZipFileSize]"), std::string::npos) << failed.output;
  EXPECT_EQ(std::count(failed.output.begin(), failed.output.end(), '\n'), 1) << failed.output;
  struct stat info {};
  ASSERT_EQ(stat(StatusFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string record = ReadFile(StatusFile());
  EXPECT_EQ(record.find("tvgstatus 1\nstarted "), 0u) << record;
  EXPECT_NE(record.find("\nresult failed\nerror "), std::string::npos) << record;

  CommandResult status = Agent("--status");
  EXPECT_EQ(status.status, 1);
  EXPECT_NE(status.output.find(": run failed after "), std::string::npos) << status.output;
  CommandResult log = Log();
  EXPECT_EQ(log.status, 1) << log.output;
  EXPECT_NE(log.output.find("[ZipFileSize]"), std::string::npos) << "the failure's log records:\n" << log.output;

  // The right archive: the service's run succeeds, and so does its exit status.
  tvgtest::WriteFile(dir_ / "site/a.7z", file.archive);
  const CommandResult succeeded = AgentStderr("--exit-status");
  EXPECT_EQ(succeeded.status, 0) << succeeded.output;
  EXPECT_EQ(succeeded.output.find("tvginst: run ok in "), 0u) << succeeded.output;
  EXPECT_NE(succeeded.output.find("1 file changed"), std::string::npos) << succeeded.output;
  EXPECT_EQ(ReadFile(Installed("a.dat")), "new content");

  status = Agent("--status");
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.output.find("\nchanged " + Installed("a.dat") + "\n"), std::string::npos) << status.output;
  EXPECT_NE(status.output.find("\naccepted policy "), std::string::npos) << status.output;
  status = Agent("--status --json");
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.output.find("\"result\": \"ok\", \"error\": null"), std::string::npos) << status.output;
  EXPECT_NE(status.output.find("\"changed\": [\"" + Installed("a.dat") + "\"]"), std::string::npos) << status.output;
  // The earlier failure stays in the error log, but is no longer what the last run did.
  EXPECT_TRUE(product_.HasErrorLog());
  log = Log();
  EXPECT_EQ(log.status, 0) << log.output;
  EXPECT_EQ(log.output.find("[ZipFileSize]"), std::string::npos) << log.output;
  EXPECT_NE(log.output.find("an earlier failure, not the last run's"), std::string::npos) << log.output;

  // A failure again, under --exit-status: status 1.
  tvgtest::WriteFile(dir_ / "site/a.7z", "broken again");
  tvgtest::WriteFile(Installed("a.dat"), "changed meanwhile");
  EXPECT_EQ(Agent("--exit-status").status, 1);
  EXPECT_EQ(Agent("--status").status, 1);
  EXPECT_EQ(Log().status, 1);
}

TEST_F(RunStatusTest, ExitStatusWaitsForTheRestartedRunAndTheScriptLines) {
  Delivery file("a", "restarted", Installed("a.dat"), 2, tvgtest::ArchivePassword());
  tvgtest::WriteFile(dir_ / "site/a.7z", file.archive);
  file.source = "file://" + dir_.path() + "/site/a.7z";
  const std::string late = dir_ / "late.txt";
  // The service's onLeave restarts the agent: the killed run records nothing; the new one finds the
  // file current and records its own outcome. A background line ends after both.
  product_.WritePolicy(PolicyXml(
      "<retryCount>1</retryCount>",
      "<service name=\"s\">" + file.Xml() + "<onLeave><script>$updaterestart$</script></onLeave></service>"
      "<onLeave><script>sleep 1; echo late &gt;&gt; " + late + "</script></onLeave>"));
  const CommandResult run = AgentStderr("--exit-status");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile(Installed("a.dat")), "restarted");
  // One summary line: the restarted run's (the first one was killed before it could write one).
  EXPECT_EQ(run.output.find("tvginst: run ok in "), 0u) << run.output;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  EXPECT_EQ(ReadFile(late), "late\n") << "the background line ended before --exit-status returned";
  const CommandResult status = Agent("--status");
  EXPECT_EQ(status.status, 0) << status.output;
  EXPECT_NE(status.output.find("0 files changed"), std::string::npos) << status.output;
}

TEST_F(RunStatusTest, ARunKilledBeforeItRecordedIsAFailure) {
  // A line that kills the running agent (its command line is its path alone), as the kernel's
  // out-of-memory killer would: SIGKILL, nothing recorded by the run itself.
  product_.WritePolicy(PolicyXml(
      "<retryCount>1</retryCount>",
      "<onEnter><script>pkill -KILL -x -f " + ShellQuote(product_ / "tvginst") + "; :</script></onEnter>"));
  const CommandResult plain = RunCommand(ShellQuote(product_ / "tvginst") + " 2>&1");
  EXPECT_EQ(plain.status, 128 + 9) << plain.output;
  EXPECT_FALSE(tvgtest::Exists(StatusFile())) << "a killed run writes nothing";

  const CommandResult run = AgentStderr("--exit-status");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("tvginst: run failed after "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[Run][ended by signal 9 before recording its outcome]"), std::string::npos) << run.output;
  const CommandResult status = Agent("--status");
  EXPECT_EQ(status.status, 1);
  EXPECT_NE(status.output.find("ended by signal 9"), std::string::npos) << status.output;
}

// The record's reader takes only what a run writes: a damaged or foreign file is "unreadable"
// (status 3), never a success.
TEST_F(RunStatusTest, AStatusFileThatIsNoRecordIsNeverTakenForASuccess) {
  const std::string good =
      "tvgstatus 1\nstarted 2026-01-02T03:04:05.006Z\nduration_ms 1200\nresult ok\ndocument policy 7\n"
      "changed /a%0Ab\n";
  const struct {
    const char* what;
    std::string text;
    int status;
  } cases[] = {
      {"a run's record", good, 0},
      {"cut short", good.substr(0, good.size() - 1), 3},
      {"no header", good.substr(12), 3},
      {"failure without its error", "tvgstatus 1\nstarted 2026-01-02T03:04:05.006Z\nduration_ms 1\nresult failed\n", 3},
      {"error on a success", "tvgstatus 1\nstarted 2026-01-02T03:04:05.006Z\nduration_ms 1\nresult ok\nerror x\n", 3},
      {"impossible date", "tvgstatus 1\nstarted 2026-02-30T03:04:05.006Z\nduration_ms 1\nresult ok\n", 3},
      {"unknown result", "tvgstatus 1\nstarted 2026-01-02T03:04:05.006Z\nduration_ms 1\nresult fine\n", 3},
      {"lines out of order", "tvgstatus 1\nstarted 2026-01-02T03:04:05.006Z\nduration_ms 1\nresult ok\n"
                             "changed /x\ndocument policy 1\n", 3},
      {"bad escape", "tvgstatus 1\nstarted 2026-01-02T03:04:05.006Z\nduration_ms 1\nresult ok\nchanged /%41\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tvgtest::WriteFile(StatusFile(), c.text);
    const CommandResult status = Agent("--status");
    EXPECT_EQ(status.status, c.status) << status.output;
    if (c.status == 0) {
      EXPECT_EQ(status.output,
                "last run 2026-01-02T03:04:05.006Z: run ok in 1.2 s: 1 file changed, policy serial 7\n"
                "accepted policy 7\nchanged /a\nb\n");
    }
  }
  // A link at the record's name is not followed.
  ASSERT_EQ(unlink(StatusFile().c_str()), 0);
  tvgtest::WriteFile(dir_ / "elsewhere", good);
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), StatusFile().c_str()), 0);
  EXPECT_EQ(Agent("--status").status, 3);
}

}  // namespace

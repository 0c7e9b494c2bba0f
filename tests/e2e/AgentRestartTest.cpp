// "$updaterestart$" in the middle of a service: the real agent installs files, restarts itself (once a
// new agent binary has replaced it) and the new agent's run finds those files current. Starts are
// counted by a script line of the policy's onEnter, which runs once per run.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FaultInjection.h"
#include "support/BuildSettings.h"
#include "support/OpenSslReference.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"

using tvgtest::Delivery;
using tvgtest::PolicyXml;
using tvgtest::Product;
using tvgtest::ReadFile;
using tvgtest::TempDir;

namespace {

std::string LogLine(const std::string& log, const std::string& word) {
  return "<script>echo " + word + " &gt;&gt; " + log + "; :</script>";
}

std::string Scripts(const std::string& element, const std::string& content) {
  return "<" + element + ">" + content + "</" + element + ">";
}

std::string Service(const std::string& name, const std::string& content) {
  return "<service name=\"" + name + "\">" + content + "</service>";
}

// The processes running an agent of the product (its current file or one replaced under it).
std::vector<pid_t> AgentProcesses(const Product& product) {
  std::vector<pid_t> found;
  const std::string agent = product / "tvginst";
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    char target[4096];
    const ssize_t size =
        readlink(("/proc/" + std::string(entry->d_name) + "/exe").c_str(), target, sizeof target - 1);
    if (size <= 0) continue;
    const std::string exe(target, static_cast<std::size_t>(size));
    if (exe == agent || exe == agent + " (deleted)") found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// Starts the agent (its output, and that of every agent it restarts, into a file) and waits until
// no agent of the product runs any more, for at most `seconds`. An agent that keeps restarting is
// ended (by its process id) and the wait reports false.
bool RunUntilTheAgentsEnd(const Product& product, const std::string& output, int seconds) {
  tvgtest::RunCommand(tvgtest::ShellQuote(product / "tvginst") + " >" + tvgtest::ShellQuote(output) + " 2>&1");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int quiet = 0;  // consecutive looks that found no agent: a restart leaves a short gap
  while (quiet < 10) {
    if (std::chrono::steady_clock::now() > deadline) {
      for (int round = 0; round < 50 && !AgentProcesses(product).empty(); ++round) {
        for (pid_t pid : AgentProcesses(product)) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return false;
    }
    quiet = AgentProcesses(product).empty() ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

class AgentRestartTest : public ::testing::Test {
 protected:
  void SetUp() override { product_.Install(); }

  void ServeFile(Delivery& file, const std::string& archiveName) {
    tvgtest::WriteFile(dir_ / ("site/" + archiveName), file.archive);
    file.source = "file://" + dir_.path() + "/site/" + archiveName;
  }

  TempDir dir_;
  Product product_{dir_ / "product", tvgtest::BuildKeys()};
  std::string log_ = dir_ / "scripts.log";
  std::string output_ = dir_ / "output.txt";
};

// The agent updates itself: a service installs a new tvginst (vouched for by the manifest beside the
// old one) and restarts in that file's onLeave. The new agent's run finds it current: one restart.
TEST_F(AgentRestartTest, NewAgentInstalledThenRestartedInTheFilesOnLeaveRunsOnce) {
  // Another build of the agent: the same program stripped of its symbols (small to pack), or, where
  // strip is missing, with bytes appended.
  const std::string built = dir_ / "build/tvginst";
  tvgtest::RunCommand("mkdir -p " + tvgtest::ShellQuote(dir_ / "build") + " && strip -o " + tvgtest::ShellQuote(built) +
                      " " + tvgtest::ShellQuote(product_ / "tvginst") + " 2>/dev/null");
  std::string newAgent = ReadFile(built);
  if (newAgent.empty()) newAgent = ReadFile(product_ / "tvginst") + std::string(200, '\0') + "another build\n";
  ASSERT_NE(ReadFile(product_ / "tvginst"), newAgent);
  auto entries = product_.OwnEntries();
  entries[0].subHash = tvgtest::Sha256Hex(newAgent);
  tvgtest::WriteFile(product_ / "tvginfo.oqc", product_.Seal(tvgtest::ManifestXml(entries)));

  // Delivered as a publisher packs a program: executable in its archive.
  Delivery agent("tvginst", newAgent, product_ / "tvginst", 2, tvgtest::ArchivePassword());
  tvgtest::WriteFile(built, newAgent);
  ASSERT_EQ(0, chmod(built.c_str(), 0755));
  tvgtest::Make7zFromFolder(dir_ / "build/tvginst.7z", dir_ / "build", {"tvginst"}, tvgtest::ArchivePassword());
  agent.archive = ReadFile(dir_ / "build/tvginst.7z");
  ServeFile(agent, "tvginst.7z");
  product_.WritePolicy(PolicyXml(
      "<retryCount>2</retryCount>",
      Scripts("onEnter", LogLine(log_, "start")) +
          Service("agent", agent.Xml(Scripts("onLeave", LogLine(log_, "installed") + "<line>$updaterestart$</line>" +
                                                            LogLine(log_, "after-restart"))) +
                               Scripts("onLeave", LogLine(log_, "service-leave"))) +
          Scripts("onLeave", LogLine(log_, "leave"))));

  EXPECT_TRUE(RunUntilTheAgentsEnd(product_, output_, 30)) << "the agent kept restarting: " << ReadFile(log_);
  // The first run stops at the restart line; the second finds nothing to do.
  EXPECT_EQ("start\ninstalled\nstart\nleave\n", ReadFile(log_)) << ReadFile(output_) << ReadFile(product_ / "tvgstatus.txt");
  EXPECT_EQ(tvgtest::Sha256Hex(newAgent), tvgtest::FileSha256Hex(product_ / "tvginst"));
  EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
  EXPECT_EQ(std::vector<std::string>{}, tvge2e::Leftovers(product_.Folder()));
}

// A restart in the onEnter of a service's second file: the first file stays installed; the new agent
// (reading the policy that the line before the restart put in place) installs only the second.
TEST_F(AgentRestartTest, RestartBeforeTheSecondFileKeepsTheFirstAndTheNewRunInstallsTheSecond) {
  const std::string first = dir_ / "installed/first.bin";
  const std::string second = dir_ / "installed/second.bin";
  tvgtest::WriteFile(first, "old first");
  tvgtest::WriteFile(second, "old second");
  Delivery one("first", "new first", first, 2, tvgtest::ArchivePassword());
  Delivery two("second", "new second", second, 2, tvgtest::ArchivePassword());
  ServeFile(one, "first.7z");
  ServeFile(two, "second.7z");
  const auto policy = [&](const std::string& secondOnEnter) {
    return PolicyXml("<retryCount>2</retryCount>",
                     Scripts("onEnter", LogLine(log_, "start")) +
                         Service("s", one.Xml(Scripts("onLeave", LogLine(log_, "first"))) +
                                          two.Xml(Scripts("onEnter", secondOnEnter) +
                                                  Scripts("onLeave", LogLine(log_, "second")))) +
                         Scripts("onLeave", LogLine(log_, "leave")));
  };
  // The policy the restarted agent reads is the same without the restart.
  product_.WritePolicy(policy(":"));
  // The archive goes with its signature file.
  const std::string held = dir_ / "next-policy.7z";
  ASSERT_EQ(0, rename((product_ / "tvginst.oqc.7z").c_str(), held.c_str()));
  ASSERT_EQ(0, rename((product_ / "tvginst.oqc.7z.sig").c_str(), (held + ".sig").c_str()));
  product_.WritePolicy(policy("<script>mv " + held + " " + product_ / "tvginst.oqc.7z" + "; mv " + held + ".sig " +
                              product_ / "tvginst.oqc.7z.sig" + "; :</script><line>$updaterestart$</line>" +
                              LogLine(log_, "after-restart")));

  EXPECT_TRUE(RunUntilTheAgentsEnd(product_, output_, 30)) << "the agent kept restarting: " << ReadFile(log_);
  // The first file is installed once, by the first run.
  EXPECT_EQ("start\nfirst\nstart\nsecond\nleave\n", ReadFile(log_));
  EXPECT_EQ("new first", ReadFile(first));
  EXPECT_EQ("new second", ReadFile(second));
  EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
  EXPECT_EQ(std::vector<std::string>{}, tvge2e::Leftovers(product_.Folder()));
  EXPECT_EQ(std::vector<std::string>{}, tvge2e::Leftovers(dir_ / "installed"));
}

}  // namespace

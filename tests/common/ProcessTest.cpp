#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "oq/cmn/oqSystem.h"
#include "oq/cmn/oqcMutex.h"
#include "oq/cmn/oqcProcUtil.h"
#include "oq/cmn/oqcStringList.h"
#include "platform/oqcPrivilegeRunner.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

using namespace oq::cmn;

namespace {

// A child running a copy of /bin/sh under a name of the test's choosing. It waits reading a pipe that
// only the test holds, so it lives until the test kills it or drops the pipe, and leaves nothing behind.
class Sleeper {
 public:
  Sleeper(const std::string& program, const std::vector<std::string>& extraArguments) {
    std::vector<std::string> arguments = {extraArguments.at(0), "-c", "read line", extraArguments.at(0)};
    arguments.insert(arguments.end(), extraArguments.begin() + 1, extraArguments.end());
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    tvgtest::SpawnOptions options;
    options.standardInput = fds[0];
    pid_ = tvgtest::Spawn(program, arguments, options);
    close(fds[0]);
    hold_ = fds[1];
    // Wait until the child runs the new image (its executable link changes from ours).
    for (int i = 0; i < 200; ++i) {
      oqcProcUtil proc;
      if (proc.GetProcessPath(pid_) == program) break;
      usleep(10000);
    }
  }
  ~Sleeper() {
    if (hold_ >= 0) close(hold_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Reap();
    }
  }
  int Reap() {
    const int status = tvgtest::WaitForChild(pid_);
    pid_ = -1;
    return status;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
};

std::string CopyShell(const tvgtest::TempDir& dir, const std::string& name) {
  const std::string path = dir / name;
  tvgtest::WriteFile(path, tvgtest::ReadFile("/bin/dash"));
  chmod(path.c_str(), 0755);
  return path;
}

TEST(ProcUtilTest, FindsChildrenByNameWithPathParentAndArguments) {
  tvgtest::TempDir dir;
  const std::string program = CopyShell(dir, "tvg sleeper");
  Sleeper a(program, {"tvg sleeper", "30", "with space", "it's \"quoted\""});
  Sleeper b(program, {"tvg sleeper", "31"});

  oqcProcUtil proc;
  EXPECT_EQ(program, proc.GetProcessPath(a.pid()));
  EXPECT_EQ("tvg sleeper", proc.GetProcessName(a.pid()));
  EXPECT_EQ(getpid(), proc.GetParentId(a.pid()));

  ASSERT_EQ(2, proc.QueryProcessIdFromName("tvg sleeper"));
  std::set<int> found;
  for (int i = 0; i < proc.GetSelectedCount(); ++i) {
    int pid = 0;
    ASSERT_TRUE(proc.GetIdFromProcesses(i, pid));
    found.insert(pid);
  }
  EXPECT_EQ((std::set<int>{a.pid(), b.pid()}), found);
  int pid = 0;
  EXPECT_FALSE(proc.GetIdFromProcesses(2, pid));
  EXPECT_EQ(0, proc.QueryProcessIdFromName("tvg SLEEPER"));  // case-sensitive

  oqcStringList arguments;
  arguments.Add("kept");
  ASSERT_TRUE(proc.GetProcessArgments(a.pid(), arguments));
  ASSERT_EQ(8, arguments.GetCount());
  EXPECT_EQ("kept", arguments.GetString(0));
  EXPECT_EQ("tvg sleeper", arguments.GetString(1));
  EXPECT_EQ("-c", arguments.GetString(2));
  EXPECT_EQ("read line", arguments.GetString(3));
  EXPECT_EQ("30", arguments.GetString(5));
  EXPECT_EQ("with space", arguments.GetString(6));
  EXPECT_EQ("it's \"quoted\"", arguments.GetString(7));
}

TEST(ProcUtilTest, ListsAndFindsTheCallingProcess) {
  oqcProcUtil proc;
  int pid = -5;
  EXPECT_FALSE(proc.GetIdFromProcesses(0, pid));
  EXPECT_FALSE(proc.GetIdFromTotal(0, pid));
  EXPECT_EQ(-5, pid);
  const int total = proc.QueryProcessIdTotal();
  ASSERT_GT(total, 1);
  EXPECT_EQ(total, proc.GetTotalCount());

  const std::string self = proc.GetProcessName(getpid());
  ASSERT_FALSE(self.empty());
  ASSERT_GE(proc.QueryProcessIdFromName(self), 1);
  bool sawSelf = false;
  for (int i = 0; i < proc.GetSelectedCount(); ++i) {
    ASSERT_TRUE(proc.GetIdFromProcesses(i, pid));
    sawSelf |= pid == getpid();
  }
  EXPECT_TRUE(sawSelf);
  EXPECT_EQ(0, proc.QueryProcessIdFromName(""));
  EXPECT_EQ(0, proc.GetSelectedCount());

  oqcStringList arguments;
  ASSERT_TRUE(proc.GetProcessArgments(getpid(), arguments));
  EXPECT_NE(std::string::npos, arguments.GetString(0).find("tvg_common_tests"));
}

TEST(ProcUtilTest, UnknownProcesses) {
  oqcProcUtil proc;
  const int missing = 0x3fffffff;
  EXPECT_EQ(-1, proc.GetParentId(missing));
  EXPECT_EQ("", proc.GetProcessPath(missing));
  EXPECT_EQ("", proc.GetProcessName(missing));
  oqcStringList arguments;
  EXPECT_FALSE(proc.GetProcessArgments(missing, arguments));
  EXPECT_EQ(-1, proc.KillProcess(0, SIGKILL));
  EXPECT_EQ(-1, proc.KillProcess(missing, SIGTERM));
  EXPECT_TRUE(proc.KillAllProcess("no-such-process-name-tvg", SIGKILL));
  EXPECT_FALSE(proc.KillAllProcess("", SIGKILL));
}

TEST(ProcUtilTest, SignalsReachEveryProcessOfAName) {
  tvgtest::TempDir dir;
  const std::string program = CopyShell(dir, "tvgkilltarget");
  Sleeper a(program, {"tvgkilltarget", "30"});
  Sleeper b(program, {"tvgkilltarget", "30"});
  Sleeper other(CopyShell(dir, "tvgbystander"), {"tvgbystander", "30"});
  oqcProcUtil proc;
  ASSERT_TRUE(proc.KillAllProcess("tvgkilltarget", SIGKILL));
  for (Sleeper* s : {&a, &b}) {
    const int status = s->Reap();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  EXPECT_EQ(0, proc.KillProcess(other.pid(), SIGTERM));
  const int status = other.Reap();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

// Records the command line it was given and runs it with /bin/sh, as the real runner would.
class RecordingRunner : public platform::oqcPrivilegeRunner {
 public:
  oqInt32 Run(const oqString& commandLine) override {
    last = commandLine;
    return tvgtest::RunCommand(commandLine).status;
  }
  std::string last;
};

TEST(ProcUtilTest, AdminCommandLineQuotesEveryWord) {
  tvgtest::TempDir dir;
  RecordingRunner runner;
  platform::oqcScopedFacility<platform::oqcPrivilegeRunner> install(&runner);
  oqcProcUtil proc;
  EXPECT_EQ(-1, proc.RunWithAdminPrivilege(""));
  EXPECT_EQ("", runner.last);

  const std::string script = dir / "print args";
  tvgtest::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$(dirname \"$0\")/out\"\n");
  chmod(script.c_str(), 0755);
  oqcStringList arguments;
  for (const char* a : {"it's", "two words", "$(touch pwned)", "back\\slash\"quote", ""}) arguments.Add(a);
  EXPECT_EQ(0, proc.RunWithAdminPrivilege(script, arguments));
  EXPECT_EQ("[it's]\n[two words]\n[$(touch pwned)]\n[back\\slash\"quote]\n[]\n", tvgtest::ReadFile(dir / "out"));
  EXPECT_FALSE(tvgtest::Exists("pwned"));
  EXPECT_EQ("'" + script + "' 'it'\\''s' 'two words' '$(touch pwned)' 'back\\slash\"quote' ''", runner.last);

  EXPECT_EQ(1, proc.RunWithAdminPrivilege("/bin/false"));  // the exit status is the result
}

TEST(MutexTest, RecursiveAndTryLockFromAnotherThread) {
  oqcMutex mutex;
  ASSERT_EQ(oqcMutex::kSuccess, mutex.Lock());
  EXPECT_EQ(oqcMutex::kSuccess, mutex.Lock());  // the holder locks again at once
  int other = -1;
  std::thread([&] { other = mutex.TryLock(); }).join();
  EXPECT_EQ(oqcMutex::kBusy, other);
  EXPECT_EQ(oqcMutex::kSuccess, mutex.Unlock());
  std::thread([&] { other = mutex.TryLock(); }).join();
  EXPECT_EQ(oqcMutex::kBusy, other);  // still held once
  EXPECT_EQ(oqcMutex::kSuccess, mutex.Unlock());
  std::thread([&] {
    other = mutex.TryLock();
    if (other == oqcMutex::kSuccess) mutex.Unlock();
  }).join();
  EXPECT_EQ(oqcMutex::kSuccess, other);
}

TEST(MutexTest, LockerSerialisesThreads) {
  oqcMutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        oqcMutexLocker lock(mutex);
        oqcMutexLocker again(mutex);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(80000, counter);
}

TEST(SystemTest, SameBinary) {
  EXPECT_TRUE(oqfIsSameBinary("", 0, "", 0));
  EXPECT_TRUE(oqfIsSameBinary(nullptr, 0, nullptr, 0));
  EXPECT_TRUE(oqfIsSameBinary("abc", 3, "abc", 3));
  EXPECT_FALSE(oqfIsSameBinary("abc", 3, "abd", 3));
  EXPECT_FALSE(oqfIsSameBinary("abc", 3, "abc", 2));
}

TEST(SystemTest, UuidForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = oqfGenerateUuid();
    ASSERT_EQ(36u, id.size());
    for (size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ('-', id[k]);
      } else {
        EXPECT_TRUE(isdigit(id[k]) || (id[k] >= 'A' && id[k] <= 'F')) << id;
      }
    }
    EXPECT_EQ('4', id[14]);  // random version
    seen.insert(id);
  }
  EXPECT_EQ(100u, seen.size());
}

// Sets environment variables for a scope and restores them.
class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::pair<std::string, const char*>> values) {
    for (auto& [name, value] : values) {
      const char* old = getenv(name.c_str());
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value) setenv(name.c_str(), value, 1);
      else unsetenv(name.c_str());
    }
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(SystemTest, EnvironmentAndTempDir) {
  {
    EnvGuard env({{"TMPDIR", nullptr}, {"TMP", "/var/x/"}, {"TEMP", "/other"}});
    EXPECT_EQ("/var/x/", oqfGetTempDir());
  }
  {
    EnvGuard env({{"TMPDIR", ""}, {"TMP", ""}, {"TEMP", nullptr}});
    EXPECT_EQ("/tmp", oqfGetTempDir());
  }
  {
    EnvGuard env({{"TVG_TEST_VAR", "value"}, {"TVG_EMPTY", ""}});
    EXPECT_EQ("value", oqfGetEnv("TVG_TEST_VAR"));
    EXPECT_EQ("", oqfGetEnv("TVG_EMPTY"));
    EXPECT_EQ("", oqfGetEnv("TVG_UNSET_VARIABLE"));
    EXPECT_EQ("", oqfGetEnv(""));
  }
}

TEST(SystemTest, ExecuteCommandCollectsOutputWhateverTheStatus) {
  std::string output = "old";
  EXPECT_TRUE(oqfExecuteCommand("exit 3", output));
  EXPECT_EQ("", output);
  const std::string longLine(1000, 'x');
  EXPECT_TRUE(oqfExecuteCommand("printf 'a\\nb\\n'; printf '" + longLine + "'; exit 1", output));
  EXPECT_EQ("a\nb\n" + longLine, output);
}

TEST(SystemTest, TimeConversions) {
  const time_t epochDay = 86400 * 365;  // 1971-01-01
  struct tm out {};
  ASSERT_TRUE(oqfGmTime(&out, &epochDay));
  EXPECT_EQ(71, out.tm_year);
  EXPECT_EQ(0, out.tm_mon);
  EXPECT_EQ(1, out.tm_mday);
  struct tm local {};
  EXPECT_TRUE(oqfLocalTime(&local, &epochDay));
  const time_t huge = std::numeric_limits<time_t>::max();
  out.tm_year = 1234;
  EXPECT_FALSE(oqfGmTime(&out, &huge));
  EXPECT_EQ(1234, out.tm_year);
}

}  // namespace

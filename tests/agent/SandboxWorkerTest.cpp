// The sandboxed worker as it runs: who it is and what confines it while it reads a socket or runs the
// codec, what the agent makes of a worker that dies, and the deadlines that cut a transfer a server
// keeps alive. The worker is this test binary in worker mode (EngineTestSupport.cpp), started as the
// engine starts it; as root it runs under the build's worker ids.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "EngineTestSupport.h"
#include "run/oqSandboxWorker.h"
#include "run/oqcUpdateEngine.h"
#include "support/BuildSettings.h"
#include "support/HostileHttpServer.h"
#include "support/ProductFixture.h"
#include "tvg/tvgSettings.h"

namespace {

using tvgtest::Exists;
using tvgtest::HostileHttpServer;
using tvgtest::WriteFile;

std::string ReadAll(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// A child of parent in worker mode; 0 when there is none.
pid_t WorkerChildOf(pid_t parent) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  pid_t found = 0;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
    const std::string cmdline = ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find(std::string("--sandbox-worker") + '\0') != std::string::npos) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

// The process running a job: a child of this process's worker host; 0 when there is none.
pid_t FindWorker() {
  const pid_t host = WorkerChildOf(getpid());
  return host == 0 ? 0 : WorkerChildOf(host);
}

// The fields of /proc/PID/status.
std::map<std::string, std::string> Status(pid_t pid) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(ReadAll("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t start = line.find_first_not_of(" \t", colon + 1);
    fields[line.substr(0, colon)] = start == std::string::npos ? "" : line.substr(start);
  }
  return fields;
}

// Runs work on a thread and, while it runs, waits for its worker: the worker's status, read once it
// has started its job (its filter is in place), and what `then` does with its pid.
struct Observed {
  pid_t pid = 0;
  std::map<std::string, std::string> status;
};
template <typename Work, typename Then>
Observed WhileWorking(Work work, Then then) {
  std::atomic<bool> done{false};
  std::thread runner([&] {
    work();
    done = true;
  });
  Observed seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && seen.pid == 0 && std::chrono::steady_clock::now() < until) {
    const pid_t pid = FindWorker();
    if (pid != 0) {
      std::map<std::string, std::string> status = Status(pid);
      if (status["Seccomp"] == "2") {
        seen.pid = pid;
        seen.status = status;
        then(pid);
      }
    }
    if (seen.pid == 0) usleep(2000);
  }
  runner.join();
  return seen;
}

// The worker is not the agent's user when the agent is root, holds no supplementary group, cannot
// gain privileges and runs under its filter (Seccomp 2: a filter).
void ExpectConfined(const Observed& seen) {
  ASSERT_NE(0, seen.pid) << "no worker seen";
  std::map<std::string, std::string> status = seen.status;
  EXPECT_EQ("2", status["Seccomp"]);
  EXPECT_EQ("1", status["NoNewPrivs"]);
  if (geteuid() == 0) {
    const std::string uid = std::to_string(tvg::settings::kWorkerUid);
    const std::string gid = std::to_string(tvg::settings::kWorkerGid);
    EXPECT_EQ(uid + "\t" + uid + "\t" + uid + "\t" + uid, status["Uid"]);
    EXPECT_EQ(gid + "\t" + gid + "\t" + gid + "\t" + gid, status["Gid"]);
    EXPECT_EQ("", status["Groups"]);
    EXPECT_EQ("0000000000000000", status["CapEff"]);
  } else {
    // Not root: the worker keeps the caller's ids, still filtered and without new privileges.
    const std::string uid = std::to_string(geteuid());
    EXPECT_EQ(uid, status["Uid"].substr(0, uid.size()));
  }
}

class SandboxWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine().policy->retryCount = 1;
    engine().requestMethod = REQUEST_GET;
    engine().connectTimeoutMs = 2000;
  }
  oqcUpdateEngine& engine() { return sandbox_.engine(); }
  std::string Dir() const { return sandbox_.dir().path(); }

  tvgtest::EngineSandbox sandbox_;
};

// The process that reads the socket is the confined worker, and a server that keeps a transfer alive
// just above the low-speed limit is cut at the whole-transfer deadline.
TEST_F(SandboxWorkerTest, TransferRunsConfinedAndEndsAtItsDeadline) {
  HostileHttpServer server(HostileHttpServer::kTrickle, 0, 60);
  ASSERT_TRUE(server.Start());
  engine().lowSpeedLimit = 1;  // a byte a second never counts as stalled
  engine().lowSpeedTime = 60;
  engine().transferTimeoutS = 3;
  unsigned result = 0;
  const auto start = std::chrono::steady_clock::now();
  const Observed seen =
      WhileWorking([&] { result = engine().Fetch(server.Url("/slow.7z"), Dir() + "/slow.7z", 1 << 20); }, [](pid_t) {});
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  ExpectConfined(seen);
  EXPECT_EQ(1u, result);
  EXPECT_NE(std::string::npos, engine().GetLastError().find("[CUrl_error][28]")) << engine().GetLastError();
  EXPECT_GE(seconds.count(), 2);
  EXPECT_LT(seconds.count(), 10);
  EXPECT_FALSE(Exists(Dir() + "/slow.7z"));
}

// The codec runs in the confined worker too; what it unpacks lands owned by the agent. The same
// archive under a bound far below what it declares (a bomb) ends in the worker, leaving nothing.
TEST_F(SandboxWorkerTest, UnpackingRunsConfinedAndItsOutputBecomesTheAgents) {
  // Large enough that the codec runs long enough to be seen.
  WriteFile(Dir() + "/src/zeros", std::string(64u << 20, '\0'));
  tvgtest::Make7zFromFolder(Dir() + "/zeros.7z", Dir() + "/src", {"zeros"}, tvgtest::ArchivePassword());
  unsigned result = 1;
  const Observed seen = WhileWorking(
      [&] { result = engine().Extract(Dir() + "/zeros.7z", Dir() + "/out", 256u << 20); }, [](pid_t) {});
  ExpectConfined(seen);
  ASSERT_EQ(0u, result) << engine().GetLastError();
  struct stat st {};
  ASSERT_EQ(0, lstat((Dir() + "/out/zeros").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(geteuid(), st.st_uid);
  EXPECT_EQ(static_cast<off_t>(64u << 20), st.st_size);
  EXPECT_EQ(3u, engine().Extract(Dir() + "/zeros.7z", Dir() + "/bomb", 1u << 20));
  EXPECT_FALSE(Exists(Dir() + "/bomb/zeros"));
  // Nothing of the worker's own folder stays behind.
  DIR* work = opendir(engine().workFolder.c_str());
  ASSERT_NE(nullptr, work);
  while (dirent* entry = readdir(work)) EXPECT_EQ(std::string::npos, std::string(entry->d_name).find(".tvgworker"));
  closedir(work);
}

// A worker that dies (a crash in the codec or the transfer, a limit's signal) or hangs fails only the
// job at hand, with the reason logged; the agent goes on.
TEST_F(SandboxWorkerTest, WorkerEndedBySignalOrDeadlineFailsTheJobWithItsReason) {
  const struct {
    const char* what;
    int signal;  // sent to the worker; 0: none, it hangs past its deadline
    const char* error;
  } cases[] = {
      // (Signals a sanitizer build catches itself, such as SIGSEGV, would end it by exit instead.)
      {"killed as by the out-of-memory killer", SIGKILL, "[Worker][fetch][signal 9]"},
      {"a system call its filter forbids", SIGSYS, "[Worker][fetch][signal 31]"},
      {"CPU limit", SIGXCPU, "[Worker][fetch][signal 24]"},
      {"file size limit", SIGXFSZ, "[Worker][fetch][signal 25]"},
      {"stopped past its deadline", SIGSTOP, "[Worker][fetch][deadline of 2 s passed]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostileHttpServer server(HostileHttpServer::kTrickle, 0, 30);
    ASSERT_TRUE(server.Start());
    engine().lowSpeedLimit = 1;
    engine().lowSpeedTime = 60;
    engine().transferTimeoutS = 2;
    unsigned result = 0;
    const auto start = std::chrono::steady_clock::now();
    const Observed seen = WhileWorking(
        [&] { result = engine().Fetch(server.Url("/x.7z"), Dir() + "/x.7z", 1 << 20); },
        [&](pid_t pid) { kill(pid, c.signal); });
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    ASSERT_NE(0, seen.pid);
    EXPECT_EQ(1u, result);
    const std::string error = engine().GetLastError();
    EXPECT_EQ("[Url][" + server.Url("/x.7z") + "]:" + c.error, error);
    // The deadline, its grace and a margin for a loaded machine.
    EXPECT_LT(seconds.count(), 10);
    EXPECT_NE(0, kill(seen.pid, 0)) << "the worker outlived its job";
    EXPECT_FALSE(Exists(Dir() + "/x.7z"));
  }
  // The engine still works.
  WriteFile(Dir() + "/pub/a", "bytes");
  EXPECT_EQ(0u, engine().Fetch("file://" + Dir() + "/pub/a", Dir() + "/a"));
  EXPECT_EQ("bytes", tvgtest::ReadFile(Dir() + "/a"));
}

// A run past its budget fetches and unpacks nothing more, and says why.
TEST_F(SandboxWorkerTest, RunPastItsBudgetStopsFetching) {
  WriteFile(Dir() + "/pub/a", "bytes");
  engine().runBudgetS = 1;
  EXPECT_EQ(0u, engine().Fetch("file://" + Dir() + "/pub/a", Dir() + "/a"));
  engine().runStartedMs = oqcUpdateEngine::SteadyNowMs() - 1500;
  EXPECT_EQ(1u, engine().Fetch("file://" + Dir() + "/pub/a", Dir() + "/b"));
  EXPECT_EQ("[Run][budget of 1 s spent]", engine().GetLastError());
  EXPECT_TRUE(engine().budgetSpent);
  EXPECT_FALSE(Exists(Dir() + "/b"));
  tvgtest::Make7zFromFolder(Dir() + "/a.7z", Dir() + "/pub", {"a"}, tvgtest::ArchivePassword());
  EXPECT_EQ(3u, engine().Extract(Dir() + "/a.7z", Dir() + "/out"));
  EXPECT_FALSE(Exists(Dir() + "/out/a"));

  // A transfer under way when the budget runs out ends with it.
  HostileHttpServer server(HostileHttpServer::kTrickle, 0, 30);
  ASSERT_TRUE(server.Start());
  engine().lowSpeedLimit = 1;
  engine().lowSpeedTime = 60;
  engine().runBudgetS = 4;
  engine().runStartedMs = oqcUpdateEngine::SteadyNowMs() - 2000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(1u, engine().Fetch(server.Url("/x.7z"), Dir() + "/x.7z", 1 << 20));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(seconds.count(), 8);
  EXPECT_NE(std::string::npos, engine().GetLastError().find("[CUrl_error][28]")) << engine().GetLastError();
}

// Jobs go, one at a time, to one host, confined as its jobs are, that stays between jobs; a job that
// dies leaves the host serving, and a host that ended is started again for the next job.
TEST_F(SandboxWorkerTest, JobsShareOneConfinedHostThatIsStartedAgainWhenItEnds) {
  WriteFile(Dir() + "/pub/a", "first");
  ASSERT_EQ(0u, engine().Fetch("file://" + Dir() + "/pub/a", Dir() + "/a")) << engine().GetLastError();
  const pid_t host = WorkerChildOf(getpid());
  ASSERT_NE(0, host);
  ExpectConfined(Observed{host, Status(host)});
  EXPECT_EQ(0, FindWorker()) << "a job's process outlived its job";

  // A job killed while it runs fails alone; the same host takes the next one.
  HostileHttpServer server(HostileHttpServer::kTrickle, 0, 30);
  ASSERT_TRUE(server.Start());
  engine().lowSpeedLimit = 1;
  engine().lowSpeedTime = 60;
  unsigned result = 0;
  const Observed killed = WhileWorking([&] { result = engine().Fetch(server.Url("/x.7z"), Dir() + "/x.7z", 1 << 20); },
                                       [](pid_t pid) { kill(pid, SIGKILL); });
  ASSERT_NE(0, killed.pid);
  EXPECT_EQ(1u, result);
  EXPECT_EQ(host, WorkerChildOf(getpid()));
  WriteFile(Dir() + "/pub/a", "second");
  ASSERT_EQ(0u, engine().Fetch("file://" + Dir() + "/pub/a", Dir() + "/a")) << engine().GetLastError();
  EXPECT_EQ("second", tvgtest::ReadFile(Dir() + "/a"));
  EXPECT_EQ(host, WorkerChildOf(getpid()));

  // The host ended (killed while idle): the next job starts a new one.
  ASSERT_EQ(0, kill(host, SIGKILL));
  WriteFile(Dir() + "/pub/a", "third");
  ASSERT_EQ(0u, engine().Fetch("file://" + Dir() + "/pub/a", Dir() + "/a")) << engine().GetLastError();
  EXPECT_EQ("third", tvgtest::ReadFile(Dir() + "/a"));
  const pid_t next = WorkerChildOf(getpid());
  EXPECT_NE(0, next);
  EXPECT_NE(host, next);
}

// A codec that dies as the host prepares it takes that host with it: the job runs again in a host that
// does not prepare the codec and fails alone, with the codec's crash as its reason; the real codec
// works afterwards.
TEST_F(SandboxWorkerTest, CodecThatCrashesFailsOnlyTheJobsThatUseIt) {
  WriteFile(Dir() + "/src/a", "content");
  tvgtest::Make7zFromFolder(Dir() + "/a.7z", Dir() + "/src", {"a"}, tvgtest::ArchivePassword());
  const std::string codec = engine().codecPath;
  engine().codecPath = TVG_TEST_CRASHING_CODEC;
  EXPECT_EQ(3u, engine().Extract(Dir() + "/a.7z", Dir() + "/out", 1 << 20));
  EXPECT_EQ("[Path][" + Dir() + "/a.7z]:[Worker][unpack][signal " + std::to_string(SIGABRT) + "]",
            engine().GetLastError());
  EXPECT_FALSE(Exists(Dir() + "/out/a"));
  engine().codecPath = codec;
  ASSERT_EQ(0u, engine().Extract(Dir() + "/a.7z", Dir() + "/out", 1 << 20)) << engine().GetLastError();
  EXPECT_EQ("content", tvgtest::ReadFile(Dir() + "/out/a"));
}

// A local source that is no regular file is never opened in a way that blocks: a FIFO renamed over
// a published archive fails the fetch at once.
TEST_F(SandboxWorkerTest, LocalSourceThatIsAFifoFailsAtOnce) {
  const std::string fifo = Dir() + "/pub/fifo.7z";
  WriteFile(Dir() + "/pub/keep", "");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(1u, engine().Fetch("file://" + fifo, Dir() + "/f.7z"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(Exists(Dir() + "/f.7z"));
}

// What the worker leaves is taken over before anything of it is used: links and special files are
// dropped, a file with a second link is not taken, and everything kept belongs to the agent with its
// modes masked.
TEST(SandboxWorkerFolder, OnlyRegularFilesAndFoldersAreTakenOver) {
  tvgtest::TempDir dir;
  const std::string w = dir / "w";
  WriteFile(w + "/out/sub/file", "f");
  WriteFile(w + "/fetched", "x");
  // A second link to a file outside the folder: taking it over would change that file.
  WriteFile(dir / "outside", "o");
  ASSERT_EQ(0, chmod((dir / "outside").c_str(), 0604));
  ASSERT_EQ(0, link((dir / "outside").c_str(), (w + "/linked").c_str()));
  ASSERT_EQ(0, symlink("/etc/shadow", (w + "/out/link").c_str()));
  ASSERT_EQ(0, mkfifo((w + "/out/fifo").c_str(), 0666));
  ASSERT_EQ(0, chmod((w + "/fetched").c_str(), 06777));
  if (geteuid() == 0) {
    const uid_t uid = tvg::settings::kWorkerUid;
    ASSERT_EQ(0, lchown((dir / "outside").c_str(), uid, uid));
    for (const char* name : {"", "/out", "/out/sub", "/out/sub/file", "/fetched"}) {
      ASSERT_EQ(0, lchown((w + name).c_str(), uid, uid)) << name;
    }
  }
  std::vector<std::string> files;
  oqfTakeOverWorkerFolder(w, files);
  std::sort(files.begin(), files.end());
  EXPECT_EQ((std::vector<std::string>{"fetched", "out/sub/file"}), files);
  EXPECT_FALSE(Exists(w + "/out/link"));
  EXPECT_FALSE(Exists(w + "/out/fifo"));
  EXPECT_FALSE(Exists(w + "/linked"));
  struct stat outside {};
  ASSERT_EQ(0, stat((dir / "outside").c_str(), &outside));
  EXPECT_EQ(0604u, outside.st_mode & 07777);
  if (geteuid() == 0) {
    EXPECT_EQ(tvg::settings::kWorkerUid, outside.st_uid);
  }
  for (const char* name : {"", "/out", "/out/sub", "/out/sub/file", "/fetched"}) {
    struct stat st {};
    ASSERT_EQ(0, lstat((w + name).c_str(), &st)) << name;
    EXPECT_EQ(geteuid(), st.st_uid) << name;
    EXPECT_EQ(0u, st.st_mode & 07022) << name;  // no set-id bits, nothing writable by others
  }
  oqfRemoveWorkerFolder(w);
  EXPECT_FALSE(Exists(w));
}

}  // namespace

/*
 * Lets a test run as if a user were logged in at the console while the machine stays unchanged.
 * The outer run starts the same test again in a private mount namespace with its own /run, utmp
 * and password file, and judges it by its status and output. One environment variable both marks
 * the inner run and carries its folder. Work done as another user goes through a setpriv command
 * line or a forked child.
 */
#include "support/ConsoleHome.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/PrivateMounts.h"

namespace tvgtest {

const char kConsoleName[] = "tvgconsole";

namespace {

const char kInsideVariable[] = "TVG_TEST_CONSOLE_DIR";

// In the namespace: an empty /run; with a console user, a utmp record for kConsoleName on tty1 and
// a password entry giving it the home folder <dir>/home. nullptr, or the step that failed.
const char* ConsoleMounts(const std::string& dir, bool withUser) {
  if (mount("tmpfs", "/run", "tmpfs", 0, "size=1m,mode=755") != 0) return "mount tmpfs on /run";
  if (!withUser) return nullptr;
  const std::string entry = std::string(kConsoleName) + ":x:" + std::to_string(kConsoleUid) + ":" +
                            std::to_string(kConsoleUid) + "::" + dir + "/home:/bin/sh\n";
  // Read before the bind mount below hides the file; the machine's own entries stay, so lookups of
  // other users still work.
  const std::string passwd = ReadFile("/etc/passwd") + entry;
  FILE* out = std::fopen((dir + "/passwd").c_str(), "w");
  if (out == nullptr) return "write passwd";
  std::fwrite(passwd.data(), 1, passwd.size(), out);
  std::fclose(out);
  if (mount((dir + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) return "bind /etc/passwd";
  FILE* utmp = std::fopen("/run/utmp", "w");
  if (utmp == nullptr) return "create /run/utmp";
  // Created empty because pututxline updates an existing file and does not make one.
  std::fclose(utmp);
  struct utmpx record {};
  record.ut_type = USER_PROCESS;
  record.ut_pid = getpid();
  std::strncpy(record.ut_line, "tty1", sizeof record.ut_line);
  std::strncpy(record.ut_id, "1", sizeof record.ut_id);
  std::strncpy(record.ut_user, kConsoleName, sizeof record.ut_user);
  if (utmpxname("/run/utmp") != 0) return "utmpxname";
  setutxent();
  const bool written = pututxline(&record) != nullptr;
  endutxent();
  return written ? nullptr : "pututxline";
}

}  // namespace

bool InsideConsoleNamespace(TempDir& dir, bool withUser, bool& skipped, std::string& why) {
  skipped = false;
  // The inner run must stop here, or it would start itself again without end.
  if (std::getenv(kInsideVariable) != nullptr) return true;
  const std::string path = dir.path();
  const auto run = RunInPrivateMountNamespace(CurrentTestName(), {{kInsideVariable, path}},
                                              [&] { return ConsoleMounts(path, withUser); });
  if (run.skipped) {
    skipped = true;
    why = run.output;
  } else {
    EXPECT_EQ(0, run.status) << run.output;
    // The status alone is not enough: a filter that matches no test, or a test that skips itself,
    // also exits with 0.
    EXPECT_NE(std::string::npos, run.output.find("[  PASSED  ] 1 test.")) << run.output;
  }
  return false;
}

std::string ConsoleTestFolder() {
  const char* folder = std::getenv(kInsideVariable);
  return folder != nullptr ? folder : "";
}

std::string AsUser(unsigned uid, const std::string& command) {
  const std::string id = std::to_string(uid);
  return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups /bin/sh -c " + ShellQuote(command);
}

UserChild::UserChild(unsigned uid, const std::function<int()>& work) {
  pid_ = fork();
  if (pid_ != 0) return;
  // Groups first and the uid last, since giving up root's uid takes away the right to change the
  // others. Setting real, effective and saved ids leaves none to switch back to.
  if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(126);
  // Keeps the child from returning into the test runner. Only the low 8 bits of the result
  // survive, so 256 would read as 0.
  _exit(work());
}

UserChild::~UserChild() {
  if (pid_ > 0) {
    // Killed first so that Join cannot hang on work that never returns; after an earlier Join pid_
    // is -1 and nothing is signalled.
    kill(pid_, SIGKILL);
    Join();
  }
}

int UserChild::Join() {
  if (pid_ <= 0) return -1;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, 0);
  pid_ = -1;
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tvgtest

// Script lines with real processes: background shell lines, folder removal, killing by name,
// starting verified programs, reloading a daemon through launchctl and killall, and restarting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "AgentTestSupport.h"
#include "EngineTestSupport.h"
#include "FakeConsoleUser.h"
#include "oq/cmn/oqcProcUtil.h"
#include "platform/oqcPlatformFacility.h"
#include "run/oqcUpdateEngine.h"
#include "support/BuildSettings.h"
#include "support/ChildProcess.h"
#include "support/PrivateMounts.h"

namespace {

using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::TempDir;
using tvgtest::WriteFile;

// Polls (up to about 10 s) until condition holds.
bool WaitUntil(const std::function<bool()>& condition) {
  // 200 rounds of 50 ms give the 10 s; time spent inside condition comes on top, so a slow
  // condition stretches the limit.
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the final sleep, so a condition that came true during those last 50 ms
  // still counts.
  return condition();
}

// ASSERT_EQ leaves only this helper when chmod fails: the failure is recorded, but the calling
// test carries on with its next line.
void MakeExecutable(const std::string& path, const std::string& content) {
  WriteFile(path, content);
  ASSERT_EQ(0, chmod(path.c_str(), 0755));
}

// Starts program with arguments (and, optionally, the idle-mode variable) as our child.
pid_t Start(const std::string& program, const std::vector<std::string>& arguments, bool idle = false) {
  // argv[0] is the program's full path, so the arguments passed in begin at argv[1].
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  tvgtest::SpawnOptions options;
  // Needed when program is a copy of this test binary, which would otherwise run its tests; copies
  // of /bin/sleep do without it.
  if (idle) options.environment = {{"TVG_TEST_IDLE_PROCESS", "1"}};
  return tvgtest::Spawn(program, argv, options);
}

// Waits for our child; the signal that ended it, or 0.
int EndingSignal(pid_t pid) {
  // A failed wait gives -1 and a normal exit gives 0, so neither can be mistaken for SIGKILL in
  // the callers' comparisons.
  const int status = tvgtest::WaitForChild(pid);
  if (status == -1) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Processes whose executable is exactly path.
std::vector<int> ProcessesAt(const std::string& path) {
  // The query leaves its matches inside procUtil and GetIdFromProcesses reads them back by index,
  // so one object has to serve the whole loop.
  oq::cmn::oqcProcUtil procUtil;
  std::vector<int> pids;
  // The lookup goes by the last path component alone: "/t/elsewhere/tvgprog42" asks for
  // "tvgprog42". Namesakes in other folders are dropped below by comparing the full path.
  const int count = procUtil.QueryProcessIdFromName(path.substr(path.rfind('/') + 1));
  for (int i = 0; i < count; ++i) {
    int pid = 0;
    if (procUtil.GetIdFromProcesses(i, pid) && procUtil.GetProcessPath(pid) == path) pids.push_back(pid);
  }
  return pids;
}

// The process whose command line is exactly these words, or 0.
int FindByCommandLine(const std::vector<std::string>& words) {
  std::string expected;
  // /proc/<pid>/cmdline ends each argument with a NUL byte, so {"sleep", "100.42"} must be
  // compared as "sleep\0100.42\0". Matching the whole string keeps out a shell that merely has
  // these words inside its -c argument.
  for (const std::string& word : words) expected += word + '\0';
  tvgtest::CommandResult pids = tvgtest::RunCommand("ls /proc | grep '^[0-9]*$'");
  std::string line;
  for (char c : pids.output) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (ReadFile("/proc/" + line + "/cmdline") == expected) return std::stoi(line);
    line.clear();
  }
  return 0;
}

// Each test gets a fresh engine and its own temporary folder. Init is not called here; a test that
// needs a module sets it on the engine itself.
class ScriptCommands : public ::testing::Test {
 protected:
  oqcUpdateEngine engine_;
  TempDir dir_;
};

TEST_F(ScriptCommands, ShellLinesRunInTheBackground) {
  // A unique duration names the sleep; RunScripts returns while it still sleeps.
  const std::string seconds = "100." + std::to_string(getpid());
  // With process id 4242 the line is "sleep 100.4242": long enough to outlast the polling below,
  // and distinct from the sleeps of test runs going on at the same time.
  engine_.RunScripts({"sleep " + seconds});
  int sleeper = 0;
  // The condition also stores the process id it found, which the clean-up needs. Polling is
  // required because RunScripts may return before the background shell has started sleep.
  EXPECT_TRUE(WaitUntil([&] { return (sleeper = FindByCommandLine({"sleep", seconds})) != 0; }));
  // The check for 0 matters: kill(0, SIGKILL) would hit the test's whole process group, including
  // the test itself.
  if (sleeper != 0) kill(sleeper, SIGKILL);

  // A line starting with "$" but without a second one is a shell line too; lines run in order
  // and no failing line stops the next.
  engine_.RunScripts({"$(printf touch) " + dir_ / "one", "exit 3", "/no/such/program", "touch " + dir_ / "two"});
  // "one" appears only if a shell expanded $(printf touch) into the command name. "two" comes
  // after "exit 3" and a program that does not exist, so it shows that neither ended the sequence.
  EXPECT_TRUE(WaitUntil([&] { return Exists(dir_ / "one") && Exists(dir_ / "two"); }));
}

TEST_F(ScriptCommands, DelRemovesFoldersOnly) {
  const struct {
    const char* name;
    std::string line;
    std::string path;  // made as a folder with content, or as a file when it ends in ".txt"
    bool removed;
  } cases[] = {
      {"folder", "$del$ " + dir_ / "a", dir_ / "a", true},
      {"upper-case keyword, spaces around the argument", "$DEL$    " + dir_ / "b" + "   ", dir_ / "b", true},
      {"relative parts are resolved", "$Del$ " + dir_ / "x/../c", dir_ / "c", true},
      {"a plain file stays", "$del$ " + dir_ / "d.txt", dir_ / "d.txt", false},
      {"an unknown keyword does nothing", "$delete$ " + dir_ / "e", dir_ / "e", false},
      {"a keyword alone does nothing", "$del$", dir_ / "f", false},
  };
  // x has to exist for "x/../c" to be a real path to c; the check after the loop makes sure that
  // removing c left x in place.
  ASSERT_EQ(0, mkdir((dir_ / "x").c_str(), 0755));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The length test comes first because size() is unsigned: for a path shorter than 4
    // characters, size() - 4 would wrap to a huge position and compare would throw.
    if (c.path.size() > 4 && c.path.compare(c.path.size() - 4, 4, ".txt") == 0) {
      WriteFile(c.path, "text");
    } else {
      // Content one level down means the removal has to be recursive; deleting an empty folder
      // would not pass.
      WriteFile(c.path + "/sub/file", "content");
    }
    engine_.RunScripts({c.line});
    // Checked without polling, so a $del$ line has to be finished by the time RunScripts returns,
    // unlike a plain shell line.
    EXPECT_EQ(!c.removed, Exists(c.path));
  }
  EXPECT_TRUE(Exists(dir_ / "x"));
}

TEST_F(ScriptCommands, DelNeverFollowsALinkAndRefusesPathsThatAreNotAbsolute) {
  // A user's folder holding links to a root-owned folder, as that user could plant them.
  const std::string user = dir_ / "user";
  const std::string victim = dir_ / "victim";
  // This file is read back after each case; losing it would mean that a removal went through one
  // of the links.
  WriteFile(victim + "/sub/keep", "root's");
  WriteFile(user + "/real/file", "x");
  // The -h makes chown change the links themselves and not what they point to, so victim keeps its
  // owner. Giving files to uid 65534 takes root rights; without them the command fails and the
  // test stops here. Mode 755 lets other users pass through the temporary folder.
  ASSERT_EQ(0, tvgtest::RunCommand("ln -s " + victim + " " + user + "/cache && ln -s " + victim + " " + user +
                                   "/via && chown -hR 65534:65534 " + user + " && chmod 755 " + dir_.path())
                   .status);
  WriteFile(dir_ / "relative/file", "x");
  tvgtest::FakeConsoleUser console("someone", user);
  // Declared after console, so it is destroyed first and does not outlive the object it points to.
  oq::cmn::platform::oqcScopedFacility<oq::cmn::platform::oqcConsoleUser> seam(&console);

  const struct {
    const char* name;
    std::string line;
    std::string gone;  // "" when nothing may go
  } cases[] = {
      {"a link to a folder: the link goes", "$del$ " + user + "/cache", user + "/cache"},
      {"a link in the middle of the path", "$del$ " + user + "/via/sub", ""},
      {"a link reached through $loghome$", "$del$ $loghome$/via/sub", ""},
      {"a relative path", "$del$ relative", ""},
      {"an unknown token leaves a relative path", "$del$ $other$relative", ""},
      {"a folder of the user's", "$del$ $loghome$/real", user + "/real"},
  };
  char previous[4096];
  ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
  // With dir_ as working directory, "relative" names a folder that really exists. Its survival
  // therefore shows a refusal and not just a path that led nowhere.
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.RunScripts({c.line});
    EXPECT_EQ("root's", ReadFile(victim + "/sub/keep"));
    EXPECT_TRUE(Exists(dir_ / "relative/file"));
    if (!c.gone.empty()) {
      EXPECT_FALSE(Exists(c.gone));
    }
  }
  // The working directory belongs to the whole process; left as it is, later tests would run in a
  // folder that TempDir is about to remove.
  ASSERT_EQ(0, chdir(previous));
  EXPECT_TRUE(Exists(user + "/via"));
}

TEST_F(ScriptCommands, LinesNamingLogHomeDoNotRunWithoutAConsoleUser) {
  WriteFile(dir_ / "target/file", "x");
  // Two ways to have no home folder: an empty user name with an empty home, and the name "alice"
  // with an empty home. Both must block the lines that use the token, whatever its case.
  for (const auto& who : {std::make_pair(std::string(), std::string()), std::make_pair(std::string("alice"), std::string())}) {
    SCOPED_TRACE(who.first.empty() ? "nobody at the console" : "a console user without a home folder");
    tvgtest::FakeConsoleUser console(who.first, who.second);
    oq::cmn::platform::oqcScopedFacility<oq::cmn::platform::oqcConsoleUser> seam(&console);
    // Run as written, these would remove dir_/target and make dir_/ran.
    engine_.RunScripts({"$del$ $loghome$" + dir_ / "target", "$DEL$ $LogHome$" + dir_ / "target",
                        "touch " + dir_ / "ran" + " # $loghome$", "touch " + dir_ / "ran-too"});
    // If the token were replaced by nothing, the first two lines would name dir_/target exactly,
    // so this file is what a wrong expansion would cost.
    EXPECT_TRUE(Exists(dir_ / "target/file"));
    EXPECT_TRUE(WaitUntil([&] { return Exists(dir_ / "ran-too"); }));  // lines without the token still run
    // Looked at only after "ran-too" exists: lines run in order, so by then the touch of "ran"
    // would have had its turn. To a shell the token there is just a trailing comment and would not
    // have stopped it.
    EXPECT_FALSE(Exists(dir_ / "ran"));
    // Otherwise the second round's wait would be met at once by the first round's file.
    std::remove((dir_ / "ran-too").c_str());
  }
}

TEST_F(ScriptCommands, KillallKillsEveryProcessOfThatNameOnly) {
  // At most 8 + 5 = 13 characters, and 14 with the "x" below, which stays within the 15 that Linux
  // keeps as a process name.
  const std::string name = "tvgsleep" + std::to_string(getpid() % 100000);
  const std::string sleeper = dir_ / name;
  // The bystander's name begins with the target's name, so matching by prefix or substring would
  // kill it and fail the test.
  const std::string other = dir_ / (name + "x");
  WriteFile(sleeper, ReadFile("/bin/sleep"));
  WriteFile(other, ReadFile("/bin/sleep"));
  chmod(sleeper.c_str(), 0755);
  chmod(other.c_str(), 0755);
  const pid_t first = Start(sleeper, {"100"});
  const pid_t second = Start(sleeper, {"100"});
  const pid_t bystander = Start(other, {"100"});
  // Right after a fork a child can still show the test binary as its executable. Waiting for the
  // exact paths makes sure the kill line finds both targets under their own name.
  ASSERT_TRUE(WaitUntil([&] { return ProcessesAt(sleeper).size() == 2 && ProcessesAt(other).size() == 1; }));

  engine_.RunScripts({"$KillAll$  " + name + " "});
  EXPECT_EQ(SIGKILL, EndingSignal(first));
  EXPECT_EQ(SIGKILL, EndingSignal(second));
  EXPECT_EQ(std::vector<int>{bystander}, ProcessesAt(other));
  kill(bystander, SIGKILL);
  EndingSignal(bystander);
}

TEST_F(ScriptCommands, ReloadDaemonUnloadsKillsAndLoadsWithEachItemAsOneWord) {
  // launchctl and killall that record their arguments, one "|"-joined line per call.
  const std::string log = dir_ / "calls.log";
  // Every argument is preceded by "|", so an empty one still shows as a trailing bar and one split
  // at a space would show as two. The call's own name comes from $0, which lets one script serve
  // as both tools.
  const std::string recorder =
      "#!/bin/sh\n{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; echo; } >> " +
      tvgtest::ShellQuote(log) + "\n";
  MakeExecutable(dir_ / "bin/launchctl", recorder);
  MakeExecutable(dir_ / "bin/killall", recorder);
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  const std::string savedPath = std::getenv("PATH");
  // The recorders' folder goes in front of the old value, so they win over the real tools while
  // basename is still found.
  setenv("PATH", (dir_ / "bin:" + savedPath).c_str(), 1);

  // ${IFS} stands in for a space: the text stays one item when the line is split at blanks, yet a
  // shell that evaluated it would run touch and leave the "pwned" file behind.
  const std::string hostile = "d;touch${IFS}" + dir_ / "pwned";
  const std::string hostilePlist = "/p/$(touch${IFS}" + dir_ / "pwned2" + ").plist";
  const struct {
    const char* name;
    std::string line;
    std::string calls;
  } cases[] = {
      {"process and property list", "$reload_daemon$ tvgd /Library/LaunchDaemons/com.tarvex.d.plist",
       "launchctl|unload|/Library/LaunchDaemons/com.tarvex.d.plist\nkillall|tvgd\n"
       "launchctl|load|-w|/Library/LaunchDaemons/com.tarvex.d.plist\n"},
      {"shell characters stay text", "$RELOAD_DAEMON$ " + hostile + " " + hostilePlist,
       "launchctl|unload|" + hostilePlist + "\nkillall|" + hostile + "\nlaunchctl|load|-w|" + hostilePlist + "\n"},
      {"a missing item is empty", "$reload_daemon$ tvgd", "launchctl|unload|\nkillall|tvgd\nlaunchctl|load|-w|\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder appends, so calls from the previous case would otherwise be compared too.
    std::remove(log.c_str());
    engine_.RunScripts({c.line});
    // The three commands ran in the foreground of a child that RunScripts waited for.
    EXPECT_EQ(c.calls, ReadFile(log));
  }
  setenv("PATH", savedPath.c_str(), 1);
  EXPECT_FALSE(Exists(dir_ / "pwned"));
  EXPECT_FALSE(Exists(dir_ / "pwned2"));
}

TEST_F(ScriptCommands, VerifyExecStartsOnlyProgramsTheManifestVouchesFor) {
  const tvgtest::ScopedBinding binding;
  engine_.module = binding.module();
  ASSERT_NE(nullptr, engine_.module);
  // Copies of this test binary stand for the product's programs (idle until killed).
  const std::string name = "tvgprog" + std::to_string(getpid() % 100000);
  // The folder name contains a space, so the path has to reach the engine as one quoted word.
  const std::string program = dir_ / ("product dir/bin/" + name);  // quoted as one word
  const std::string elsewhere = dir_ / ("elsewhere/" + name);
  const std::string binary = ReadFile("/proc/self/exe");
  MakeExecutable(program, binary);
  MakeExecutable(elsewhere, binary);
  // The manifest sits beside bin/, and its entry is listed under the directory "bin", which
  // together lead to the program's path.
  const std::string manifest = dir_ / "product dir/tvginfo.oqc";
  const std::string line = "$verifyexec$ " + program;
  setenv("TVG_TEST_IDLE_PROCESS", "1", 1);  // inherited by what the command starts
  // A manifest vouching for the program with that content.
  auto vouchFor = [&](const std::string& content) {
    // The digest comes from the content passed in, not from the file on disk. vouchFor(binary)
    // therefore matches the program, while vouchFor("an older build") lists the same name with a
    // digest that cannot match.
    const tvgtest::ManifestEntry entry{name, tvgtest::Sha256Hex(content), "1.0.0.0", ""};
    tvgtest::WriteFile(manifest, tvgtest::Seal(tvgtest::ManifestXml({entry}, "bin", "")));
  };

  {
    SCOPED_TRACE("listed and not running: started");
    vouchFor(binary);
    engine_.RunScripts({line});
    std::vector<int> started;
    EXPECT_TRUE(WaitUntil([&] { return (started = ProcessesAt(program)).size() == 1; }));
    // These were started by the engine and not through Start, so their end is awaited by polling
    // instead of EndingSignal.
    for (int pid : started) kill(pid, SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return ProcessesAt(program).empty(); }));
  }
  {
    SCOPED_TRACE("listed and running: left alone, no second instance");
    // The manifest written in the block before is still in place, so the program counts as vouched
    // for here too.
    const pid_t running = Start(program, {}, true);
    ASSERT_TRUE(WaitUntil([&] { return ProcessesAt(program).size() == 1; }));
    engine_.RunScripts({line});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // what a start would have needed
    EXPECT_EQ(std::vector<int>{running}, ProcessesAt(program));
    kill(running, SIGKILL);
    EXPECT_EQ(SIGKILL, EndingSignal(running));
  }
  {
    SCOPED_TRACE("not vouched for: the instance at that path is killed, nothing started");
    vouchFor("an older build");
    const pid_t running = Start(program, {}, true);
    // Same name and same content in another folder: it must survive, which shows that the kill
    // goes by path and not by name.
    const pid_t sameName = Start(elsewhere, {}, true);
    ASSERT_TRUE(WaitUntil([&] { return ProcessesAt(program).size() == 1 && ProcessesAt(elsewhere).size() == 1; }));
    engine_.RunScripts({line});
    EXPECT_EQ(SIGKILL, EndingSignal(running));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(ProcessesAt(program).empty());
    EXPECT_EQ(std::vector<int>{sameName}, ProcessesAt(elsewhere));
    kill(sameName, SIGKILL);
    EndingSignal(sameName);
  }
  // A later child of this process that runs this binary, such as the one in the restart test,
  // would otherwise inherit the variable and sit idle.
  unsetenv("TVG_TEST_IDLE_PROCESS");
}

// "$updaterestart$" ends the process it runs in, so it runs in a second run of this binary started
// with chosen arguments; a recorder script stands for the agent that is started again.
TEST(ScriptRestart, StartsTheAgentAgainWithItsArgumentsAndEndsTheRun) {
  // The variable separates the two roles: set, this is the child that runs the script; unset, this
  // is the parent that prepares and checks everything.
  if (const char* agent = std::getenv("TVG_TEST_RESTART_AGENT")) {
    oqcUpdateEngine engine;
    engine.agentPath = agent;
    // The touch line follows the restart on purpose: its file would prove that the old run went on
    // to the next line.
    engine.RunScripts({"$updaterestart$", std::string("touch ") + std::getenv("TVG_TEST_RESTART_AFTER")});
    ADD_FAILURE() << "the run went on after the restart";
    return;
  }
  TempDir dir;
  const std::string recorded = dir / "arguments";
  const std::string agent = dir / "agent folder/tvg inst";
  // Arguments are written to a ".tmp" file that is then renamed, so once the polled file exists it
  // is complete.
  MakeExecutable(agent, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                            tvgtest::ShellQuote(recorded + ".tmp") + "\nmv " + tvgtest::ShellQuote(recorded + ".tmp") +
                            " " + tvgtest::ShellQuote(recorded) + "\n");
  // The first argument limits the child to this one test. The rest are words that a shell would
  // split, expand, redirect or unquote, and each has to arrive unchanged at the restarted agent.
  const std::vector<std::string> arguments = {"--gtest_filter=" + tvgtest::CurrentTestName(),
                                              "two words",
                                              "it's",
                                              "$(touch " + dir / "pwned" + ")",
                                              "a;b|c&d>e",
                                              "*",
                                              "\"quoted\" \\ back"};
  tvgtest::SpawnOptions options;
  // Inherited sharding or filter settings could make the child skip this test, and an inherited
  // output setting could make it write over the parent's report.
  options.unset = {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_FILTER", "GTEST_OUTPUT"};
  options.environment = {{"TVG_TEST_RESTART_AGENT", agent}, {"TVG_TEST_RESTART_AFTER", dir / "after"}};
  options.standardOutput = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<std::string> argv = {"/proc/self/exe"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const pid_t child = tvgtest::Spawn("/proc/self/exe", argv, options);
  close(options.standardOutput);
  ASSERT_GT(child, 0);
  // A child that finished normally would give 0 here, so this also catches a restart that simply
  // returned.
  EXPECT_EQ(SIGKILL, EndingSignal(child));
  ASSERT_TRUE(WaitUntil([&] { return Exists(recorded); }));
  std::string expected;
  for (const std::string& argument : arguments) expected += argument + "\n";
  EXPECT_EQ(expected, ReadFile(recorded));
  EXPECT_FALSE(Exists(dir / "pwned"));
  // A short grace period, so that a touch wrongly started in the background has time to create its
  // file before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(Exists(dir / "after"));
}

}  // namespace

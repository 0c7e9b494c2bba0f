// The agent runs as root: hostile archives, a hostile server and unprivileged local users try to
// turn it against the machine. Each case runs the real agent; the local users are real (setpriv),
// and the console user behind "$loghome$" comes from a utmp record and a password entry that only
// a private mount namespace sees.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/BuildSettings.h"
#include "support/ConsoleHome.h"
#include "support/ProductFixture.h"
#include "support/PrivateMounts.h"
#include "support/TestSupport.h"

using tvgtest::Delivery;
using tvgtest::PolicyXml;
using tvgtest::Product;
using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::TempDir;
using tvgtest::WriteFile;

namespace {

// The local user of these tests: nobody, or the console user that the namespace's records name.
constexpr unsigned kNobody = 65534;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
  return st;
}

void RunOk(const std::string& command) {
  const auto result = RunCommand(command, true);
  ASSERT_EQ(0, result.status) << command << "\n" << result.output;
}

// A shell command line run as an unprivileged user.
std::string As(unsigned uid, const std::string& command) {
  const std::string id = std::to_string(uid);
  return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups /bin/sh -c " + ShellQuote(command);
}

// The password-protected 7z archive of everything in folder, as the 7z command stores it (modes
// included); its bytes.
std::string PackFolder(const std::string& folder) {
  RunOk("cd " + ShellQuote(folder) + " && 7z a -bd -p" + ShellQuote(tvgtest::ArchivePassword()) + " ../packed.7z .");
  const std::string bytes = ReadFile(folder + "/../packed.7z");
  std::remove((folder + "/../packed.7z").c_str());
  return bytes;
}

std::string Service(const std::string& name, const std::string& content) {
  return "<service name=\"" + name + "\">" + content + "</service>";
}

// A script line the agent waits for (everything before the final ':' runs in the foreground).
std::string Foreground(const std::string& command) {
  std::string escaped;
  for (char c : command) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else {
      escaped += c;
    }
  }
  return "<script>" + escaped + "; :</script>";
}

// Two entries whose first archive carries, besides its file, a folder "b" with mode 0777 and whose
// files carry set-id bits; the second entry's file is unpacked into that folder.
class HostileArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other users may reach the product as they could in a real installation.
    ASSERT_EQ(0, chmod(dir_.path().c_str(), 0755));
    product_.Install();
    WriteFile(dir_ / "pack-a/tool", "the published tool");
    ASSERT_EQ(0, mkdir((dir_ / "pack-a/b").c_str(), 0777));
    ASSERT_EQ(0, chmod((dir_ / "pack-a/b").c_str(), 0777));
    ASSERT_EQ(0, chmod((dir_ / "pack-a/tool").c_str(), 04777));
    WriteFile(dir_ / "pack-b/helper", "the published helper");
    ASSERT_EQ(0, chmod((dir_ / "pack-b/helper").c_str(), 06755));
    a_.archive = PackFolder(dir_ / "pack-a");
    b_.archive = PackFolder(dir_ / "pack-b");
    for (Delivery* file : {&a_, &b_}) {
      WriteFile(dir_ / ("site/" + file->name + ".7z"), file->archive);
      file->source = "file://" + dir_.path() + "/site/" + file->name + ".7z";
    }
  }

  TempDir dir_;
  Product product_{dir_ / "product", tvgtest::BuildKeys()};
  Delivery a_{"a", "the published tool", dir_ / "installed/tool", 3, tvgtest::ArchivePassword()};
  Delivery b_{"b", "the published helper", dir_ / "installed/b/helper", 3, tvgtest::ArchivePassword()};
};

TEST_F(HostileArchives, NoSetIdOrWritableModeIsInstalledOrCreated) {
  // The run's onEnter notes the modes of its work folder's levels (the run removes them at its end).
  const std::string modes = dir_ / "work-modes";
  const std::string note = "<onEnter><script>stat -c %a " + tvgtest::ShellQuote(product_ / "update") + " " +
                           tvgtest::ShellQuote(product_ / "update/install") + " " +
                           tvgtest::ShellQuote(product_.WorkFolder()) + " &gt; " + tvgtest::ShellQuote(modes) +
                           "; :</script></onEnter>";
  product_.WritePolicy(PolicyXml("<retryCount>1</retryCount>", note + Service("s", a_.Xml() + b_.Xml())));
  EXPECT_EQ(0, product_.Run().status);
  EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
  EXPECT_EQ(a_.content, ReadFile(a_.destination));
  EXPECT_EQ(b_.content, ReadFile(b_.destination));
  EXPECT_EQ(0755u, StatOf(a_.destination).st_mode & 07777);
  EXPECT_EQ(0755u, StatOf(b_.destination).st_mode & 07777);
  // The work folder's levels are the agent's alone while it works, and gone after the run.
  EXPECT_EQ("700\n700\n700\n", ReadFile(modes));
  EXPECT_FALSE(tvgtest::Exists(product_ / "update"));
}

TEST_F(HostileArchives, AnotherUsersSwapOfTheVerifiedFileIsNeverInstalled) {
  // Between the check and the installation of the helper, nobody tries to put a set-user-ID file of
  // its own in the unpacked helper's place; the script line only makes the moment certain.
  const std::string unpacked = product_.WorkFolder() + dir_.path() + "/installed/b/helper";
  const std::string own = dir_ / "nobody";  // the attacker's own folder
  WriteFile(own + "/evil", "nobody's file");
  ASSERT_EQ(0, chown(own.c_str(), kNobody, kNobody));
  ASSERT_EQ(0, chmod((own + "/evil").c_str(), 0755));
  const std::string swap = "cp " + own + "/evil " + unpacked + ".x && chmod 4755 " + unpacked + ".x && mv -f " +
                           unpacked + ".x " + unpacked + "; echo $? > " + own + "/swap.status";
  const std::string onEnter = "<onEnter>" + Foreground(As(kNobody, swap)) + "</onEnter>";
  product_.WritePolicy(PolicyXml("<retryCount>1</retryCount>", Service("s", a_.Xml() + b_.Xml(onEnter))));
  EXPECT_EQ(0, product_.Run().status);

  ASSERT_TRUE(Exists(own + "/swap.status"));  // the attempt was made
  EXPECT_NE("nobody's file", ReadFile(b_.destination));
  EXPECT_EQ(b_.content, ReadFile(b_.destination)) << product_.ErrorLog();
  EXPECT_EQ(0u, StatOf(b_.destination).st_mode & 06000);
}

TEST(HostileServer, RedirectionArchiveWithAnythingButItsDocumentIsRefused) {
  TempDir dir;
  Product product(dir / "product", tvgtest::BuildKeys());
  product.Install();
  Delivery redirected("r", "redirected content", dir / "installed/r", 3, tvgtest::ArchivePassword());
  WriteFile(dir / "site/r.7z", redirected.archive);
  redirected.source = "file://" + dir.path() + "/site/r.7z";
  // The sealed document as published, then a folder and a file that a server put beside it.
  WriteFile(dir / "pack/r.oqc",
            tvgtest::Seal(tvgtest::WithExpiry("<fileRedirection>" + redirected.Xml() + "</fileRedirection>")));
  ASSERT_EQ(0, mkdir((dir / "pack/tmp").c_str(), 0777));
  ASSERT_EQ(0, chmod((dir / "pack/tmp").c_str(), 0777));
  WriteFile(dir / "pack/extra.sh", "echo planted");
  WriteFile(dir / "site/r.oqc.7z", PackFolder(dir / "pack"));
  // Even an archive the publisher's key signed is unpacked only when it holds its document alone.
  WriteFile(dir / "site/r.oqc.7z.sig",
            tvgtest::ArchiveSignature(ReadFile(dir / "site/r.oqc.7z"), "redirection",
                                      "file://" + dir.path() + "/site/r.oqc.7z", tvgtest::BuildKeys()));
  product.WritePolicy(PolicyXml("<retryCount>1</retryCount>",
                                Service("s", "<fileRedirection><source>file://" + dir.path() +
                                                 "/site/r.oqc.7z</source></fileRedirection>")));
  EXPECT_EQ(0, product.Run().status);

  const std::string work = product.WorkFolder();
  EXPECT_NE(std::string::npos,
            product.ErrorLog().find("[Path][" + work + "/r.oqc.7z]:[ExctractPath][" + work + "]"))
      << product.ErrorLog();
  EXPECT_FALSE(Exists(redirected.destination));
  for (const char* name : {"tmp", "extra.sh", "r.oqc"}) EXPECT_FALSE(Exists(work + "/" + name)) << name;
}

TEST(ConcurrentRuns, SecondRunExitsWithoutWorkWhileTheFirstCompletes) {
  TempDir dir;
  Product product(dir / "product", tvgtest::BuildKeys());
  product.Install();
  Delivery file("f", "content", dir / "installed/f", 3, tvgtest::ArchivePassword());
  WriteFile(dir / "site/f.7z", file.archive);
  file.source = "file://" + dir.path() + "/site/f.7z";
  const std::string log = dir / "scripts.log";
  // The first run waits in its first script line until the test lets it go on.
  const std::string hold = "echo enter >> " + log + "; while [ ! -e " + dir / "go" + " ]; do sleep 0.05; done";
  product.WritePolicy(PolicyXml(
      "<retryCount>1</retryCount>",
      "<onEnter>" + Foreground(hold) + "</onEnter>" +
          Service("s", file.Xml("<onLeave>" + Foreground("echo installed >> " + log) + "</onLeave>"))));

  tvgtest::RunOutcome first;
  std::thread firstRun([&] { first = product.Run(); });
  for (int i = 0; i < 400 && ReadFile(log).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ("enter\n", ReadFile(log));

  tvgtest::RunOutcome second;
  bool secondDone = false;
  std::thread secondRun([&] {
    second = product.Run();
    secondDone = true;
  });
  // The second run ends on its own while the first still holds; an agent that ran it anyway would
  // wait in the same script line until the first is let go below.
  for (int i = 0; i < 400 && !secondDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  const bool endedWhileFirstHeld = secondDone;
  WriteFile(dir / "go", "");
  firstRun.join();
  secondRun.join();

  EXPECT_TRUE(endedWhileFirstHeld);
  EXPECT_EQ(0, first.status);
  EXPECT_EQ(0, second.status);
  EXPECT_EQ("enter\ninstalled\n", ReadFile(log));  // every line once: only the first run worked
  EXPECT_EQ(file.content, ReadFile(file.destination));
  EXPECT_EQ("[Run][another run in progress]\n", product.ErrorLog());
  EXPECT_FALSE(Exists(product.WorkFolder(1)));
  EXPECT_EQ(0600u, StatOf(product / "tvginst.lock").st_mode & 07777);
}

// ------------------------------------------------------------------------------------------------
// "$loghome$": the console user comes from the namespace's own utmp (a tmpfs on /run hides the
// machine's seats and sessions) and password file.

using tvgtest::InsideConsoleNamespace;
using tvgtest::kConsoleName;
using tvgtest::kConsoleUid;

TEST(ConsoleUserHome, LinksPlantedByTheUserLeaveRootsFilesUntouched) {
  TempDir outer;
  bool skipped = false;
  std::string why;
  if (!InsideConsoleNamespace(outer, true, skipped, why)) {
    if (skipped) GTEST_SKIP() << "no private mount namespace: " << why;
    return;
  }
  const std::string dir = tvgtest::ConsoleTestFolder();
  const std::string home = dir + "/home";
  const std::string victim = dir + "/victim";
  RunOk("chmod 755 " + dir + " && mkdir -p " + home + " && chown " + std::to_string(kConsoleUid) + ":" +
      std::to_string(kConsoleUid) + " " + home);
  WriteFile(victim + "/keep", "root's file");
  WriteFile(victim + "/sub/keep", "root's folder");
  // The user's own links: at a temporary name, at a folder of a destination and at a $del$ target.
  RunOk(As(kConsoleUid, "mkdir " + home + "/app && ln -s " + victim + "/keep " + home + "/app/tool.velm.new && ln -s " +
                          victim + " " + home + "/app2 && ln -s " + victim + " " + home + "/cache"));

  Product product(dir + "/product", tvgtest::BuildKeys());
  product.Install();
  Delivery tool("tool", "for the user", "$loghome$/app/tool", 3, tvgtest::ArchivePassword());
  Delivery through("through", "must not land in root's folder", "$loghome$/app2/tool", 3, tvgtest::ArchivePassword());
  for (Delivery* file : {&tool, &through}) {
    WriteFile(dir + "/site/" + file->name + ".7z", file->archive);
    file->source = "file://" + dir + "/site/" + file->name + ".7z";
  }
  product.WritePolicy(PolicyXml(
      "<retryCount>1</retryCount>",
      Service("first", tool.Xml() + "<onLeave><script>$del$ $loghome$/cache</script></onLeave>") +
          Service("second", through.Xml())));
  EXPECT_EQ(0, product.Run().status);

  EXPECT_EQ("root's file", ReadFile(victim + "/keep"));
  EXPECT_EQ("root's folder", ReadFile(victim + "/sub/keep"));
  EXPECT_FALSE(Exists(victim + "/tool"));
  EXPECT_FALSE(Exists(home + "/cache"));  // the link itself went
  EXPECT_EQ("for the user", ReadFile(home + "/app/tool"));
  EXPECT_EQ(kConsoleUid, StatOf(home + "/app/tool").st_uid);
  EXPECT_NE(std::string::npos, product.ErrorLog().find("[DestPath][" + home + "/app2/tool]")) << product.ErrorLog();
}

TEST(ConsoleUserHome, WithoutAConsoleUserNothingIsInstalledAndItsLinesDoNotRun) {
  TempDir outer;
  bool skipped = false;
  std::string why;
  if (!InsideConsoleNamespace(outer, false, skipped, why)) {
    if (skipped) GTEST_SKIP() << "no private mount namespace: " << why;
    return;
  }
  const std::string dir = tvgtest::ConsoleTestFolder();
  WriteFile(dir + "/kept/file", "must stay");
  Product product(dir + "/product", tvgtest::BuildKeys());
  product.Install();
  // Resolved to nothing, these would name dir/bare/x and dir/kept.
  Delivery bare("bare", "content", "$loghome$" + dir + "/bare/x", 3, tvgtest::ArchivePassword());
  WriteFile(dir + "/site/bare.7z", bare.archive);
  bare.source = "file://" + dir + "/site/bare.7z";
  product.WritePolicy(PolicyXml("<retryCount>1</retryCount>",
                                "<onEnter><script>$del$ $loghome$" + dir + "/kept</script></onEnter>" +
                                    Service("s", bare.Xml())));
  EXPECT_EQ(0, product.Run().status);

  EXPECT_EQ("[Path][$loghome$" + dir + "/bare/x][no console user]\n", product.ErrorLog());
  EXPECT_FALSE(Exists(dir + "/bare"));
  EXPECT_EQ("must stay", ReadFile(dir + "/kept/file"));
}

}  // namespace

// Whole runs of the real agent in a product folder: selection, services over HTTP and file://
// URLs, scripts around them, failing services, policy failures and the work folders.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/BuildSettings.h"
#include "support/NginxServer.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"

using tvgtest::Delivery;
using tvgtest::PolicyXml;
using tvgtest::Product;
using tvgtest::ReadFile;
using tvgtest::TempDir;

namespace {

// A script line that appends word to the log before the agent goes on (the shell runs everything
// before the final ':' in the foreground).
std::string LogLine(const std::string& log, const std::string& word) {
  return "<script>echo " + word + " &gt;&gt; " + log + "; :</script>";
}

std::string Scripts(const std::string& element, const std::string& log, const std::string& word) {
  return "<" + element + ">" + LogLine(log, word) + "</" + element + ">";
}

std::string Service(const std::string& name, const std::string& content) {
  return "<service name=\"" + name + "\">" + content + "</service>";
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class UpdateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nginx_.Start()) << nginx_.Error();
    product_.Install();
  }

  // Serves the delivery's archive at /pkg/<file> and makes its source the full URL.
  void ServeHttp(Delivery& file, const std::string& archiveName) {
    nginx_.PutFile("pkg/" + archiveName, file.archive);
    file.source = nginx_.Url("/pkg/" + archiveName);
  }
  // Puts the delivery's archive into the site folder and makes its source a file:// URL.
  void ServeFile(Delivery& file, const std::string& archiveName) {
    tvgtest::WriteFile(dir_ / ("site/" + archiveName), file.archive);
    file.source = "file://" + dir_.path() + "/site/" + archiveName;
  }

  void RunExpectingStatusZero() {
    const auto outcome = product_.Run();
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ("", outcome.output);
  }

  std::string Installed(const std::string& name) const { return dir_ / ("installed/" + name); }

  TempDir dir_;
  Product product_{dir_ / "product", tvgtest::BuildKeys()};
  tvgtest::NginxServer nginx_;
  std::string log_ = dir_ / "scripts.log";
};

TEST_F(UpdateRunTest, PolicyThatSelectsNothingStillRunsItsScriptsInOrder) {
  tvgtest::WriteFile(Installed("a.cfg"), "current");
  Delivery same("a", "current", Installed("a.cfg"), 2, tvgtest::ArchivePassword());
  ServeHttp(same, "a.7z");
  product_.WritePolicy(PolicyXml("<retryCount>3</retryCount>",
                                 Scripts("onEnter", log_, "enter") +
                                     Service("s", Scripts("onEnter", log_, "service") + same.Xml()) +
                                     Scripts("onLeave", log_, "leave")));
  RunExpectingStatusZero();

  EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
  EXPECT_EQ("enter\nleave\n", ReadFile(log_));
  EXPECT_FALSE(tvgtest::Exists(product_ / "update"));  // every level it made goes
  EXPECT_TRUE(nginx_.AccessLog().empty());
}

TEST_F(UpdateRunTest, TwoServicesOverHttpAndFileUrlsThenASecondRun) {
  tvgtest::WriteFile(Installed("base/one.bin"), "old one");
  tvgtest::WriteFile(Installed("extra/three.bin"), "old three");
  Delivery one("one", tvgtest::RandomBytes(5000, 1), Installed("base/one.bin"), 2, tvgtest::ArchivePassword());
  ServeHttp(one, "one.7z");
  Delivery two("two", tvgtest::RandomBytes(700, 2), Installed("base/new/two.bin"), 3, tvgtest::ArchivePassword());
  ServeFile(two, "two.7z");
  Delivery three("three", tvgtest::RandomBytes(300, 3), Installed("extra/three.bin"), 2, tvgtest::ArchivePassword());
  nginx_.PutFile("base/pkg/three.7z", three.archive);
  three.source = "/pkg/three.7z";  // relative to updateUrl, which lacks a trailing '/'

  const std::string policy = PolicyXml(
      "<updateUrl>" + nginx_.Url("/base") + "</updateUrl><retryCount>2</retryCount>",
      Scripts("onEnter", log_, "run-enter") +
          Service("Base", Scripts("onEnter", log_, "base-enter") + one.Xml() + two.Xml() +
                              Scripts("onLeave", log_, "base-leave")) +
          Service("Extra", Scripts("onEnter", log_, "extra-enter") +
                               three.Xml(Scripts("onEnter", log_, "three-enter") +
                                         Scripts("onLeave", log_, "three-leave")) +
                               Scripts("onLeave", log_, "extra-leave")) +
          Scripts("onLeave", log_, "run-leave"));
  product_.WritePolicy(policy);
  RunExpectingStatusZero();

  EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
  EXPECT_EQ(one.content, ReadFile(Installed("base/one.bin")));
  EXPECT_EQ(two.content, ReadFile(Installed("base/new/two.bin")));
  EXPECT_EQ(three.content, ReadFile(Installed("extra/three.bin")));
  for (const char* name : {"base/one.bin", "base/new/two.bin", "extra/three.bin"}) {
    EXPECT_FALSE(tvgtest::Exists(Installed(name) + ".velm.bak")) << name;
  }
  EXPECT_EQ("run-enter\nbase-enter\nbase-leave\nextra-enter\nthree-enter\nthree-leave\nextra-leave\nrun-leave\n",
            ReadFile(log_));
  EXPECT_FALSE(tvgtest::Exists(product_.WorkFolder()));
  // Static files refuse POST; the fetch falls back to GET.
  EXPECT_EQ((std::vector<std::string>{"POST 405", "GET 200"}), nginx_.Requests("/pkg/one.7z"));
  EXPECT_EQ((std::vector<std::string>{"POST 405", "GET 200"}), nginx_.Requests("/base/pkg/three.7z"));

  // Right after: the digests match, so nothing comes over HTTP again but the question whether a newer
  // root of trust exists; the always-type file does.
  tvgtest::WriteFile(Installed("base/new/two.bin"), "changed meanwhile");
  const size_t requests = nginx_.AccessLog().size();
  RunExpectingStatusZero();
  EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
  EXPECT_EQ((std::vector<std::string>{"POST 404", "GET 404"}), nginx_.Requests("/base/root/2.root", requests, 2));
  EXPECT_EQ(requests + 2, nginx_.AccessLog().size());
  EXPECT_EQ(two.content, ReadFile(Installed("base/new/two.bin")));
  // The first run's work folder went with it, so the second one worked under the same name.
  EXPECT_FALSE(tvgtest::Exists(product_ / "update"));
  EXPECT_FALSE(tvgtest::Exists(product_ / "update01"));
}

TEST_F(UpdateRunTest, FailingServiceKeepsEarlierServicesAndGivesItsDestinationsTheirOldContent) {
  struct Case {
    const char* what;
    bool spoilSecondArchive;    // the second file's archive digest is wrong
    bool blockThirdBackup;      // the third file's old content cannot be moved aside
  };
  const Case cases[] = {{"hash mismatch on the second file", true, false},
                        {"third file cannot be replaced", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Product product(dir / "product", tvgtest::BuildKeys());
    product.Install();
    const std::string log = dir / "scripts.log";
    auto at = [&dir](const std::string& name) { return dir / ("installed/" + name); };
    for (const char* name : {"b1", "b2", "b3", "c1"}) tvgtest::WriteFile(at(name), std::string("old ") + name);

    Delivery a1("a1", "new a1", at("a1"), 3, tvgtest::ArchivePassword());
    Delivery b1("b1", "new b1", at("b1"), 3, tvgtest::ArchivePassword());
    Delivery b2("b2", "new b2", at("b2"), 3, tvgtest::ArchivePassword());
    Delivery b3("b3", "new b3", at("b3"), 3, tvgtest::ArchivePassword());
    Delivery c1("c1", "new c1", at("c1"), 3, tvgtest::ArchivePassword());
    for (Delivery* file : {&a1, &b1, &b2, &b3, &c1}) {
      nginx_.PutFile("fail" + std::to_string(&c - cases) + "/" + file->name + ".7z", file->archive);
      file->source = nginx_.Url("/fail" + std::to_string(&c - cases) + "/" + file->name + ".7z");
    }
    std::string b2Xml = b2.Xml();
    const std::string goodZipHash = tvgtest::Sha256Hex(b2.archive);
    if (c.spoilSecondArchive) b2Xml = Replace(b2Xml, goodZipHash, std::string(64, '0'));
    if (c.blockThirdBackup) tvgtest::WriteFile(at("b3.velm.bak/keep"), "in the way");

    product.WritePolicy(PolicyXml(
        "<retryCount>2</retryCount>",
        Service("A", a1.Xml()) +
            Service("B", b1.Xml() + b2Xml + b3.Xml() + Scripts("onLeave", log, "b-leave")) +
            Service("C", Scripts("onEnter", log, "c-enter") + c1.Xml()) + Scripts("onLeave", log, "run-leave")));
    const auto outcome = product.Run();
    EXPECT_EQ(0, outcome.status);

    const std::string work = product.WorkFolder();
    const std::string staged = work + dir.path() + "/installed/";
    // The earlier service stays installed and keeps no backup.
    EXPECT_EQ("new a1", ReadFile(at("a1")));
    EXPECT_FALSE(tvgtest::Exists(at("a1.velm.bak")));
    // Later services and the run's end are untouched.
    EXPECT_EQ("old c1", ReadFile(at("c1")));
    EXPECT_FALSE(tvgtest::Exists(log));
    // The failed service's destinations hold their old content.
    EXPECT_EQ("old b1", ReadFile(at("b1")));
    EXPECT_EQ("old b2", ReadFile(at("b2")));
    EXPECT_EQ("old b3", ReadFile(at("b3")));
    if (c.spoilSecondArchive) {
      // Nothing of the service was installed: every download precedes the first installation.
      EXPECT_EQ("[Path][" + staged + "b2.7z]:[ZipHash][" + goodZipHash + "]\n", product.ErrorLog());
      EXPECT_FALSE(tvgtest::Exists(at("b1.velm.bak")));
      EXPECT_EQ((std::vector<std::string>{"POST 405", "GET 200", "POST 405", "GET 200"}),
                nginx_.Requests("/fail0/b2.7z"));
      EXPECT_TRUE(nginx_.Requests("/fail0/b3.7z").empty());
      // The work folder stays with what the service had staged: the first file, checked and unpacked.
      EXPECT_EQ("new b1", ReadFile(staged + "b1"));
      EXPECT_TRUE(b1.archive == ReadFile(staged + "b1.7z"));
      EXPECT_FALSE(tvgtest::Exists(staged + "b2.7z"));
    } else {
      EXPECT_EQ("[SrcPath][" + staged + "b3]:[DestPath][" + at("b3") + "]\n", product.ErrorLog());
      // The new content of the first two lies beside them under the backup name.
      EXPECT_EQ("new b1", ReadFile(at("b1.velm.bak")));
      EXPECT_EQ("new b2", ReadFile(at("b2.velm.bak")));
      EXPECT_EQ("in the way", ReadFile(at("b3.velm.bak/keep")));
      // The work folder stays with the file that could not be installed and its archive.
      EXPECT_EQ("new b3", ReadFile(staged + "b3"));
      EXPECT_TRUE(b3.archive == ReadFile(staged + "b3.7z"));
    }
  }
}

// Two entries of one service deliver the same file to one destination (one over HTTP, one from a
// file:// URL): both install, in every run, and the service is not rolled back.
TEST_F(UpdateRunTest, EntriesOfOneServiceForOneDestinationAllInstall) {
  tvgtest::WriteFile(Installed("shared.bin"), "old shared");
  const std::string content = tvgtest::RandomBytes(20000, 31);
  Delivery overHttp("shared-http", content, Installed("shared.bin"), 3, tvgtest::ArchivePassword());
  ServeHttp(overHttp, "shared-http.7z");
  Delivery fromFile("shared-file", content, Installed("shared.bin"), 3, tvgtest::ArchivePassword());
  ServeFile(fromFile, "shared-file.7z");
  Delivery other("other", "other content", Installed("other.bin"), 3, tvgtest::ArchivePassword());
  ServeFile(other, "other.7z");
  product_.WritePolicy(PolicyXml("<retryCount>2</retryCount>",
                                 Service("s", overHttp.Xml() + other.Xml() + fromFile.Xml() +
                                                  Scripts("onLeave", log_, "s-leave"))));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    RunExpectingStatusZero();
    EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
    EXPECT_TRUE(content == ReadFile(Installed("shared.bin")));
    EXPECT_EQ("other content", ReadFile(Installed("other.bin")));
    for (const char* name : {"shared.bin", "other.bin"}) {
      EXPECT_FALSE(tvgtest::Exists(Installed(name) + ".velm.bak")) << name;
      EXPECT_FALSE(tvgtest::Exists(Installed(name) + ".velm.new")) << name;
    }
  }
  EXPECT_EQ("s-leave\ns-leave\n", ReadFile(log_));
}

// A ".velm.bak" that an earlier run left beside an installed file (a rolled-back service leaves the
// new content there, an interrupted one the old) is the next run's to overwrite: it takes the current
// content when the file is replaced, and is deleted when the service completes or holds the new
// content when it is rolled back. Beside a file the run does not replace, it stays as it was.
TEST_F(UpdateRunTest, LeftoverBackupIsOverwrittenWhenItsFileIsReplacedAndKeptOtherwise) {
  for (const char* name : {"replaced", "rolled-back", "blocked"}) tvgtest::WriteFile(Installed(name), "current");
  tvgtest::WriteFile(Installed("unselected"), "same");
  for (const char* name : {"replaced", "rolled-back", "unselected"}) {
    tvgtest::WriteFile(Installed(std::string(name) + ".velm.bak"), "left over");
  }
  tvgtest::WriteFile(Installed("blocked.velm.bak/keep"), "in the way");
  Delivery replaced("replaced", "new", Installed("replaced"), 3, tvgtest::ArchivePassword());
  Delivery unselected("unselected", "same", Installed("unselected"), 2, tvgtest::ArchivePassword());
  Delivery rolledBack("rolled-back", "new", Installed("rolled-back"), 3, tvgtest::ArchivePassword());
  Delivery blocked("blocked", "new", Installed("blocked"), 3, tvgtest::ArchivePassword());
  for (Delivery* file : {&replaced, &unselected, &rolledBack, &blocked}) ServeFile(*file, file->name + ".7z");
  product_.WritePolicy(PolicyXml("<retryCount>1</retryCount>",
                                 Service("A", replaced.Xml() + unselected.Xml()) +
                                     Service("B", rolledBack.Xml() + blocked.Xml())));
  RunExpectingStatusZero();

  EXPECT_EQ("[SrcPath][" + product_.WorkFolder() + dir_.path() + "/installed/blocked]:[DestPath][" +
                Installed("blocked") + "]\n",
            product_.ErrorLog());
  EXPECT_EQ("new", ReadFile(Installed("replaced")));
  EXPECT_FALSE(tvgtest::Exists(Installed("replaced.velm.bak")));
  EXPECT_EQ("same", ReadFile(Installed("unselected")));
  EXPECT_EQ("left over", ReadFile(Installed("unselected.velm.bak")));
  EXPECT_EQ("current", ReadFile(Installed("rolled-back")));
  EXPECT_EQ("new", ReadFile(Installed("rolled-back.velm.bak")));
  EXPECT_EQ("current", ReadFile(Installed("blocked")));
  EXPECT_EQ("in the way", ReadFile(Installed("blocked.velm.bak/keep")));
}

TEST_F(UpdateRunTest, RestartInTheRunsOnEnterEndsItBeforeAnyService) {
  Delivery file("a", "new", Installed("a.dat"), 3, tvgtest::ArchivePassword());
  ServeFile(file, "a.7z");
  // The first line takes the policy away, so the restarted agent stops at once.
  product_.WritePolicy(PolicyXml(
      "<retryCount>1</retryCount>",
      "<onEnter><script>mv " + product_ / "tvginst.oqc.7z" + " " + dir_ / "held.7z" +
          "; :</script><line>$updaterestart$</line>" + LogLine(log_, "after-restart") +
          "</onEnter>" + Service("s", Scripts("onEnter", log_, "service") + file.Xml())));
  // The restart ends the running agent with SIGKILL right after starting the new one: the only
  // way out that is not status 0 (the shell reports 128 + 9).
  const auto outcome = product_.Run();
  EXPECT_EQ(128 + 9, outcome.status);
  EXPECT_EQ("", outcome.output);

  // The restarted agent may outlive the first one briefly.
  for (int i = 0; i < 100 && product_.ErrorLog().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ("not found policy file\n", product_.ErrorLog());
  EXPECT_TRUE(tvgtest::Exists(dir_ / "held.7z"));
  EXPECT_FALSE(tvgtest::Exists(log_));
  EXPECT_FALSE(tvgtest::Exists(Installed("a.dat")));
}

TEST_F(UpdateRunTest, PolicyFailuresAreLoggedWithTheirDescription) {
  Delivery good("f", "content", Installed("f.dat"), 3, tvgtest::ArchivePassword());
  ServeFile(good, "f.7z");
  const std::string missingRedirection = "file://" + dir_.path() + "/site/gone.oqc.7z";
  // The policy archive's bytes: the sealed document with an expiry, packed; signed alike in every case.
  const auto policyArchive = [](const std::string& xml) {
    return tvgtest::SignedDocumentArchive("tvginst.oqc", tvgtest::Seal(tvgtest::WithExpiry(xml)));
  };
  struct Case {
    const char* what;
    std::string policyArchive;  // bytes of tvginst.oqc.7z
    std::string log;            // {W}: the work folder
  };
  const Case cases[] = {
      {"file without hash",
       policyArchive(PolicyXml("<retryCount>1</retryCount>",
                               Service("s", Replace(Replace(good.Xml(), "<hash>", "<digest>"), "</hash>", "</digest>")))),
       "[Path]:[{W}/tvginst.oqc], <file name=\"f\">, not found node <hash>\n"},
      {"file with empty source",
       policyArchive(PolicyXml("<retryCount>1</retryCount>",
                               Service("s", Replace(good.Xml(), "<source>" + good.source + "</source>",
                                                    "<source></source>")))),
       "[Path]:[{W}/tvginst.oqc], <file name=\"f\">, not found node value <source>\n"},
      {"indispensable redirection missing",
       policyArchive(PolicyXml("<retryCount>1</retryCount>",
                               Service("s", good.Xml() + "<fileRedirection><source>" + missingRedirection +
                                                "</source></fileRedirection>"))),
       "[Path]:[{W}/tvginst.oqc], [Url][" + missingRedirection + "]:[Path][{W}/gone.oqc.7z]\n"},
      {"policy sealed under another key", tvgtest::SignedDocumentArchive("tvginst.oqc", "0123456789abcdef"),
       "[Path]:[{W}/tvginst.oqc], \n"},
      {"policy archive that is no archive", "not an archive", "[Path][{W}/tvginst.oqc.7z]:[ExtractPath][{W}]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Product product(dir / "product", tvgtest::BuildKeys());
    product.Install();
    product.WritePolicyArchive(c.policyArchive);
    const auto outcome = product.Run();
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ(Replace(c.log, "{W}", product.WorkFolder()), product.ErrorLog());
    EXPECT_FALSE(tvgtest::Exists(good.destination));
  }
}

TEST_F(UpdateRunTest, RedirectionsAndTheOverrideSection) {
  // The root names a base that does not exist; the override section replaces it and moves f.
  Delivery f("f", "from the override", Installed("override/f.dat"), 3, tvgtest::ArchivePassword());
  nginx_.PutFile("base/pkg/f.7z", f.archive);
  f.source = "pkg/f.7z";
  Delivery rootF("f", "from the root", Installed("root/f.dat"), 3, tvgtest::ArchivePassword());
  rootF.source = "pkg/f.7z";
  Delivery r("r", "redirected", Installed("r.dat"), 3, tvgtest::ArchivePassword());
  ServeFile(r, "r.7z");
  const tvgtest::SignedArchive redirection =
      tvgtest::SignDocument("list.oqc", "<fileRedirection>" + r.Xml() + "</fileRedirection>", "redirection",
                            "file://" + dir_.path() + "/site/lists/list.oqc.7z");
  tvgtest::WriteFile(dir_ / "site/lists/list.oqc.7z", redirection.archive);
  tvgtest::WriteFile(dir_ / "site/lists/list.oqc.7z.sig", redirection.signature);

  product_.WritePolicy(PolicyXml(
      "<updateUrl>" + nginx_.Url("/nowhere/") + "</updateUrl><retryCount>1</retryCount>",
      Service("S", rootF.Xml() +
                       "<fileRedirection indispensable=\"false\"><source>file://" + dir_.path() +
                       "/site/lists/gone.oqc.7z</source></fileRedirection>"
                       "<fileRedirection indispensable=\"true\"><source>file://" + dir_.path() +
                       "/site/lists/list.oqc.7z</source></fileRedirection>") +
          "<customer><policy><updateUrl>" + nginx_.Url("/base") + "</updateUrl><retryCount>1</retryCount></policy>" +
          Service("s", f.Xml()) + "</customer>"));
  RunExpectingStatusZero();

  EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
  EXPECT_EQ("from the override", ReadFile(Installed("override/f.dat")));
  EXPECT_FALSE(tvgtest::Exists(Installed("root/f.dat")));
  EXPECT_EQ("redirected", ReadFile(Installed("r.dat")));
  EXPECT_TRUE(nginx_.Requests("/nowhere/pkg/f.7z").empty());
}

TEST_F(UpdateRunTest, NoRetryCountSelectsAndRunsScriptsButInstallsNothing) {
  Delivery file("a", "new", Installed("a.dat"), 3, tvgtest::ArchivePassword());
  ServeHttp(file, "a.7z");
  product_.WritePolicy(PolicyXml("", Service("s", Scripts("onEnter", log_, "service") +
                                                      file.Xml(Scripts("onEnter", log_, "file")))));
  RunExpectingStatusZero();
  EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
  EXPECT_EQ("service\nfile\n", ReadFile(log_));
  EXPECT_FALSE(tvgtest::Exists(Installed("a.dat")));
  EXPECT_TRUE(nginx_.AccessLog().empty());
}

TEST_F(UpdateRunTest, WorkFolderTakesTheFirstFreeNumber) {
  struct Case {
    const char* what;
    int taken;       // update, update01 .. update(taken-1) exist before the run
    int expected;
  };
  const Case cases[] = {{"update and update01 taken", 2, 2}, {"all ten taken", 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Product product(dir / "product", tvgtest::BuildKeys());
    product.Install();
    for (int n = 0; n < c.taken; ++n) {
      tvgtest::RunCommand("mkdir -p " + tvgtest::ShellQuote(product.WorkFolder(n) + "/../.."));
    }
    // A policy archive that cannot be unpacked names the work folder in the log, and stays there.
    product.WritePolicyArchive("not an archive");
    const auto outcome = product.Run();
    EXPECT_EQ(0, outcome.status);
    const std::string work = product.WorkFolder(c.expected);
    EXPECT_EQ("[Path][" + work + "/tvginst.oqc.7z]:[ExtractPath][" + work + "]\n", product.ErrorLog());
    EXPECT_EQ("not an archive", ReadFile(work + "/tvginst.oqc.7z"));
  }
}

// The names in the product folder that start with "update": the work folders runs left.
std::vector<std::string> WorkFolderNames(const Product& product) {
  const auto listing = tvgtest::RunCommand("ls -A " + tvgtest::ShellQuote(product.Folder()));
  std::vector<std::string> names;
  std::string line;
  for (char c : listing.output) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.compare(0, 6, "update") == 0) names.push_back(line);
    line.clear();
  }
  return names;
}

// Runs that install, runs that find nothing to do and runs that stop before their policy leave no
// work folder behind, so every run works under "update"; a failed service's work folder stays with
// what it staged, and the next run takes the next name and leaves nothing either.
TEST_F(UpdateRunTest, RunsLeaveNoEmptyWorkFolderBehind) {
  tvgtest::WriteFile(Installed("current.cfg"), "current");
  Delivery always("always", "new", Installed("always.bin"), 3, tvgtest::ArchivePassword());
  ServeFile(always, "always.7z");
  Delivery current("current", "current", Installed("current.cfg"), 2, tvgtest::ArchivePassword());
  ServeHttp(current, "current.7z");
  const std::string installs = PolicyXml("<retryCount>1</retryCount>", Service("s", always.Xml() + current.Xml()));
  const std::string selectsNothing = PolicyXml("<retryCount>1</retryCount>", Service("s", current.Xml()));
  const struct {
    const char* what;
    const std::string* policy;  // null: no policy archive at all
  } runs[] = {
      {"installs", &installs},          {"selects nothing", &selectsNothing}, {"installs again", &installs},
      {"no policy archive", nullptr},   {"selects nothing again", &selectsNothing},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    tvgtest::RunCommand("rm -f " + tvgtest::ShellQuote(product_ / "tvginst.oqc.7z") + " " +
                        tvgtest::ShellQuote(product_ / "tvgerr.oqt"));
    if (run.policy != nullptr) product_.WritePolicy(*run.policy);
    RunExpectingStatusZero();
    EXPECT_EQ(run.policy != nullptr ? "" : "not found policy file\n", product_.ErrorLog());
    EXPECT_EQ(std::vector<std::string>{}, WorkFolderNames(product_));
  }
  EXPECT_EQ("new", ReadFile(Installed("always.bin")));

  // A service that fails: its backup name is taken by a folder.
  tvgtest::WriteFile(Installed("always.bin.velm.bak/keep"), "in the way");
  product_.WritePolicy(installs);
  RunExpectingStatusZero();
  const std::string staged = product_.WorkFolder() + dir_.path() + "/installed/";
  EXPECT_EQ("[SrcPath][" + staged + "always.bin]:[DestPath][" + Installed("always.bin") + "]\n", product_.ErrorLog());
  EXPECT_EQ("new", ReadFile(staged + "always.bin"));
  EXPECT_TRUE(always.archive == ReadFile(staged + "always.7z"));

  tvgtest::RunCommand("rm -r " + tvgtest::ShellQuote(Installed("always.bin.velm.bak")) + " " +
                      tvgtest::ShellQuote(product_ / "tvgerr.oqt"));
  RunExpectingStatusZero();
  EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
  EXPECT_EQ(std::vector<std::string>{"update"}, WorkFolderNames(product_));
  EXPECT_EQ("new", ReadFile(staged + "always.bin"));
}

}  // namespace

// The real agent refusing documents it cannot trust: policies and redirections without a valid
// signature by the build's policy key, replayed older serials, expired documents and a damaged state
// file; serials recorded only after a completed run, crash-safely; and an agent built with the
// signatures OFF reading unsigned policies as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "support/BuildSettings.h"
#include "support/NginxServer.h"
#include "support/OpenSslReference.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"
#include "tvg/tvgSettings.h"

using tvgtest::Delivery;
using tvgtest::Make7z;
using tvgtest::PolicyXml;
using tvgtest::Product;
using tvgtest::Seal;
using tvgtest::Sign;
using tvgtest::SignedDocumentArchive;
using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::TempDir;

namespace {

const char kFuture[] = "2099-01-01T00:00:00Z";
const char kPast[] = "2001-01-01T00:00:00Z";

std::string Service(const std::string& content) { return "<service name=\"s\">" + content + "</service>"; }

// A script line that leaves a trace when the agent runs it.
std::string TraceScript(const std::string& log) {
  return "<onEnter><script>echo ran &gt;&gt; " + log + "; :</script></onEnter>";
}

// The policy document with attributes on its root.
std::string Policy(const std::string& attributes, const std::string& body) {
  std::string xml = PolicyXml("<retryCount>2</retryCount>", body);
  return xml.replace(xml.find("<oqUpdate>"), 10, "<oqUpdate" + attributes + ">");
}

std::string Redirection(const std::string& attributes, const std::string& files) {
  return "<fileRedirection" + attributes + ">" + files + "</fileRedirection>";
}

std::string Attributes(const std::string& serial, const std::string& expires = kFuture) {
  std::string text;
  if (!serial.empty()) text += " serial=\"" + serial + "\"";
  if (!expires.empty()) text += " expires=\"" + expires + "\"";
  return text;
}

std::string RedirectionElement(const std::string& url, bool indispensable = true) {
  return std::string("<fileRedirection") + (indispensable ? "" : " indispensable=\"false\"") + "><source>" + url +
         "</source></fileRedirection>";
}

// The unsealed state file beside the agent; "" when it is missing.
std::string State(const Product& product) {
  std::string plain;
  if (!Exists(product / "tvgstate.oqc")) return "";
  EXPECT_TRUE(tvgtest::Unseal(ReadFile(product / "tvgstate.oqc"), plain));
  return plain;
}

// The error-log line of a refused or failed run in the given work folder.
std::string PolicyFailure(const std::string& workFolder, const std::string& what) {
  return "[Path]:[" + workFolder + "/tvginst.oqc], " + what + "\n";
}

class SignedPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tvg::settings::kPolicySignatures) GTEST_SKIP() << "this build does not verify policy signatures";
    ASSERT_TRUE(nginx_.Start()) << nginx_.Error();
    product_.Install();
  }

  // Serves a delivery's archive over HTTP at /pkg/<name>.
  void Serve(Delivery& file, const std::string& name) {
    nginx_.PutFile("pkg/" + name, file.archive);
    file.source = nginx_.Url("/pkg/" + name);
  }
  // Serves a signed redirection document at /lists/list.oqc.7z; its URL.
  std::string ServeRedirection(const std::string& xml) {
    nginx_.PutFile("lists/list.oqc.7z", SignedDocumentArchive("list.oqc", Seal(xml)));
    return nginx_.Url("/lists/list.oqc.7z");
  }
  std::string Installed(const std::string& name) const { return dir_ / ("installed/" + name); }

  TempDir dir_;
  Product product_{dir_ / "product", tvgtest::BuildKeys()};
  tvgtest::NginxServer nginx_;
  std::string scriptLog_ = dir_ / "scripts.log";
};

TEST_F(SignedPolicyTest, SignedPolicyAndRedirectionInstallAndRecordTheirSerials) {
  Delivery f("f", "policy file", Installed("f.dat"), 3, tvgtest::ArchivePassword());
  Serve(f, "f.7z");
  Delivery r("r", "redirected file", Installed("r.dat"), 3, tvgtest::ArchivePassword());
  Serve(r, "r.7z");
  const std::string list = ServeRedirection(Redirection(Attributes("3"), r.Xml()));
  product_.WritePolicy(Policy(Attributes("5"), Service(f.Xml() + RedirectionElement(list))));

  const auto outcome = product_.Run();
  EXPECT_EQ(0, outcome.status);
  EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
  EXPECT_EQ("policy file", ReadFile(Installed("f.dat")));
  EXPECT_EQ("redirected file", ReadFile(Installed("r.dat")));
  EXPECT_EQ("tvgstate 1\npolicy 5\nredirection 3 " + list + "\n", State(product_));
}

TEST_F(SignedPolicyTest, PolicyWithoutAValidSignatureInstallsNothingAndRunsNoScript) {
  Delivery f("f", "new", Installed("f.dat"), 3, tvgtest::ArchivePassword());
  Serve(f, "f.7z");
  const std::string sealed = Seal(Policy(Attributes("5"), TraceScript(scriptLog_) + Service(f.Xml())));
  ASSERT_EQ(0, tvgtest::RunCommand("openssl genpkey -algorithm ED25519 -out " + tvgtest::ShellQuote(dir_ / "other.pem"))
                   .status);
  std::string flipped = sealed;
  flipped[flipped.size() / 2] ^= 0x01;
  const std::string otherDocument = Seal(Redirection(Attributes("5"), f.Xml()));
  struct Case {
    const char* what;
    std::string archive;
    const char* reason;
  };
  const Case cases[] = {
      {"no signature entry", Make7z({{"tvginst.oqc", sealed}}), "signature missing"},
      {"signed by another key", Make7z({{"tvginst.oqc", sealed}, {"tvginst.oqc.sig", Sign(sealed, dir_ / "other.pem")}}),
       "signature invalid"},
      {"one byte flipped after signing", Make7z({{"tvginst.oqc", flipped}, {"tvginst.oqc.sig", Sign(sealed)}}),
       "signature invalid"},
      {"the signature of another document",
       Make7z({{"tvginst.oqc", sealed}, {"tvginst.oqc.sig", Sign(otherDocument)}}), "signature invalid"},
      {"a signature cut short", Make7z({{"tvginst.oqc", sealed}, {"tvginst.oqc.sig", Sign(sealed).substr(0, 63)}}),
       "signature invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Product product(dir / "product", tvgtest::BuildKeys());
    product.Install();
    tvgtest::WriteFile(product / "tvginst.oqc.7z", c.archive);
    const auto outcome = product.Run();
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ(PolicyFailure(product.WorkFolder(), std::string("[Policy][tvginst.oqc][") + c.reason + "]"),
              product.ErrorLog());
    EXPECT_FALSE(Exists(scriptLog_));
    EXPECT_FALSE(Exists(f.destination));
    EXPECT_FALSE(Exists(product / "tvgstate.oqc"));
  }
  EXPECT_TRUE(nginx_.AccessLog().empty());
}

TEST_F(SignedPolicyTest, ReplayedOlderRedirectionIsRefusedWhileTheSameSerialRunsAgain) {
  Delivery seven("r", "seven", Installed("r.dat"), 3, tvgtest::ArchivePassword());
  Serve(seven, "r7.7z");
  Delivery six("r", "six", Installed("r.dat"), 3, tvgtest::ArchivePassword());
  Serve(six, "r6.7z");
  const std::string list = ServeRedirection(Redirection(Attributes("7"), seven.Xml()));
  const std::string policy = Policy(Attributes("1"), Service(RedirectionElement(list)));
  product_.WritePolicy(policy);

  for (int run = 0; run < 2; ++run) {  // the second run meets the serial it recorded: accepted
    SCOPED_TRACE(run);
    tvgtest::WriteFile(Installed("r.dat"), "before");
    EXPECT_EQ(0, product_.Run().status);
    EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
    EXPECT_EQ("seven", ReadFile(Installed("r.dat")));
    EXPECT_EQ("tvgstate 1\npolicy 1\nredirection 7 " + list + "\n", State(product_));
  }

  // The server replays an older, validly signed list.
  ServeRedirection(Redirection(Attributes("6"), six.Xml()));
  EXPECT_EQ(0, product_.Run().status);
  EXPECT_EQ(PolicyFailure(product_.WorkFolder(), "[Redirection][" + list + "][serial 6 below 7]"), product_.ErrorLog());
  EXPECT_EQ("seven", ReadFile(Installed("r.dat")));
  EXPECT_EQ("tvgstate 1\npolicy 1\nredirection 7 " + list + "\n", State(product_));

  // An optional redirection that is refused is skipped: the run completes without it.
  tvgtest::RunCommand("rm -f " + tvgtest::ShellQuote(product_ / "tvgerr.oqt"));
  product_.WritePolicy(Policy(Attributes("1"), Service(RedirectionElement(list, false))));
  EXPECT_EQ(0, product_.Run().status);
  EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
  EXPECT_EQ("seven", ReadFile(Installed("r.dat")));
  EXPECT_EQ("tvgstate 1\npolicy 1\nredirection 7 " + list + "\n", State(product_));
}

TEST_F(SignedPolicyTest, OnlyACompletedRunRaisesTheRecordedSerial) {
  Delivery good("f", "good", Installed("f.dat"), 3, tvgtest::ArchivePassword());
  Serve(good, "f.7z");
  Delivery spoiled("f", "spoiled", Installed("f.dat"), 3, tvgtest::ArchivePassword());
  Serve(spoiled, "spoiled.7z");
  std::string spoiledXml = spoiled.Xml();
  const std::string zipHash = tvgtest::Sha256Hex(spoiled.archive);
  spoiledXml.replace(spoiledXml.find(zipHash), zipHash.size(), std::string(64, '0'));

  product_.WritePolicy(Policy(Attributes("5"), Service(good.Xml())));
  EXPECT_EQ(0, product_.Run().status);
  EXPECT_EQ("tvgstate 1\npolicy 5\n", State(product_));

  // Serial 9 is accepted, but its run fails: the client is not moved past an update it never installed.
  product_.WritePolicy(Policy(Attributes("9"), Service(spoiledXml)));
  EXPECT_EQ(0, product_.Run().status);
  EXPECT_NE(std::string::npos, product_.ErrorLog().find(":[ZipHash][" + zipHash + "]")) << product_.ErrorLog();
  EXPECT_EQ("tvgstate 1\npolicy 5\n", State(product_));

  // So serial 5 is still good enough; 4 is not.
  tvgtest::WriteFile(Installed("f.dat"), "before");
  product_.WritePolicy(Policy(Attributes("5"), Service(good.Xml())));
  tvgtest::RunCommand("rm -f " + tvgtest::ShellQuote(product_ / "tvgerr.oqt"));
  EXPECT_EQ(0, product_.Run().status);
  EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
  EXPECT_EQ("good", ReadFile(Installed("f.dat")));

  tvgtest::WriteFile(Installed("f.dat"), "before");
  product_.WritePolicy(Policy(Attributes("4"), TraceScript(scriptLog_) + Service(good.Xml())));
  EXPECT_EQ(0, product_.Run().status);
  EXPECT_EQ(PolicyFailure(product_.WorkFolder(1), "[Policy][tvginst.oqc][serial 4 below 5]"), product_.ErrorLog());
  EXPECT_EQ("before", ReadFile(Installed("f.dat")));
  EXPECT_FALSE(Exists(scriptLog_));
  EXPECT_EQ("tvgstate 1\npolicy 5\n", State(product_));
}

TEST_F(SignedPolicyTest, ExpiredOrMalformedDocumentsAreRefused) {
  Delivery f("f", "new", Installed("f.dat"), 3, tvgtest::ArchivePassword());
  Serve(f, "f.7z");
  const std::string expiredList = ServeRedirection(Redirection(Attributes("1", kPast), f.Xml()));
  struct Case {
    const char* what;
    std::string policy;
    std::string message;
  };
  const Case cases[] = {
      {"expired policy", Policy(Attributes("1", kPast), TraceScript(scriptLog_) + Service(f.Xml())),
       std::string("[Policy][tvginst.oqc][expired ") + kPast + "]"},
      {"expired redirection", Policy(Attributes("1"), TraceScript(scriptLog_) + Service(RedirectionElement(expiredList))),
       "[Redirection][" + expiredList + "][expired " + kPast + "]"},
      {"negative serial", Policy(Attributes("-1"), TraceScript(scriptLog_) + Service(f.Xml())), "[Policy][tvginst.oqc][serial malformed]"},
      {"serial beyond 64 bits", Policy(Attributes("18446744073709551616"), TraceScript(scriptLog_) + Service(f.Xml())),
       "[Policy][tvginst.oqc][serial malformed]"},
      {"expiry without time of day", Policy(Attributes("1", "2099-01-01"), TraceScript(scriptLog_) + Service(f.Xml())),
       "[Policy][tvginst.oqc][expires malformed]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Product product(dir / "product", tvgtest::BuildKeys());
    product.Install();
    product.WritePolicy(c.policy);
    EXPECT_EQ(0, product.Run().status);
    EXPECT_EQ(PolicyFailure(product.WorkFolder(), c.message), product.ErrorLog());
    EXPECT_FALSE(Exists(scriptLog_));
    EXPECT_FALSE(Exists(f.destination));
    EXPECT_FALSE(Exists(product / "tvgstate.oqc"));
  }
}

TEST_F(SignedPolicyTest, DamagedStateFileFailsTheRunClosed) {
  Delivery f("f", "new", Installed("f.dat"), 3, tvgtest::ArchivePassword());
  Serve(f, "f.7z");
  const std::string policy = Policy(Attributes("5"), TraceScript(scriptLog_) + Service(f.Xml()));
  struct Case {
    const char* what;
    std::string bytes;  // empty with folder: a folder in its place
    bool folder;
  };
  const Case cases[] = {
      {"empty file", "", false},
      {"not sealed", "tvgstate 1\npolicy 3\n", false},
      {"sealed, but no state", Seal("policy 3\n"), false},
      {"sealed state cut short", Seal("tvgstate 1\npolicy 3\n").substr(0, 16), false},
      {"a folder in its place", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Product product(dir / "product", tvgtest::BuildKeys());
    product.Install();
    product.WritePolicy(policy);
    if (c.folder) {
      tvgtest::WriteFile(product / "tvgstate.oqc/inside", "x");
    } else {
      tvgtest::WriteFile(product / "tvgstate.oqc", c.bytes);
    }
    EXPECT_EQ(0, product.Run().status);
    EXPECT_EQ("[State][tvgstate.oqc][unreadable]\n", product.ErrorLog());
    EXPECT_FALSE(Exists(scriptLog_));
    EXPECT_FALSE(Exists(f.destination));
    if (!c.folder) {
      EXPECT_EQ(c.bytes, ReadFile(product / "tvgstate.oqc"));
    }
  }
  EXPECT_TRUE(nginx_.AccessLog().empty());
}

// The state file is written to a temporary name, flushed, renamed and its folder flushed; an agent
// killed at the rename leaves the previous state in place, and the next run completes normally.
TEST_F(SignedPolicyTest, StateFileIsReplacedCrashSafely) {
  tvgtest::WriteFile(Installed("f.dat"), "current");
  // Selects nothing: no other file is replaced.
  Delivery same("f", "current", Installed("f.dat"), 2, tvgtest::ArchivePassword());
  Serve(same, "f.7z");
  // Leak checking of a sanitizer build cannot work under ptrace; nothing else changes.
  const std::string agent = "env ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " +
                            tvgtest::ShellQuote(product_ / "tvginst");
  const std::string trace = dir_ / "trace.txt";

  product_.WritePolicy(Policy(Attributes("5"), Service(same.Xml())));
  const auto traced = tvgtest::RunCommand("strace -f -y -o " + tvgtest::ShellQuote(trace) +
                                              " -e trace=fsync,fdatasync,rename,renameat,renameat2 " + agent,
                                          true);
  ASSERT_EQ(0, traced.status) << traced.output;
  EXPECT_EQ("tvgstate 1\npolicy 5\n", State(product_));
  const std::string calls = ReadFile(trace);
  const std::string state = product_ / "tvgstate.oqc";
  // The temporary file: the state's name, a random part and ".tmp".
  std::smatch found;
  ASSERT_TRUE(std::regex_search(calls, found, std::regex("tvgstate\\.oqc\\.[A-Za-z0-9]{12}\\.tmp"))) << calls;
  const std::string temporary = product_ / found.str();
  const auto fileSync = calls.find(temporary + ">)");
  const auto renamed = calls.find("\"" + temporary + "\", ");
  const auto folderSync = calls.find("<" + product_.Folder() + ">)", renamed == std::string::npos ? 0 : renamed);
  ASSERT_NE(std::string::npos, fileSync) << calls;
  ASSERT_NE(std::string::npos, renamed) << calls;
  ASSERT_NE(std::string::npos, folderSync) << calls;
  EXPECT_LT(fileSync, renamed) << calls;

  product_.WritePolicy(Policy(Attributes("6"), Service(same.Xml())));
  const auto killed = tvgtest::RunCommand(
      "strace -f -o /dev/null -e inject=rename,renameat,renameat2:signal=KILL " + agent, true);
  EXPECT_NE(0, killed.status);
  EXPECT_EQ("tvgstate 1\npolicy 5\n", State(product_));  // the old state, whole

  EXPECT_EQ(0, product_.Run().status);
  EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
  EXPECT_EQ("tvgstate 1\npolicy 6\n", State(product_));
  // The temporary file the killed run left is gone with the next write.
  EXPECT_FALSE(std::regex_search(tvgtest::RunCommand("ls -A " + tvgtest::ShellQuote(product_.Folder())).output,
                                 std::regex("\\.tmp\n")));
}

// A completed run whose state cannot be written says so; what it installed stays installed.
TEST_F(SignedPolicyTest, StateThatCannotBeWrittenIsReported) {
  Delivery f("f", "new", Installed("f.dat"), 3, tvgtest::ArchivePassword());
  Serve(f, "f.7z");
  product_.WritePolicy(Policy(Attributes("5"), Service(f.Xml())));
  ASSERT_EQ(0, product_.Run().status);
  ASSERT_EQ("tvgstate 1\npolicy 5\n", State(product_));

  Delivery g("g", "newer", Installed("g.dat"), 3, tvgtest::ArchivePassword());
  Serve(g, "g.7z");
  product_.WritePolicy(Policy(Attributes("6"), Service(g.Xml())));
  // The state is reached through a symbolic link: read through it, but never replaced.
  ASSERT_EQ(0, tvgtest::RunCommand("cd " + tvgtest::ShellQuote(product_.Folder()) +
                                   " && mv tvgstate.oqc tvgstate.kept && ln -s tvgstate.kept tvgstate.oqc")
                   .status);
  EXPECT_EQ(0, product_.Run().status);
  EXPECT_EQ("[State][tvgstate.oqc][not written]\n", product_.ErrorLog());
  EXPECT_EQ("newer", ReadFile(Installed("g.dat")));
  EXPECT_EQ("tvgstate 1\npolicy 5\n", State(product_));  // the old state, whole
  char target[64] = {};
  EXPECT_GT(readlink((product_ / "tvgstate.oqc").c_str(), target, sizeof(target) - 1), 0);
  EXPECT_EQ("tvgstate.kept", std::string(target));
  const std::string names = tvgtest::RunCommand("ls -A " + tvgtest::ShellQuote(product_.Folder())).output;
  EXPECT_EQ(std::string::npos, names.find(".tmp\n")) << names;
}

TEST(UnsignedPolicyBuild, RunsUnsignedPoliciesAsBeforeAndKeepsNoState) {
  if (!tvg::settings::kPolicySignatures) GTEST_SKIP() << "the main agent of this build is the unsigned one";
  ASSERT_TRUE(Exists(TVG_TEST_UNSIGNED_AGENT)) << TVG_TEST_UNSIGNED_AGENT;
  TempDir dir;
  Product product(dir / "product", tvgtest::BuildKeys());
  product.Install();
  tvgtest::WriteFile(product / "tvginst", ReadFile(TVG_TEST_UNSIGNED_AGENT));
  product.WriteManifest();

  Delivery f("f", "from the policy", dir / "installed/f.dat", 3, tvgtest::ArchivePassword());
  tvgtest::WriteFile(dir / "site/f.7z", f.archive);
  f.source = "file://" + dir.path() + "/site/f.7z";
  Delivery r("r", "from the list", dir / "installed/r.dat", 3, tvgtest::ArchivePassword());
  tvgtest::WriteFile(dir / "site/r.7z", r.archive);
  r.source = "file://" + dir.path() + "/site/r.7z";
  // No signatures anywhere; the attributes such a build does not know are ignored, expired or not.
  tvgtest::WriteFile(dir / "site/list.oqc.7z",
                     Make7z({{"list.oqc", Seal(Redirection(Attributes("1", kPast), r.Xml()))}}));
  tvgtest::WriteFile(product / "tvginst.oqc.7z",
                     Make7z({{"tvginst.oqc", Seal(Policy(Attributes("3", kPast),
                                                         Service(f.Xml() + RedirectionElement(
                                                                               "file://" + dir.path() +
                                                                               "/site/list.oqc.7z"))))}}));
  const auto outcome = product.Run();
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("", outcome.output);
  EXPECT_FALSE(product.HasErrorLog()) << product.ErrorLog();
  EXPECT_EQ("from the policy", ReadFile(dir / "installed/f.dat"));
  EXPECT_EQ("from the list", ReadFile(dir / "installed/r.dat"));
  EXPECT_FALSE(Exists(product / "tvgstate.oqc"));
}

}  // namespace

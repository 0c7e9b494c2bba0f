// The real agent refusing documents it cannot trust: archives without a valid detached signature by the
// build's policy key, genuine documents moved to another place, role or product, replayed older
// serials (also after a failed run, and below the policy's minSerial), documents without or past their
// expiry, an unauthenticated archive bomb, and a damaged state file; serials recorded crash-safely the
// moment a document is accepted; and an agent built with the signatures OFF reading unsigned policies
// as before.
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
  // Serves a signed redirection document at /lists/<name>.oqc.7z with its signature file, signed for
  // the place its URL (default) or for place, and for product (default: this one); its URL.
  std::string ServeRedirection(const std::string& xml, const std::string& name = "list", std::string place = "",
                               const std::string& product = "") {
    const std::string url = nginx_.Url("/lists/" + name + ".oqc.7z");
    if (place.empty()) place = url;
    const tvgtest::SignedArchive document = tvgtest::SignDocument(name + ".oqc", xml, "redirection", place, product);
    nginx_.PutFile("lists/" + name + ".oqc.7z.sig", document.signature);
    nginx_.PutFile("lists/" + name + ".oqc.7z", document.archive);
    return url;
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
  const std::string archive = Make7z({{"tvginst.oqc", sealed}});
  std::string flipped = archive;
  flipped[flipped.size() / 2] ^= 0x01;
  const tvgtest::ProductKeys keys = tvgtest::BuildKeys();
  const auto signature = [&](const std::string& bytes, const char* role, const char* place,
                             const std::string& product = "", const std::string& key = "") {
    return tvgtest::ArchiveSignature(bytes, role, place, keys, product,
                                     key.empty() ? std::vector<std::string>{} : std::vector<std::string>{key});
  };
  const std::string genuine = signature(archive, "policy", "tvginst.oqc.7z");
  struct Case {
    const char* what;
    std::string archive;
    std::string signatureFile;
    const char* reason;
  };
  const Case cases[] = {
      {"signature file without a signature", archive, genuine.substr(0, genuine.find("ed25519")), "signature missing"},
      {"not a signature file", archive, "tvg-signature 1\nsigned, honestly\n", "signature invalid"},
      {"signed by another key", archive, signature(archive, "policy", "tvginst.oqc.7z", "", dir_ / "other.pem"),
       "signature invalid"},
      {"statement edited after signing", archive,
       std::string(genuine).replace(genuine.find("size "), 5 + std::to_string(archive.size()).size(), "size 1"),
       "signature invalid"},
      {"one byte of the archive flipped after signing", flipped, genuine, "archive differs from its signature"},
      {"signed for another product", archive, signature(archive, "policy", "tvginst.oqc.7z", "other-product"),
       "signed for another product"},
      {"signed as a redirection", archive, signature(archive, "redirection", "tvginst.oqc.7z"),
       "signed for another role"},
      {"signed for another kernel's folder", archive,
       signature(archive, "policy", "update/kernel_version/21/tvginst.oqc.7z"), "signed for another place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Product product(dir / "product", tvgtest::BuildKeys());
    product.Install();
    tvgtest::WriteFile(product / "tvginst.oqc.7z", c.archive);
    tvgtest::WriteFile(product / "tvginst.oqc.7z.sig", c.signatureFile);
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

// A run made to fail after its policy was accepted must not let the older publication back in.
TEST_F(SignedPolicyTest, SerialIsRecordedTheMomentADocumentIsAccepted) {
  Delivery one("f", "1.0", Installed("f.dat"), 3, tvgtest::ArchivePassword());
  Serve(one, "f1.7z");
  Delivery two("f", "2.0", Installed("f.dat"), 3, tvgtest::ArchivePassword());
  Serve(two, "f2.7z");
  Delivery other("g", "2.0", Installed("g.dat"), 3, tvgtest::ArchivePassword());
  Serve(other, "g2.7z");

  product_.WritePolicy(Policy(Attributes("100"), Service(one.Xml())));
  EXPECT_EQ(0, product_.Run().status);
  EXPECT_EQ("1.0", ReadFile(Installed("f.dat")));

  // Publication 200 installs f, then the server damages g's archive: the run fails part-way.
  product_.WritePolicy(Policy(Attributes("200"), Service(two.Xml()) + "<service name=\"t\">" + other.Xml() + "</service>"));
  nginx_.PutFile("pkg/g2.7z", "damaged");
  EXPECT_EQ(0, product_.Run().status);
  EXPECT_TRUE(product_.HasErrorLog());
  EXPECT_EQ("2.0", ReadFile(Installed("f.dat")));
  EXPECT_EQ("tvgstate 1\npolicy 200\n", State(product_));

  // Publication 100 replayed: refused, nothing goes back.
  product_.WritePolicy(Policy(Attributes("100"), TraceScript(scriptLog_) + Service(one.Xml())));
  EXPECT_EQ(0, product_.Run().status);
  EXPECT_EQ(PolicyFailure(product_.WorkFolder(1), "[Policy][tvginst.oqc][serial 100 below 200]"), product_.ErrorLog());
  EXPECT_EQ("2.0", ReadFile(Installed("f.dat")));
  EXPECT_FALSE(Exists(scriptLog_));
}

// Genuine redirection documents served where they do not belong.
TEST_F(SignedPolicyTest, GenuineRedirectionsOutOfPlaceAreRefused) {
  Delivery a("a", "alpha", Installed("a.dat"), 3, tvgtest::ArchivePassword());
  Serve(a, "a.7z");
  Delivery b("b", "beta", Installed("b.dat"), 3, tvgtest::ArchivePassword());
  Serve(b, "b.7z");
  Delivery foreign("tool", "other product", Installed("other/bin/tool"), 3, tvgtest::ArchivePassword());
  Serve(foreign, "tool.7z");
  const std::string alpha = ServeRedirection(Redirection(Attributes("3"), a.Xml()), "alpha");
  const std::string beta = nginx_.Url("/lists/beta.oqc.7z");
  const std::string policy = Policy(Attributes("5"), "<service name=\"alpha\">" + RedirectionElement(alpha) +
                                                         "</service><service name=\"beta\">" +
                                                         RedirectionElement(beta) + "</service>");
  struct Case {
    const char* what;
    std::string product;  // the product the document at beta's URL was signed for ("" this one)
    std::string place;    // the place it was signed for
    std::string reason;
  } cases[] = {
      {"alpha's document at beta's URL", "", alpha, "signed for another place"},
      {"another product's document at beta's URL", "other-product", beta, "signed for another product"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string files = c.product.empty() ? a.Xml() : foreign.Xml();
    // The document really signed for alpha (or for the other product), copied to beta's URL.
    ServeRedirection(Redirection(Attributes(c.product.empty() ? "3" : "900"), files), "beta", c.place, c.product);
    product_.WritePolicy(policy);
    EXPECT_EQ(0, product_.Run().status);
    EXPECT_EQ(PolicyFailure(product_.WorkFolder(run++), "[Redirection][" + beta + "][" + c.reason + "]"),
              product_.ErrorLog());
    EXPECT_FALSE(Exists(Installed("b.dat")));
    EXPECT_FALSE(Exists(Installed("other/bin/tool")));
    EXPECT_EQ(std::string::npos, State(product_).find(beta)) << State(product_);
  }

  // The genuine document for beta, serial 500, is accepted afterwards: nothing was recorded for the foreign one.
  ServeRedirection(Redirection(Attributes("500"), b.Xml()), "beta");
  tvgtest::RunCommand("rm -f " + tvgtest::ShellQuote(product_ / "tvgerr.oqt"));
  EXPECT_EQ(0, product_.Run().status);
  EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
  EXPECT_EQ("beta", ReadFile(Installed("b.dat")));
  EXPECT_EQ("alpha", ReadFile(Installed("a.dat")));
}

// The policy names the lowest serial it accepts for each redirection: a client that never saw the
// newer document still refuses the older one.
TEST_F(SignedPolicyTest, RedirectionBelowThePolicysMinSerialIsRefused) {
  Delivery six("r", "six", Installed("r.dat"), 3, tvgtest::ArchivePassword());
  Serve(six, "r6.7z");
  const std::string list = ServeRedirection(Redirection(Attributes("6"), six.Xml()));
  product_.WritePolicy(Policy(Attributes("8"), Service("<fileRedirection minSerial=\"7\"><source>" + list +
                                                       "</source></fileRedirection>")));
  EXPECT_EQ(0, product_.Run().status);
  EXPECT_EQ(PolicyFailure(product_.WorkFolder(), "[Redirection][" + list + "][serial 6 below 7 named by the policy]"),
            product_.ErrorLog());
  EXPECT_FALSE(Exists(Installed("r.dat")));
}

// An archive no trusted key vouches for never reaches the codec: a small archive whose content unpacks
// to far more than it weighs costs the agent nothing.
TEST_F(SignedPolicyTest, UnauthenticatedArchiveBombIsNeverParsed) {
  // 256 MiB of zeros in a few kilobytes, under the archive password every copy of the product holds.
  TempDir staging;
  ASSERT_EQ(0, tvgtest::RunCommand("cd " + tvgtest::ShellQuote(staging.path()) +
                                   " && truncate -s 256M list.oqc && 7z a -t7z -mx=1 -mhe=on -bso0 -bsp0 -p" +
                                   tvgtest::ShellQuote(tvgtest::ArchivePassword()) + " bomb.7z list.oqc")
                   .status);
  const std::string bomb = ReadFile(staging / "bomb.7z");
  ASSERT_LT(bomb.size(), 1u << 20);
  nginx_.PutFile("lists/list.oqc.7z", bomb);
  const std::string list = nginx_.Url("/lists/list.oqc.7z");
  // Signed by another key, so that the agent does fetch the archive's signature file and judge it.
  tvgtest::RunCommand("openssl genpkey -algorithm ED25519 -out " + tvgtest::ShellQuote(dir_ / "other.pem"));
  nginx_.PutFile("lists/list.oqc.7z.sig", tvgtest::ArchiveSignature(bomb, "redirection", list.c_str(),
                                                                    tvgtest::BuildKeys(), "", {dir_ / "other.pem"}));
  product_.WritePolicy(Policy(Attributes("5"), Service(RedirectionElement(list))));

  // The agent's peak resident set in KiB, by /usr/bin/time.
  const auto peakOfRun = [this](const std::string& name) {
    const std::string report = dir_ / name;
    const auto run = tvgtest::RunCommand("/usr/bin/time -v -o " + tvgtest::ShellQuote(report) + " " +
                                         tvgtest::ShellQuote(product_ / "tvginst"));
    EXPECT_EQ(0, run.status);
    const std::string times = ReadFile(report);
    const size_t at = times.find("Maximum resident set size (kbytes): ");
    EXPECT_NE(std::string::npos, at) << times;
    return at == std::string::npos ? -1L : std::stol(times.substr(at + 36));
  };
  const long bombKb = peakOfRun("bomb-time.txt");
  EXPECT_EQ(PolicyFailure(product_.WorkFolder(), "[Redirection][" + list + "][signature invalid]"), product_.ErrorLog());
  // The archive itself was never even requested.
  EXPECT_TRUE(nginx_.Requests("/lists/list.oqc.7z").empty());

  // A normal run of the same policy with the genuine document there, for comparison.
  Delivery r("r", "redirected", Installed("r.dat"), 3, tvgtest::ArchivePassword());
  Serve(r, "r.7z");
  ServeRedirection(Redirection(Attributes("3"), r.Xml()));
  tvgtest::RunCommand("rm -f " + tvgtest::ShellQuote(product_ / "tvgerr.oqt"));
  const long normalKb = peakOfRun("normal-time.txt");
  EXPECT_FALSE(product_.HasErrorLog()) << product_.ErrorLog();
  EXPECT_EQ("redirected", ReadFile(Installed("r.dat")));
  EXPECT_GT(bombKb, 0);
  EXPECT_LE(bombKb, normalKb + 4096) << "peak RSS in KiB: bomb served " << bombKb << ", normal run " << normalKb;
  std::printf("agent peak RSS: %ld KiB with the unauthenticated archive bomb served, %ld KiB in a normal run\n",
              bombKb, normalKb);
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
      {"no expiry", Policy(Attributes("1", ""), TraceScript(scriptLog_) + Service(f.Xml())),
       "[Policy][tvginst.oqc][expires missing]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Product product(dir / "product", tvgtest::BuildKeys());
    product.Install();
    // Packed and signed by hand: the fixture would give a document without expiry one.
    product.WritePolicyArchive(Make7z({{"tvginst.oqc", Seal(c.policy)}}));
    EXPECT_EQ(0, product.Run().status);
    EXPECT_EQ(PolicyFailure(product.WorkFolder(), c.message), product.ErrorLog());
    EXPECT_FALSE(Exists(scriptLog_));
    EXPECT_FALSE(Exists(f.destination));
    // The policy of the refused redirection was accepted, and its serial recorded; nothing else is.
    EXPECT_EQ(c.message.rfind("[Redirection]", 0) == 0 ? "tvgstate 1\npolicy 1\n" : "", State(product));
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

// A serial that cannot be recorded stops the run before anything of its document is used.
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
  EXPECT_FALSE(Exists(Installed("g.dat")));              // stopped before the document was used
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

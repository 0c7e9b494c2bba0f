// The agent refuses to work when its crypto module cannot be bound, when it or its codec library is
// not the one the manifest vouches for, and when there is no policy archive; it always ends with 0.
#include <gtest/gtest.h>

#include <string>

#include "support/BuildSettings.h"
#include "support/NginxServer.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"

using tvgtest::Delivery;
using tvgtest::Product;
using tvgtest::TempDir;

namespace {

// A product whose policy would install one file from nginx, so that any work shows.
struct ReadyProduct {
  // The download source is set before Xml() is called, so that the policy entry carries the
  // address of the archive just put on the server. The TempDir must outlive this object, as both
  // the product and the destination lie inside it.
  explicit ReadyProduct(const TempDir& dir, const tvgtest::NginxServer& nginx)
      : product(dir / "product", tvgtest::BuildKeys()), destination(dir / "installed/a.dat") {
    product.Install();
    Delivery file("a", "new content", destination, 3, tvgtest::ArchivePassword());
    nginx.PutFile("pkg/a.7z", file.archive);
    file.source = nginx.Url("/pkg/a.7z");
    product.WritePolicy(
        tvgtest::PolicyXml("<retryCount>2</retryCount>", "<service name=\"s\">" + file.Xml() + "</service>"));
  }

  // Nothing here creates the destination beforehand, so its presence means the run installed it. A
  // run that got only as far as creating the update folder gives false as well.
  bool DidNothing() const {
    return !tvgtest::Exists(destination) && !tvgtest::Exists(product / "update");
  }

  Product product;
  std::string destination;
};

// Gives an empty string on success and the tool's output on failure, so that ASSERT_EQ("", ...)
// prints the reason. The team goes into the shell command unquoted and must be a plain word.
std::string SignModule(const std::string& path, const std::string& key, const std::string& team) {
  const auto signedRun = tvgtest::RunCommand(tvgtest::ShellQuote(tvgtest::BinDir() + "/tvgsign") + " --key " +
                                                 tvgtest::ShellQuote(key) + " --team " + team + " " +
                                                 tvgtest::ShellQuote(path),
                                             true);
  return signedRun.status == 0 ? "" : signedRun.output;
}

class AgentStartupTest : public ::testing::Test {
 protected:
  // Googletest builds a new fixture for each test, so each has its own server object. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(nginx_.Start()) << nginx_.Error(); }

  tvgtest::NginxServer nginx_;
};

TEST_F(AgentStartupTest, ModuleThatCannotBeBoundIsReportedOnTheConsoleOnly) {
  const std::string devKey = tvgtest::BinDir() + "/../dev-keys/module-signing.pem";
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, hence the key passed as an
    // argument.
    void (*spoil)(const Product& product, const std::string& devKey);
  };
  const Case cases[] = {
      {"module missing", [](const Product& p, const std::string&) { tvgtest::RunCommand("rm " + tvgtest::ShellQuote(p / "libtvcf_osx_u.dylib")); }},
      {"module unsigned",
       [](const Product& p, const std::string&) {
         tvgtest::WriteFile(p / "libtvcf_osx_u.dylib", tvgtest::UnsignedModule());
       }},
      {"module signed by an unknown key",
       [](const Product& p, const std::string&) {
         // The key folder lasts only as long as this lambda, which is enough because the key is
         // needed just for signing.
         TempDir keys;
         ASSERT_EQ(0, tvgtest::RunCommand("openssl genpkey -algorithm ed25519 -out " +
                                          tvgtest::ShellQuote(keys / "other.pem"))
                          .status);
         ASSERT_EQ("", SignModule(p / "libtvcf_osx_u.dylib", keys / "other.pem", "TVGDEV0001"));
       }},
      {"module signed for another team",
       [](const Product& p, const std::string& key) {
         // A failed ASSERT in here leaves only the lambda; the loop still goes on to run the
         // agent.
         ASSERT_TRUE(tvgtest::Exists(key)) << "no development signing key at " << key;
         ASSERT_EQ("", SignModule(p / "libtvcf_osx_u.dylib", key, "OTHERTEAM1"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh product, so the damage done by one never reaches the next.
    TempDir dir;
    ReadyProduct ready(dir, nginx_);
    c.spoil(ready.product, devKey);
    const auto outcome = ready.product.Run();
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ("crypto module load fail\n", outcome.output);
    EXPECT_FALSE(ready.product.HasErrorLog());
    EXPECT_TRUE(ready.DidNothing());
  }
  // One server serves all the cases, so a request made in any of them shows up here, even if it
  // left no file behind.
  EXPECT_TRUE(nginx_.AccessLog().empty());
}

TEST_F(AgentStartupTest, AgentOrCodecNotVouchedForStopsBeforeAnyWork) {
  struct Case {
    const char* what;
    std::string file;  // altered after the manifest was sealed; empty: the manifest is removed
    std::string message;
  };
  const Case cases[] = {
      {"agent altered", "tvginst", "tvginst check integrity fail\n"},
      {"codec library altered", "7z.so", "7z.so check integrity fail\n"},
      {"no manifest", "", "tvginst check integrity fail\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ReadyProduct ready(dir, nginx_);
    if (c.file.empty()) {
      tvgtest::RunCommand("rm " + tvgtest::ShellQuote(ready.product / "tvginfo.oqc"));
    } else {
      // One byte added at the end changes the file's hash, yet an altered agent can still start
      // and report on itself.
      tvgtest::RunCommand("printf x >> " + tvgtest::ShellQuote(ready.product / c.file));
    }
    const auto outcome = ready.product.Run();
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ("", outcome.output);
    // The whole log is compared, so a second message after the first would fail the case too.
    EXPECT_EQ(c.message, ready.product.ErrorLog());
    EXPECT_TRUE(ready.DidNothing());
  }
  EXPECT_TRUE(nginx_.AccessLog().empty());
}

TEST_F(AgentStartupTest, MissingPolicyArchiveIsLogged) {
  TempDir dir;
  ReadyProduct ready(dir, nginx_);
  tvgtest::RunCommand("rm " + tvgtest::ShellQuote(ready.product / "tvginst.oqc.7z"));
  const auto outcome = ready.product.Run();
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("", outcome.output);
  EXPECT_EQ("not found policy file\n", ready.product.ErrorLog());
  // Only the destination is checked here; unlike DidNothing(), this says nothing about the update
  // folder.
  EXPECT_FALSE(tvgtest::Exists(ready.destination));
  EXPECT_TRUE(nginx_.AccessLog().empty());
}

}  // namespace

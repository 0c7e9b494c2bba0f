#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/oqcCodeSignature.h"
#include "support/TestSupport.h"

using oq::cmn::platform::oqcCodeSignature;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;

namespace {

class CodeSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a", "b"}) {
      const std::string key = dir_ / (std::string(name) + ".pem");
      ASSERT_EQ(0, RunCommand("openssl genpkey -algorithm ED25519 -out " + ShellQuote(key)).status);
      ASSERT_EQ(0, RunCommand("openssl pkey -in " + ShellQuote(key) + " -pubout -out " +
                              ShellQuote(dir_ / (std::string(name) + ".pub")))
                       .status);
    }
    library_ = dir_ / "lib.so";
    tvgtest::WriteFile(library_, tvgtest::ReadFile("/bin/true"));
    chmod(library_.c_str(), 0755);
  }

  tvgtest::CommandResult Sign(const std::string& key, const std::string& team, const std::string& file) {
    return RunCommand(ShellQuote(tvgtest::BinDir() + "/tvgsign") + " --key " + ShellQuote(key) + " --team " +
                          ShellQuote(team) + " " + ShellQuote(file),
                      true);
  }

  bool Check(const std::string& file, const std::string& publicKey, std::string& requirements) {
    return oqcCodeSignature::Default()->CheckSignature(file, tvgtest::ReadFile(publicKey), requirements);
  }

  tvgtest::TempDir dir_;
  std::string library_;
};

TEST_F(CodeSignatureTest, SignedFileVerifiesAndCarriesTheTeam) {
  const std::string original = tvgtest::ReadFile(library_);
  ASSERT_EQ(0, Sign(dir_ / "a.pem", "ABCDE12345", library_).status);
  const std::string signedFile = tvgtest::ReadFile(library_);
  EXPECT_EQ(original, signedFile.substr(0, original.size()));

  std::string requirements;
  ASSERT_TRUE(Check(library_, dir_ / "a.pub", requirements));
  EXPECT_EQ("identifier \"libtvcf_osx_u\" and certificate leaf[subject.OU] = \"ABCDE12345\"", requirements);

  const auto shown = RunCommand(ShellQuote(tvgtest::BinDir() + "/tvgsign") + " --verify --key " +
                                ShellQuote(dir_ / "a.pub") + " " + ShellQuote(library_));
  EXPECT_EQ(0, shown.status);
  EXPECT_NE(std::string::npos, shown.output.find("team identifier: ABCDE12345"));

  // The signed program still runs: the block does not disturb the loader.
  EXPECT_EQ(0, RunCommand(ShellQuote(library_)).status);

  // Signing again replaces the block instead of stacking a second one.
  ASSERT_EQ(0, Sign(dir_ / "a.pem", "ZZZZZ99999", library_).status);
  EXPECT_EQ(signedFile.size(), tvgtest::ReadFile(library_).size());
  ASSERT_TRUE(Check(library_, dir_ / "a.pub", requirements));
  EXPECT_EQ('"', requirements.back());
  EXPECT_EQ("ZZZZZ99999", requirements.substr(requirements.size() - 11, 10));
}

TEST_F(CodeSignatureTest, RefusesUnsignedDamagedForeignAndChangedFiles) {
  std::string requirements = "untouched";
  EXPECT_FALSE(Check(library_, dir_ / "a.pub", requirements));  // unsigned
  ASSERT_EQ(0, Sign(dir_ / "a.pem", "ABCDE12345", library_).status);
  EXPECT_FALSE(Check(library_, dir_ / "b.pub", requirements));  // another key
  EXPECT_FALSE(Check(dir_ / "missing", dir_ / "a.pub", requirements));
  EXPECT_FALSE(oqcCodeSignature::Default()->CheckSignature(library_, "not a key", requirements));
  EXPECT_EQ("untouched", requirements);

  const std::string good = tvgtest::ReadFile(library_);
  struct Damage {
    const char* what;
    size_t offsetFromEnd;  // byte to flip, counted from the end
  } damages[] = {
      {"content", good.size() - 100},
      {"requirement text", 16 + 8 + 64 + 3},
      {"signature", 16 + 8 + 10},
      {"requirement length", 16 + 8},
      {"magic", 1},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    std::string bad = good;
    bad[bad.size() - d.offsetFromEnd] ^= 0x20;
    tvgtest::WriteFile(dir_ / "bad.so", bad);
    EXPECT_FALSE(Check(dir_ / "bad.so", dir_ / "a.pub", requirements));
  }
  tvgtest::WriteFile(dir_ / "cut.so", good.substr(0, good.size() - 1));
  EXPECT_FALSE(Check(dir_ / "cut.so", dir_ / "a.pub", requirements));
  tvgtest::WriteFile(dir_ / "appended.so", good + "x");
  EXPECT_FALSE(Check(dir_ / "appended.so", dir_ / "a.pub", requirements));
}

TEST_F(CodeSignatureTest, ToolRefusesBadInput) {
  struct Case {
    std::string arguments;
  } cases[] = {
      {"--key " + ShellQuote(dir_ / "a.pem") + " --team SHORT " + ShellQuote(library_)},
      {"--key " + ShellQuote(dir_ / "a.pub") + " --team ABCDE12345 " + ShellQuote(library_)},  // public key
      {"--key " + ShellQuote(dir_ / "missing.pem") + " --team ABCDE12345 " + ShellQuote(library_)},
      {"--key " + ShellQuote(dir_ / "a.pem") + " --team ABCDE12345 " + ShellQuote(dir_ / "missing")},
      {"--verify --key " + ShellQuote(dir_ / "a.pub") + " " + ShellQuote(library_)},  // unsigned
      {"--bogus"},
  };
  const std::string before = tvgtest::ReadFile(library_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto result = RunCommand(ShellQuote(tvgtest::BinDir() + "/tvgsign") + " " + c.arguments, true);
    EXPECT_NE(0, result.status);
    EXPECT_NE(std::string::npos, result.output.find("tvgsign")) << result.output;
  }
  EXPECT_EQ(before, tvgtest::ReadFile(library_));
}

}  // namespace

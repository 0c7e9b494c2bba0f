// The worked example of docs/publishing.md, run as written: two releases reach one installed client
// through the redirection documents its unchanged policy names.
#include <string>

#include <gtest/gtest.h>

#include "support/BuildSettings.h"
#include "support/TestSupport.h"

namespace {

using tvgtest::ShellQuote;

// The script between the markers of an example, without its code fence.
std::string WorkedExample(const std::string& guide, const std::string& name = "worked-example") {
  const std::string begin = "<!-- " + name + ":begin -->\n```bash\n";
  const size_t start = guide.find(begin);
  const size_t end = guide.find("```\n<!-- " + name + ":end -->");
  if (start == std::string::npos || end == std::string::npos || end < start) return "";
  return guide.substr(start + begin.size(), end - start - begin.size());
}

TEST(PublishingGuide, WorkedExampleRuns) {
  const std::string script = WorkedExample(tvgtest::ReadFile(tvgtest::TestSourceDir() + "/../docs/publishing.md"));
  ASSERT_FALSE(script.empty()) << "docs/publishing.md has no worked example between its markers";
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "example.sh", script);
  const tvgtest::CommandResult run = tvgtest::RunCommand(
      "cd " + ShellQuote(dir.path()) + " && TVG_BIN=" + ShellQuote(tvgtest::BinDir()) + " TVG_WORK=" +
          ShellQuote(dir / "work") + " bash " +
          ShellQuote(tvgtest::TestSourceDir() + "/../scripts/private-applications.sh") + " bash example.sh",
      true);
  if (run.status == 125) GTEST_SKIP() << "no private /Applications: " << run.output;
  ASSERT_EQ(run.status, 0) << run.output;
  // Release 1.1 reached the client through the policy of release 1.0, as plan announced.
  const size_t before = run.output.find("install  scanner                  type 1  version older");
  const size_t ran = run.output.find("\nscanner 1.1\n");
  const size_t after = run.output.find("leave    scanner                  type 1  nothing");
  EXPECT_NE(before, std::string::npos) << run.output;
  EXPECT_NE(ran, std::string::npos) << run.output;
  EXPECT_NE(after, std::string::npos) << run.output;
  EXPECT_TRUE(before < ran && ran < after) << run.output;
  EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
}

TEST(PublishingGuide, RotationExampleRuns) {
  const std::string script =
      WorkedExample(tvgtest::ReadFile(tvgtest::TestSourceDir() + "/../docs/publishing.md"), "rotation-example");
  ASSERT_FALSE(script.empty()) << "docs/publishing.md has no rotation example between its markers";
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "example.sh", script);
  const tvgtest::CommandResult run = tvgtest::RunCommand("cd " + ShellQuote(dir.path()) + " && TVG_BIN=" +
                                                             ShellQuote(tvgtest::BinDir()) + " TVG_WORK=" +
                                                             ShellQuote(dir / "work") + " bash example.sh",
                                                         true);
  ASSERT_EQ(run.status, 0) << run.output;
  // Root 2 needed the old root key and two of its three own; the client walked it, and the old key
  // was refused afterwards.
  EXPECT_NE(run.output.find("root 2: accepted (previous root keys 1 of 1 (needs 1), own root keys 2 of 3 (needs 2)"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("[Policy][tvginst.oqc][signature invalid]"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("the revoked key is refused"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
  std::string stored;
  ASSERT_TRUE(tvgtest::Unseal(tvgtest::ReadFile(dir / "work/client/tvgroot.oqc"), stored));
  EXPECT_NE(stored.find("\nversion 2\n"), std::string::npos) << stored;
}

}  // namespace

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "oq/cmn/oqcPathUtil.h"
#include "policy/oqPolicyLocation.h"
#include "support/TestSupport.h"

namespace {

std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

std::string KernelArchive(const std::string& folder, int version) {
  return folder + "update/kernel_version/" + std::to_string(version) + "/tvginst.oqc.7z";
}

TEST(PolicyLocation, KernelMajorVersionIsTheReleaseUpToItsFirstDot) {
  const struct {
    const char* release;
    const char* major;
  } cases[] = {{"20.6.0", "20"}, {"21", "21"}, {"6.1.0-18-amd64", "6"}, {"", ""}, {".5", ""}, {"x.y", "x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    EXPECT_EQ(c.major, oqfKernelMajorVersionOf(c.release));
  }
}

TEST(PolicyLocation, RunningKernelAgreesWithUname) {
  tvgtest::CommandResult release = tvgtest::RunCommand("uname -r");
  ASSERT_EQ(0, release.status);
  std::string text = release.output.substr(0, release.output.find('\n'));
  EXPECT_EQ(text.substr(0, text.find('.')), oqfGetKernelMajorVersion());
}

TEST(PolicyLocation, SearchByKernelVersion) {
  // Archives present in the agent's folder: "top" is the one beside the agent, numbers are
  // the per-kernel ones.
  const struct {
    const char* release;
    std::vector<std::string> present;
    std::string chosen;  // "" when the search must come back empty
  } cases[] = {
      {"20.6.0", {"top", "20", "21"}, "20"},
      {"20.6.0", {"top", "21"}, ""},  // no fallback to the archive beside the agent
      {"22.1.0", {"top", "21", "20"}, "21"},
      {"22.1.0", {"22", "21", "20"}, "22"},
      {"22.1.0", {"20"}, "20"},
      {"22.1.0", {"top", "23", "19"}, ""},
      {"19.6.0", {"top", "19", "20"}, "top"},  // never looks below the kernel folders
      {"19.6.0", {"19", "20"}, ""},
      {"21", {"21"}, "21"},  // a release without '.' is taken whole
      {"25", {"22"}, "22"},
      {"", {"top", "20"}, "top"},  // unreadable release counts as 0
      {"abc.1", {"top", "20"}, "top"},
      {"20x.1", {"top", "20"}, "top"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.release << " with " << testing::PrintToString(c.present));
    tvgtest::TempDir dir;
    const std::string folder = dir.path() + "/";
    for (const std::string& archive : c.present) {
      tvgtest::WriteFile(archive == "top" ? folder + "tvginst.oqc.7z" : KernelArchive(folder, std::stoi(archive)),
                         "archive");
    }
    std::string expected;
    if (c.chosen == "top") expected = "file://" + Resolved(folder + "tvginst.oqc.7z");
    else if (!c.chosen.empty()) expected = "file://" + Resolved(KernelArchive(folder, std::stoi(c.chosen)));
    EXPECT_EQ(expected, oqfFindPolicyArchiveIn(folder, c.release));
  }
}

TEST(PolicyLocation, ResultIsTheResolvedPathAndOnlyRegularFilesCountOnTheWayDown) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "real/update/kernel_version/20/tvginst.oqc.7z", "");
  tvgtest::WriteFile(dir / "real/update/kernel_version/22/tvginst.oqc.7z/not-a-file", "");
  ASSERT_EQ(0, symlink((dir / "real").c_str(), (dir / "agent").c_str()));
  // The folder of 22 holds a folder by the archive's name: skipped, 21 is missing, 20 wins.
  EXPECT_EQ("file://" + Resolved(dir / "real") + "/update/kernel_version/20/tvginst.oqc.7z",
            oqfFindPolicyArchiveIn(dir / "agent/", "22.0.0"));
  EXPECT_EQ("", oqfFindPolicyArchiveIn("", "19.0.0"));
}

// The running program's own folder decides: a copy of this test program is run from a
// folder of our own with an archive beside it.
TEST(PolicyLocation, FindsTheArchiveBesideTheRunningProgram) {
  if (const char* folder = getenv("TVG_POLICY_PROBE")) {
    // In the copied program: report and leave.
    std::string found = oqfFindPolicyArchive();
    tvgtest::WriteFile(std::string(folder) + "/result", found);
    return;
  }
  tvgtest::TempDir dir;
  const std::string program = oq::cmn::oqcPathUtil::GetMainModulePathName();
  ASSERT_FALSE(program.empty());
  ASSERT_EQ(0, tvgtest::RunCommand("cp " + tvgtest::ShellQuote(program) + " " + tvgtest::ShellQuote(dir / "agent")).status);

  std::string release = tvgtest::RunCommand("uname -r").output;
  const int major = atoi(release.c_str());
  std::string archive = dir / "tvginst.oqc.7z";
  if (major >= 20) archive = KernelArchive(dir.path() + "/", major);
  tvgtest::WriteFile(archive, "archive");

  tvgtest::CommandResult run = tvgtest::RunCommand(
      "cd / && TVG_POLICY_PROBE=" + tvgtest::ShellQuote(dir.path()) + " " + tvgtest::ShellQuote(dir / "agent") +
      " --gtest_filter=PolicyLocation.FindsTheArchiveBesideTheRunningProgram");
  ASSERT_EQ(0, run.status) << run.output;
  EXPECT_EQ("file://" + Resolved(archive), tvgtest::ReadFile(dir / "result"));
}

}  // namespace

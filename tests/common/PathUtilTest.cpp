#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "FakeConsoleUser.h"
#include "oq/cmn/oqcPathUtil.h"
#include "platform/oqcProcessImage.h"
#include "support/TestSupport.h"

using oq::cmn::oqcPathUtil;
using oq::cmn::platform::oqcConsoleUser;
using oq::cmn::platform::oqcProcessImage;
using oq::cmn::platform::oqcScopedFacility;

namespace {

std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

struct TextCase {
  const char* input;
  const char* expected;
};

TEST(PathUtilText, DirectoryName) {
  const TextCase cases[] = {{"/a/b/c.txt", "/a/b/"}, {"/a/b/", "/a/b/"}, {"c.txt", ""}, {"", ""}, {"/", "/"},
                            {"a\\b/c", "a\\b/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.expected, oqcPathUtil::GetDirectoryName(c.input));
  }
}

TEST(PathUtilText, FileNameWithAndWithoutExtension) {
  struct Case {
    const char* path;
    const char* withExtension;
    const char* withoutExtension;
  } cases[] = {
      {"/a/b/c.tar.gz", "c.tar.gz", "c.tar"}, {"/a/b/", "", ""},        {".profile", ".profile", ""},
      {"name", "name", "name"},               {"/a.d/file", "file", "file"}, {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.withExtension, oqcPathUtil::GetFileName(c.path, true));
    EXPECT_EQ(c.withoutExtension, oqcPathUtil::GetFileName(c.path, false));
  }
}

TEST(PathUtilText, ExtensionAndChangeExtension) {
  const TextCase extensions[] = {{"/a.d/file", ""}, {"x/.profile", ".profile"}, {"a/b.tar.gz", ".gz"}, {"", ""}};
  for (const auto& c : extensions) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.expected, oqcPathUtil::GetExtension(c.input));
  }
  // The last '.' is searched in the whole path, folders included.
  EXPECT_EQ("/a.bak", oqcPathUtil::ChangeExtension("/a.d/file", ".bak"));
  EXPECT_EQ("/x/y.bak", oqcPathUtil::ChangeExtension("/x/y.txt", ".bak"));
  EXPECT_EQ("/x/ybak", oqcPathUtil::ChangeExtension("/x/y", "bak"));
  EXPECT_EQ("", oqcPathUtil::ChangeExtension("", ".bak"));
}

TEST(PathUtilText, SeparatorsAndJoining) {
  EXPECT_EQ("/a/", oqcPathUtil::AppendSeparator("  /a  "));
  EXPECT_EQ("/a/", oqcPathUtil::AppendSeparator("/a/"));
  EXPECT_EQ("", oqcPathUtil::AppendSeparator("   "));
  EXPECT_EQ("/a/", oqcPathUtil::RemoveSeparator("/a//"));
  EXPECT_EQ("/a", oqcPathUtil::RemoveSeparator(" /a/ "));
  EXPECT_EQ("", oqcPathUtil::RemoveSeparator("/"));
  EXPECT_EQ("", oqcPathUtil::RemoveSeparator("  "));

  EXPECT_EQ("", oqcPathUtil::AppendPath("", "x"));
  EXPECT_EQ("/a/b", oqcPathUtil::AppendPath("/a", "b"));
  EXPECT_EQ("/a/b", oqcPathUtil::AppendPath("/a/", "b"));
  EXPECT_EQ("/a//b", oqcPathUtil::AppendPath("/a", "/b"));
  EXPECT_EQ(" /a / b", oqcPathUtil::AppendPath(" /a ", " b"));  // no trimming

  EXPECT_EQ("/", oqcPathUtil::GetPathRoot("relative"));
  EXPECT_EQ("", oqcPathUtil::GetPathRoot(""));
  EXPECT_EQ('/', oqcPathUtil::GetDirectorySeparator());
}

TEST(PathUtilText, ExtractRelativePath) {
  struct Case {
    const char* base;
    const char* full;
    const char* expected;
  } cases[] = {
      {"/a", "/a/b/", "b"},          {"/a", "/a", ""},           {"/A", "/a/b", ""},
      {"/a/", "/a/b/c", "b/c"},      {"/a", "/a\\\\b\\/", "b"},  {"/a", "/ab", "b"},
      {"/a/b", "/a", ""},            {"", "/x/", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " | " + c.full);
    EXPECT_EQ(c.expected, oqcPathUtil::ExtractRelativePath(c.base, c.full));
  }
}

TEST(PathUtilText, NetworkAndAlternateNamesAreNeverKnown) {
  std::string out = "kept";
  EXPECT_FALSE(oqcPathUtil::IsNetworkPath("//server/share", out));
  EXPECT_EQ("kept", out);
  EXPECT_EQ("", oqcPathUtil::GetAlternatePathName("/tmp"));
}

TEST(PathUtilAbsolute, ResolvesLinksDotsAndRepeatedSeparators) {
  tvgtest::TempDir dir;
  const std::string root = Resolved(dir.path());
  tvgtest::WriteFile(dir / "real/file.txt", "x");
  ASSERT_EQ(0, symlink((dir / "real").c_str(), (dir / "link").c_str()));

  std::string out;
  ASSERT_TRUE(oqcPathUtil::GetAbsolutePathName(dir.path() + "//link/./../real/file.txt", out));
  EXPECT_EQ(root + "/real/file.txt", out);

  char previous[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
  ASSERT_EQ(0, chdir(dir.path().c_str()));
  EXPECT_TRUE(oqcPathUtil::GetAbsolutePathName("link", out));
  EXPECT_EQ(root + "/real", out);
  ASSERT_EQ(0, chdir(previous));

  out = "stale";
  EXPECT_FALSE(oqcPathUtil::GetAbsolutePathName(dir / "missing", out));
  EXPECT_EQ("", out);  // no token: nothing to report
  out = "stale";
  EXPECT_FALSE(oqcPathUtil::GetAbsolutePathName("", out));
  EXPECT_EQ("", out);
}

TEST(PathUtilAbsolute, ExpandsTheConsoleUsersHomeToken) {
  tvgtest::TempDir home;
  tvgtest::WriteFile(home / "x", "");
  tvgtest::FakeConsoleUser user("alice", home.path());
  oqcScopedFacility<oqcConsoleUser> installed(&user);

  EXPECT_EQ(home.path(), oqcPathUtil::GetMaskPath("$loghome$"));
  EXPECT_EQ(home.path(), oqcPathUtil::GetMaskPath("$LogHome$"));
  EXPECT_EQ("", oqcPathUtil::GetMaskPath("$other$"));
  EXPECT_EQ("", oqcPathUtil::GetMaskPath("loghome"));

  std::string out;
  EXPECT_TRUE(oqcPathUtil::GetAbsolutePathName("$LOGHOME$/x", out));
  EXPECT_EQ(Resolved(home / "x"), out);

  // An unresolvable expansion still reports the expanded text.
  EXPECT_FALSE(oqcPathUtil::GetAbsolutePathName("$loghome$/missing", out));
  EXPECT_EQ(home.path() + "/missing", out);
  // Every occurrence of the token (as written) is replaced.
  EXPECT_FALSE(oqcPathUtil::GetAbsolutePathName("$loghome$/$loghome$", out));
  EXPECT_EQ(home.path() + "/" + home.path(), out);
}

TEST(PathUtilAbsolute, UnknownOrUnanswerableTokensAreDropped) {
  tvgtest::FakeConsoleUser nobody("", "");
  oqcScopedFacility<oqcConsoleUser> installed(&nobody);

  std::string out;
  EXPECT_TRUE(oqcPathUtil::GetAbsolutePathName("$other$/tmp", out));
  EXPECT_EQ(Resolved("/tmp"), out);
  EXPECT_EQ("", oqcPathUtil::GetMaskPath("$loghome$"));
  EXPECT_TRUE(oqcPathUtil::GetAbsolutePathName("$loghome$/tmp", out));
  EXPECT_EQ(Resolved("/tmp"), out);
  // A lone '$' opens no token.
  EXPECT_FALSE(oqcPathUtil::GetAbsolutePathName("$nothing/tmp", out));
  EXPECT_EQ("", out);

  // A user without an account gives no home either.
  tvgtest::FakeConsoleUser homeless("ghost", "");
  oqcScopedFacility<oqcConsoleUser> again(&homeless);
  EXPECT_EQ("", oqcPathUtil::GetMaskPath("$loghome$"));
}

TEST(PathUtilModules, BothNameTheRunningTestProgram) {
  char buffer[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", buffer, sizeof(buffer) - 1), 0);
  EXPECT_EQ(buffer, oqcPathUtil::GetMainModulePathName());
  // The library is linked into the test program, so its image is the program.
  EXPECT_EQ(Resolved(buffer), oqcPathUtil::GetCurrentModulePathName());
}

// An image lookup that reports a chosen name, for the cases the real loader never gives.
class FixedImage : public oqcProcessImage {
 public:
  FixedImage(std::string executable, std::string image) : executable_(std::move(executable)), image_(std::move(image)) {}
  std::string GetExecutablePath() override { return executable_; }
  std::string GetImagePath(const void*) override { return image_; }

 private:
  std::string executable_;
  std::string image_;
};

TEST(PathUtilModules, UnresolvableImageFallsBackToTheExecutableOfTheSameName) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "lib/libcode.so", "");
  const struct {
    const char* executable;
    std::string image;
    std::string expected;
  } cases[] = {
      {"/opt/app/TvgInst", "tvginst", "/opt/app/TvgInst"},      // bare name, same ignoring case
      {"/opt/app/tvginst", "/gone/tvginst", "/opt/app/tvginst"},  // removed file, same name
      {"/opt/app/tvginst", "/gone/other", ""},
      {"/opt/app/tvginst", "", ""},                              // no image holds the code
      {"/opt/app/tvginst", dir / "lib/../lib/libcode.so", Resolved(dir / "lib/libcode.so")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    FixedImage image(c.executable, c.image);
    oqcScopedFacility<oqcProcessImage> installed(&image);
    EXPECT_EQ(c.expected, oqcPathUtil::GetCurrentModulePathName());
  }
}

}  // namespace

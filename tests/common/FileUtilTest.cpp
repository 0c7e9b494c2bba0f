#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcStringList.h"
#include "support/TestSupport.h"

using oq::cmn::oqcFileUtil;
using oq::cmn::oqcStringList;

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

std::vector<std::string> Entries(const oqcStringList& list) {
  std::vector<std::string> entries;
  for (int i = 0; i < list.GetCount(); ++i) entries.push_back(list.GetString(i));
  return entries;
}

TEST(FileUtil, ExistsOnlyForRegularFilesThroughLinks) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "file", "x");
  ASSERT_EQ(0, symlink((dir / "file").c_str(), (dir / "link").c_str()));
  ASSERT_EQ(0, symlink((dir / "gone").c_str(), (dir / "dangling").c_str()));
  EXPECT_TRUE(oqcFileUtil::IsExists(dir / "file"));
  EXPECT_TRUE(oqcFileUtil::IsExists(dir / "link"));
  EXPECT_FALSE(oqcFileUtil::IsExists(dir / "dangling"));
  EXPECT_FALSE(oqcFileUtil::IsExists(dir.path()));
  EXPECT_FALSE(oqcFileUtil::IsExists("/dev/null"));
  EXPECT_FALSE(oqcFileUtil::IsExists(""));
}

TEST(FileUtil, DeleteRemovesFilesOnly) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "file", "x");
  tvgtest::WriteFile(dir / "sub/keep", "x");
  EXPECT_TRUE(oqcFileUtil::Delete(dir / "file"));
  EXPECT_FALSE(tvgtest::Exists(dir / "file"));
  EXPECT_TRUE(oqcFileUtil::Delete(dir / "missing"));
  EXPECT_TRUE(oqcFileUtil::Delete(dir / "sub"));  // a folder: success, nothing removed
  EXPECT_TRUE(tvgtest::Exists(dir / "sub/keep"));
  EXPECT_FALSE(oqcFileUtil::Delete(""));
}

TEST(FileUtil, CopyStreamsContentAndModeCreatingTheFolder) {
  tvgtest::TempDir dir;
  const std::string content = tvgtest::RandomBytes(300 * 1024 + 7, 1);  // several buffers and a tail
  tvgtest::WriteFile(dir / "src", content);
  ASSERT_EQ(0, chmod((dir / "src").c_str(), 0751));
  ASSERT_TRUE(oqcFileUtil::Copy(dir / "src", dir / "a/b/dst", false));
  EXPECT_EQ(content, tvgtest::ReadFile(dir / "a/b/dst"));
  EXPECT_EQ(0751u, ModeOf(dir / "a/b/dst"));

  tvgtest::WriteFile(dir / "empty", "");
  ASSERT_EQ(0, chmod((dir / "empty").c_str(), 0600));
  ASSERT_TRUE(oqcFileUtil::Copy(dir / "empty", dir / "empty.copy", false));
  EXPECT_EQ("", tvgtest::ReadFile(dir / "empty.copy"));
  EXPECT_EQ(0600u, ModeOf(dir / "empty.copy"));
}

TEST(FileUtil, CopyNeverCarriesSetIdOrStickyBits) {
  tvgtest::TempDir dir;
  const struct {
    mode_t source;
    mode_t copy;
  } cases[] = {{04755, 0755}, {02750, 0750}, {06777, 0777}, {01644, 0644}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    tvgtest::WriteFile(dir / "src", "tool");
    ASSERT_EQ(0, chmod((dir / "src").c_str(), c.source));
    ASSERT_TRUE(oqcFileUtil::Copy(dir / "src", dir / "dst", true));
    EXPECT_EQ(c.copy, ModeOf(dir / "dst"));
  }
}

TEST(FileUtil, CopyOverwritesOnlyWhenAsked) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "src", "new");
  tvgtest::WriteFile(dir / "dst", "old content");
  EXPECT_FALSE(oqcFileUtil::Copy(dir / "src", dir / "dst", false));
  EXPECT_EQ("old content", tvgtest::ReadFile(dir / "dst"));
  EXPECT_TRUE(oqcFileUtil::Copy(dir / "src", dir / "dst", true));
  EXPECT_EQ("new", tvgtest::ReadFile(dir / "dst"));  // truncated, not overlaid
}

TEST(FileUtil, CopyRefusals) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "src", "data");
  tvgtest::WriteFile(dir / "blocker", "a file where a folder should be");
  const struct {
    const char* what;
    std::string source;
    std::string target;
  } cases[] = {
      {"empty source", "", dir / "t1"},
      {"empty target", dir / "src", ""},
      {"missing source", dir / "missing", dir / "t2"},
      {"folder as source", dir.path(), dir / "t3"},
      {"target without a folder", dir / "src", "bare-target"},
      {"target folder cannot be made", dir / "src", dir / "blocker/t4"},
      {"target is a folder", dir / "src", dir.path()},
      {"write fails (device full)", dir / "src", "/dev/full"},
      {"source onto itself", dir / "src", dir / "./src"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(oqcFileUtil::Copy(c.source, c.target, true));
  }
  EXPECT_EQ("data", tvgtest::ReadFile(dir / "src"));
  EXPECT_FALSE(tvgtest::Exists("bare-target"));
}

TEST(FileUtil, MoveRenamesRegularFiles) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "a", "A");
  tvgtest::WriteFile(dir / "b", "B");
  EXPECT_FALSE(oqcFileUtil::Move(dir / "a", dir / "b", false));
  EXPECT_EQ("A", tvgtest::ReadFile(dir / "a"));
  EXPECT_TRUE(oqcFileUtil::Move(dir / "a", dir / "b", true));
  EXPECT_FALSE(tvgtest::Exists(dir / "a"));
  EXPECT_EQ("A", tvgtest::ReadFile(dir / "b"));

  EXPECT_TRUE(oqcFileUtil::Move(dir / "b", dir / "new/deep/c", false));
  EXPECT_EQ("A", tvgtest::ReadFile(dir / "new/deep/c"));

  tvgtest::WriteFile(dir / "sub/x", "x");
  EXPECT_FALSE(oqcFileUtil::Move(dir / "sub", dir / "sub2", true));  // only regular files move
  EXPECT_FALSE(oqcFileUtil::Move(dir / "missing", dir / "d", true));
  EXPECT_FALSE(oqcFileUtil::Move("", dir / "d", true));
  EXPECT_FALSE(oqcFileUtil::Move(dir / "new/deep/c", "", true));
}

TEST(FileUtil, ReadLineAppendsEveryLineIncludingTheLastEmptyOne) {
  tvgtest::TempDir dir;
  const struct {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb\n", {"keep", "a", "b", ""}},
      {"a\nb", {"keep", "a", "b"}},
      {"", {"keep", ""}},
      {"one\r\n\ntwo", {"keep", "one\r", "", "two"}},
      {std::string("nul\0byte\n", 9), {"keep", std::string("nul\0byte", 8), ""}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = dir / ("f" + std::to_string(n++));
    tvgtest::WriteFile(path, c.content);
    oqcStringList list;
    list.Add("keep");
    EXPECT_TRUE(oqcFileUtil::ReadLine(path, list));
    EXPECT_EQ(c.lines, Entries(list));
  }
}

TEST(FileUtil, ReadLineFailures) {
  tvgtest::TempDir dir;
  oqcStringList list;
  list.Add("keep");
  EXPECT_FALSE(oqcFileUtil::ReadLine(dir / "missing", list));
  // A folder opens but cannot be read: a read error, not an end of file.
  EXPECT_FALSE(oqcFileUtil::ReadLine(dir.path(), list));
  EXPECT_EQ(std::vector<std::string>{"keep"}, Entries(list));
}

TEST(FileUtil, VersionCompare) {
  const struct {
    const char* first;
    const char* second;
    oq::cmn::oqUInt32 expected;
  } cases[] = {
      {"1.2.10", "1.2.9", 1}, {"1.2", "1.2.0", 2},  {"1.2.3", "1.2.3", 0}, {"", "1.0", 3},   {"", "", 3},
      {"5", "6", 4},          {"1.2,3", "1.2", 4},  {"1.2", "1.2,3", 4},   {"1.0", "", 4},   {"1.x", "1.0", 0},
      {"1.2", "1,2", 0},      {"2.0", "10.0", 2},   {"1.0.0", "1.0", 1},   {"1..2", "1.0.2", 0},
      {"1.2.", "1.2", 0},     {"4294967295.1", "4294967294.9", 1},          {" 3.1", "3.1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " vs " + c.second);
    EXPECT_EQ(c.expected, oqcFileUtil::VersionCompare(c.first, c.second));
  }
}

TEST(FileUtil, SetHiddenRenamesWithinTheFolder) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "file.txt", "x");
  EXPECT_TRUE(oqcFileUtil::SetHidden(dir / "file.txt", false));  // already visible
  EXPECT_TRUE(tvgtest::Exists(dir / "file.txt"));
  EXPECT_TRUE(oqcFileUtil::SetHidden(dir / "file.txt", true));
  EXPECT_FALSE(tvgtest::Exists(dir / "file.txt"));
  EXPECT_EQ("x", tvgtest::ReadFile(dir / ".file.txt"));
  EXPECT_TRUE(oqcFileUtil::SetHidden(dir / ".file.txt", true));  // already hidden
  EXPECT_TRUE(oqcFileUtil::SetHidden(dir / ".file.txt", false));
  EXPECT_EQ("x", tvgtest::ReadFile(dir / "file.txt"));

  EXPECT_FALSE(oqcFileUtil::SetHidden(dir / "missing", true));
  EXPECT_FALSE(oqcFileUtil::SetHidden("", true));
}

TEST(FileUtil, SetReadOnlyModes) {
  tvgtest::TempDir dir;
  const std::string path = dir / "f";
  tvgtest::WriteFile(path, "x");
  const struct {
    bool readOnly;
    oq::cmn::oqUInt32 flags;
    mode_t mode;
  } cases[] = {
      {true, 0, 0400},  {true, 2, 0440},  {true, 4, 0404},  {true, 6, 0444},
      {false, 0, 0600}, {false, 2, 0660}, {false, 4, 0624}, {false, 6, 0664},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.readOnly << " flags " << c.flags);
    EXPECT_TRUE(oqcFileUtil::SetReadOnly(path, c.readOnly, c.flags));
    EXPECT_EQ(c.mode, ModeOf(path));
  }
  EXPECT_FALSE(oqcFileUtil::SetReadOnly(dir / "missing", true, 0));
  EXPECT_FALSE(oqcFileUtil::SetReadOnly("", true, 0));
}

}  // namespace

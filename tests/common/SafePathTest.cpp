// The no-follow path walk: where a planted link is refused and where a root-made one is followed,
// what folders it creates and for whom, exclusive creation and removal without following links.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "oq/cmn/oqcSafePath.h"
#include "support/TestSupport.h"

using oq::cmn::oqcSafePath;
using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::TempDir;
using tvgtest::WriteFile;

namespace {

constexpr uid_t kNobody = 65534;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
  return st;
}

// A tree with folders only root can change and folders another user can: each holds a link to the
// victim folder, which holds one file.
class SafePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"trusted", "user", "user/real", "open", "victim"}) {
      ASSERT_EQ(0, mkdir((dir_ / folder).c_str(), 0755)) << folder;
    }
    ASSERT_EQ(0, chmod((dir_ / "open").c_str(), 0777));
    ASSERT_EQ(0, chown((dir_ / "user").c_str(), kNobody, kNobody));
    ASSERT_EQ(0, chown((dir_ / "user/real").c_str(), kNobody, kNobody));
    WriteFile(dir_ / "victim/keep", "root's");
    WriteFile(dir_ / "trusted/file", "not a folder");
    for (const char* link : {"trusted/link", "user/link", "user/real/link", "open/link"}) {
      ASSERT_EQ(0, symlink((dir_ / "victim").c_str(), (dir_ / link).c_str())) << link;
    }
    ASSERT_EQ(0, symlink("../victim", (dir_ / "trusted/relative").c_str()));
    ASSERT_EQ(0, symlink((dir_ / "user").c_str(), (dir_ / "trusted/to-user").c_str()));
  }

  TempDir dir_;
};

TEST_F(SafePathTest, LinksAreFollowedOnlyWhereNoOtherUserCouldHavePlacedThem) {
  const ino_t victim = StatOf(dir_ / "victim").st_ino;
  struct Case {
    const char* path;
    int error;  // 0: opens the victim folder
  } cases[] = {
      {"trusted/link", 0},
      {"trusted/relative", 0},
      {"trusted/to-user/real/../../victim", 0},  // ".." of a followed link's target climbs as the kernel's would
      {"user/link", ELOOP},
      {"user/real/link", ELOOP},
      {"trusted/to-user/link", ELOOP},  // the root-made link leads into the user's folder: links there are not
      {"open/link", ELOOP},             // world-writable, owned by root: still anyone's
      {"user/link/keep", ELOOP},
      {"trusted/file", ENOTDIR},
      {"trusted/missing", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    const int fd = oqcSafePath::OpenFolder(dir_ / c.path, false, 0755, -1, -1);
    if (c.error == 0) {
      ASSERT_GE(fd, 0) << strerror(errno);
      struct stat st {};
      ASSERT_EQ(0, fstat(fd, &st));
      EXPECT_EQ(victim, st.st_ino);
      close(fd);
    } else {
      EXPECT_EQ(-1, fd);
      EXPECT_EQ(c.error, errno);
    }
  }
  EXPECT_EQ(-1, oqcSafePath::OpenFolder("relative/path", false, 0755, -1, -1));
}

TEST_F(SafePathTest, CreatedFoldersBelongToTheGivenUserAndNeverGoThroughALink) {
  const int fd = oqcSafePath::OpenFolder(dir_ / "user/new/deeper", true, 0755, kNobody, kNobody);
  ASSERT_GE(fd, 0) << strerror(errno);
  close(fd);
  for (const char* made : {"user/new", "user/new/deeper"}) {
    SCOPED_TRACE(made);
    const struct stat st = StatOf(dir_ / made);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(kNobody, st.st_uid);
    EXPECT_EQ(kNobody, st.st_gid);
    EXPECT_EQ(0755u, st.st_mode & 07777);
  }
  EXPECT_EQ(kNobody, StatOf(dir_ / "user").st_uid);  // existing folders keep their owner

  for (const char* through : {"user/link/made", "user/real/link/made/deeper", "open/link/made"}) {
    SCOPED_TRACE(through);
    errno = 0;
    EXPECT_EQ(-1, oqcSafePath::OpenFolder(dir_ / through, true, 0755, kNobody, kNobody));
    EXPECT_EQ(ELOOP, errno);
  }
  EXPECT_FALSE(Exists(dir_ / "victim/made"));
  EXPECT_EQ(0u, StatOf(dir_ / "victim").st_uid);
}

TEST_F(SafePathTest, CreateFileNeverWritesThroughWhatIsAlreadyThere) {
  const int folder = oqcSafePath::OpenFolder(dir_ / "user", false, 0755, -1, -1);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(0, symlink((dir_ / "victim/keep").c_str(), (dir_ / "user/tool.new").c_str()));
  errno = 0;
  EXPECT_EQ(-1, oqcSafePath::CreateFile(folder, "tool.new", 0600));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ(-1, oqcSafePath::CreateFile(folder, "real/../escape", 0600));

  const int file = oqcSafePath::CreateFile(folder, "fresh", 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(3, write(file, "new", 3));
  close(file);
  close(folder);
  EXPECT_EQ("new", ReadFile(dir_ / "user/fresh"));
  EXPECT_EQ("root's", ReadFile(dir_ / "victim/keep"));
}

TEST_F(SafePathTest, RemoveTakesLinksAwayAndNeverTheirTargets) {
  WriteFile(dir_ / "user/tree/a/file", "x");
  ASSERT_EQ(0, symlink((dir_ / "victim").c_str(), (dir_ / "user/tree/a/to-victim").c_str()));
  ASSERT_EQ(0, symlink((dir_ / "victim/keep").c_str(), (dir_ / "user/tree/keep-link").c_str()));
  const int folder = oqcSafePath::OpenFolder(dir_ / "user", false, 0755, -1, -1);
  ASSERT_GE(folder, 0);
  EXPECT_TRUE(oqcSafePath::Remove(folder, "link"));
  EXPECT_TRUE(oqcSafePath::Remove(folder, "tree"));
  EXPECT_TRUE(oqcSafePath::Remove(folder, "missing"));
  EXPECT_FALSE(oqcSafePath::Remove(folder, ".."));
  close(folder);
  EXPECT_FALSE(Exists(dir_ / "user/link"));
  EXPECT_FALSE(Exists(dir_ / "user/tree"));
  EXPECT_EQ("root's", ReadFile(dir_ / "victim/keep"));
}

TEST(SafePathNormalise, RemovesDotsAndSeparatorsLexically) {
  const struct {
    const char* in;
    const char* out;
    bool ok;
  } cases[] = {
      {"/a/b/c", "/a/b/c", true},   {"/a//b/./c/", "/a/b/c", true}, {"/a/b/../c", "/a/c", true},
      {"/../../etc", "/etc", true}, {"/", "/", true},               {"/a/..", "/", true},
      {"", "", false},              {"a/b", "", false},             {"./a", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out = "stale";
    EXPECT_EQ(c.ok, oqcSafePath::Normalise(c.in, out));
    EXPECT_EQ(c.out, out);
  }
}

}  // namespace

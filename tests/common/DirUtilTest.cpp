#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "oq/cmn/oqcDirUtil.h"
#include "support/TestSupport.h"

using oq::cmn::oqcDirUtil;

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

TEST(DirUtil, CreateMakesEveryMissingAncestor) {
  tvgtest::TempDir dir;
  const mode_t previous = umask(022);
  const bool created = oqcDirUtil::Create(dir.path() + "/a/b/c/ ");  // blank and separator trimmed
  umask(previous);
  ASSERT_TRUE(created);
  for (const char* sub : {"a", "a/b", "a/b/c"}) {
    SCOPED_TRACE(sub);
    EXPECT_TRUE(oqcDirUtil::IsExists(dir / sub));
    EXPECT_EQ(0755u, ModeOf(dir / sub));
  }
  EXPECT_TRUE(oqcDirUtil::Create(dir / "a/b"));  // already there

  tvgtest::WriteFile(dir / "file", "");
  EXPECT_FALSE(oqcDirUtil::Create(dir / "file"));      // a file in the way
  EXPECT_FALSE(oqcDirUtil::Create(dir / "file/sub"));
  EXPECT_FALSE(oqcDirUtil::Create(""));
  EXPECT_FALSE(oqcDirUtil::Create("/"));
  // The climb never creates a folder directly below the root, nor a relative first part.
  EXPECT_FALSE(oqcDirUtil::Create("/tvg-no-such-top-folder/x"));
  EXPECT_FALSE(tvgtest::Exists("/tvg-no-such-top-folder"));
  EXPECT_FALSE(oqcDirUtil::Create("tvg-no-such-relative/x"));
  EXPECT_FALSE(tvgtest::Exists("tvg-no-such-relative"));
}

TEST(DirUtil, ExistsFollowsLinksToFoldersOnly) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "sub/file", "");
  ASSERT_EQ(0, symlink((dir / "sub").c_str(), (dir / "link").c_str()));
  EXPECT_TRUE(oqcDirUtil::IsExists(dir / "sub"));
  EXPECT_TRUE(oqcDirUtil::IsDirectory(dir / "link"));
  EXPECT_FALSE(oqcDirUtil::IsExists(dir / "sub/file"));
  EXPECT_FALSE(oqcDirUtil::IsDirectory(dir / "missing"));
  EXPECT_FALSE(oqcDirUtil::IsExists(""));
}

TEST(DirUtil, DeleteRemovesTheTreeButNeverFollowsLinks) {
  tvgtest::TempDir dir;
  tvgtest::TempDir outside;
  tvgtest::WriteFile(outside / "precious/data", "keep me");
  tvgtest::WriteFile(dir / "tree/a.txt", "");
  tvgtest::WriteFile(dir / "tree/.hidden", "");
  tvgtest::WriteFile(dir / "tree/sub/deeper/b.txt", "");
  ASSERT_EQ(0, chmod((dir / "tree/a.txt").c_str(), 0444));
  ASSERT_EQ(0, mkdir((dir / "tree/empty").c_str(), 0755));
  ASSERT_EQ(0, symlink((outside / "precious").c_str(), (dir / "tree/sub/to-folder").c_str()));
  ASSERT_EQ(0, symlink((outside / "precious/data").c_str(), (dir / "tree/to-file").c_str()));
  ASSERT_EQ(0, symlink((dir / "nowhere").c_str(), (dir / "tree/dangling").c_str()));
  ASSERT_EQ(0, symlink((dir / "tree").c_str(), (dir / "tree/sub/cycle").c_str()));

  EXPECT_TRUE(oqcDirUtil::Delete(dir / "tree"));
  EXPECT_FALSE(tvgtest::Exists(dir / "tree"));
  EXPECT_EQ("keep me", tvgtest::ReadFile(outside / "precious/data"));

  // A link given as the folder itself goes as a link too.
  ASSERT_EQ(0, symlink((outside / "precious").c_str(), (dir / "top-link").c_str()));
  EXPECT_TRUE(oqcDirUtil::Delete(dir / "top-link"));
  EXPECT_FALSE(tvgtest::Exists(dir / "top-link"));
  EXPECT_EQ("keep me", tvgtest::ReadFile(outside / "precious/data"));

  EXPECT_TRUE(oqcDirUtil::Delete(dir / "missing"));
  EXPECT_TRUE(oqcDirUtil::Delete(""));
  tvgtest::WriteFile(dir / "plain", "");
  EXPECT_TRUE(oqcDirUtil::Delete(dir / "plain"));  // not a folder: nothing done
  EXPECT_TRUE(tvgtest::Exists(dir / "plain"));
}

TEST(DirUtil, DeleteFailsOnEntriesItLeavesInPlace) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "tree/file", "");
  // A socket is neither a file nor a folder: it stays, so its folder cannot go.
  const std::string socketPath = dir / "tree/sock";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  close(fd);

  EXPECT_FALSE(oqcDirUtil::Delete(dir / "tree"));
  EXPECT_TRUE(tvgtest::Exists(socketPath));
  EXPECT_TRUE(oqcDirUtil::IsExists(dir / "tree"));
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "oq/cmn/oqcFile.h"
#include "support/TestSupport.h"

using oq::cmn::oqcFile;

namespace {

const oq::cmn::oqUInt32 kReadOnly = 16;
const oq::cmn::oqUInt32 kWriteCreateTruncate = 1793;  // 0x701
const oq::cmn::oqUInt32 kReadWrite = 2;

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

TEST(File, WritesThenReadsBackWithSeeksAndSize) {
  tvgtest::TempDir dir;
  const std::string path = dir / "data.bin";
  {
    oqcFile file(path, kWriteCreateTruncate);
    ASSERT_GE(file.GetHandle(), 0);
    EXPECT_EQ(path, file.GetName());
    EXPECT_EQ(10u, file.Write("0123456789", 10));
    EXPECT_EQ(10, file.GetSize());
    EXPECT_EQ(10, file.GetPosition());
    EXPECT_EQ(0, file.Flush());
  }  // destruction closes
  EXPECT_EQ("0123456789", tvgtest::ReadFile(path));

  oqcFile file;
  ASSERT_TRUE(file.Open(path, kReadOnly));
  char buffer[16] = {};
  EXPECT_EQ(4, file.Seek(4, oq::cmn::MOVE_BEGIN));
  EXPECT_EQ(3u, file.Read(buffer, 3));
  EXPECT_EQ("456", std::string(buffer, 3));
  EXPECT_EQ(9, file.Seek(2, oq::cmn::MOVE_CURRENT));
  EXPECT_EQ(8, file.Seek(-2, 2));
  EXPECT_EQ(10, file.SeekToEnd());
  EXPECT_EQ(0u, file.Read(buffer, sizeof(buffer)));  // end of file
  EXPECT_EQ(0, file.SeekToBegin());
  EXPECT_EQ(10u, file.Read(buffer, sizeof(buffer)));  // one read, at most size bytes
  EXPECT_EQ(-1, file.Seek(-100, oq::cmn::MOVE_BEGIN));
  EXPECT_EQ(0u, file.Write("x", 1));  // opened read only
}

TEST(File, OptionWordSelectsAccessCreationAndTruncation) {
  tvgtest::TempDir dir;
  const std::string path = dir / "f";
  oqcFile file;
  EXPECT_FALSE(file.Open(path, kReadOnly));  // missing, no create bit
  EXPECT_FALSE(file.Open(path, 1));          // write only, no create bit
  EXPECT_FALSE(tvgtest::Exists(path));

  ASSERT_TRUE(file.Open(path, 1 | 0x200));  // either create bit creates
  EXPECT_EQ(5u, file.Write("hello", 5));
  ASSERT_TRUE(file.Open(path, 1 | 0x100));  // reopening closes the first; no truncation
  EXPECT_EQ(2u, file.Write("HE", 2));
  file.Close();
  EXPECT_EQ("HEllo", tvgtest::ReadFile(path));

  ASSERT_TRUE(file.Open(path, kReadWrite | 0xF000));  // unknown bits are ignored
  char buffer[8] = {};
  EXPECT_EQ(5u, file.Read(buffer, sizeof(buffer)));
  EXPECT_EQ(1u, file.Write("!", 1));
  file.Close();
  EXPECT_EQ("HEllo!", tvgtest::ReadFile(path));

  ASSERT_TRUE(file.Open(path, 1665));  // write only, create, truncate
  file.Close();
  EXPECT_EQ("", tvgtest::ReadFile(path));

  // Access value 3 names no mode and is refused, closing what was open.
  ASSERT_TRUE(file.Open(path, kReadOnly));
  EXPECT_FALSE(file.Open(path, 3 | 0x100));
  EXPECT_EQ(-1, file.GetHandle());
  EXPECT_EQ("", file.GetName());
}

TEST(File, CreatesWithMode0644LessUmaskButNeverTheFolder) {
  tvgtest::TempDir dir;
  const mode_t previous = umask(027);
  oqcFile file;
  const bool opened = file.Open(dir / "new", kWriteCreateTruncate);
  umask(previous);
  ASSERT_TRUE(opened);
  EXPECT_EQ(0640u, ModeOf(dir / "new"));

  EXPECT_FALSE(file.Open(dir / "missing/new", kWriteCreateTruncate));
  EXPECT_FALSE(tvgtest::Exists(dir / "missing"));
  EXPECT_EQ(-1, file.GetHandle());
  // An empty path is refused.
  EXPECT_FALSE(file.Open("", kWriteCreateTruncate));
}

TEST(File, ClosedOrEmptyCallsDoNothing) {
  oqcFile file;
  char byte = 0;
  EXPECT_EQ(-1, file.GetHandle());
  EXPECT_EQ(0u, file.Read(&byte, 1));
  EXPECT_EQ(0u, file.Write(&byte, 1));
  EXPECT_EQ(0, file.GetSize());
  EXPECT_EQ(0, file.Seek(5, oq::cmn::MOVE_BEGIN));
  EXPECT_EQ(0, file.GetPosition());
  EXPECT_EQ(-1, file.Flush());
  EXPECT_FALSE(file.Lock(0, 1));
  EXPECT_FALSE(file.Unlock(0, 1));
  file.Close();  // closing a closed file is harmless

  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "f", "abc");
  ASSERT_TRUE(file.Open(dir / "f", kReadWrite));
  EXPECT_EQ(0u, file.Read(&byte, 0));
  EXPECT_EQ(0u, file.Read(nullptr, 1));
  EXPECT_EQ(0u, file.Write(&byte, 0));
  EXPECT_EQ(0u, file.Write(nullptr, 1));
  EXPECT_EQ(0, file.GetPosition());  // nothing moved
}

TEST(File, SizeIsTakenFromTheNameNotTheDescriptor) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "f", "12345");
  oqcFile file(dir / "f", kReadOnly);
  EXPECT_EQ(5, file.GetSize());
  ASSERT_EQ(0, unlink((dir / "f").c_str()));
  EXPECT_EQ(0, file.GetSize());
  char buffer[8];
  EXPECT_EQ(5u, file.Read(buffer, sizeof(buffer)));  // the descriptor still reads
}

TEST(File, LocksConflictBetweenProcessesAndNeverWait) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "lock", std::string(100, 'x'));
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(0, pipe(toParent));
  ASSERT_EQ(0, pipe(toChild));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    oqcFile file(dir / "lock", kReadWrite);
    char ok = file.Lock(10, 20) ? 'y' : 'n';
    (void)!write(toParent[1], &ok, 1);
    char done;
    (void)!read(toChild[0], &done, 1);
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(1, read(toParent[0], &ok, 1));
  EXPECT_EQ('y', ok);

  oqcFile file(dir / "lock", kReadWrite);
  EXPECT_FALSE(file.Lock(0, 15));   // overlaps the child's range
  EXPECT_FALSE(file.Lock(29, 1));   // last byte of the child's range
  EXPECT_TRUE(file.Lock(30, 10));   // just after it
  EXPECT_TRUE(file.Lock(0, 10));    // just before it
  EXPECT_TRUE(file.Unlock(0, 10));

  char done = 'd';
  ASSERT_EQ(1, write(toChild[1], &done, 1));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(file.Lock(10, 20));  // free once the holder is gone
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

}  // namespace

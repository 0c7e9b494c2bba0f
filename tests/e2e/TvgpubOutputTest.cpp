// Where tvgpub's output files go: "-" is standard output, a pipe or a device is written through, a
// symbolic link or a folder is refused and left as it was, and nothing but the output is left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PublisherFixture.h"
#include "support/TestSupport.h"

namespace {

using tvge2e::Names;
using tvge2e::Publisher;
using tvge2e::Tvgpub;
using tvgtest::BinDir;
using tvgtest::CommandResult;
using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::TempDir;
using tvgtest::WriteFile;

std::string TvgpubIn(const std::string& folder, const std::string& arguments, const std::string& stdoutFile) {
  return "cd " + ShellQuote(folder) + " && " + ShellQuote(BinDir() + "/tvgpub") + " --quiet " + arguments + " >" +
         ShellQuote(stdoutFile);
}

mode_t KindOf(const std::string& path, bool follow) {
  struct stat info {};
  const int result = follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
  return result == 0 ? (info.st_mode & S_IFMT) : 0;
}

std::string LinkTarget(const std::string& path) {
  char buffer[4096];
  const ssize_t length = readlink(path.c_str(), buffer, sizeof(buffer));
  return length < 0 ? std::string() : std::string(buffer, static_cast<size_t>(length));
}

// "-" writes the output to standard output, for every command that writes a file; no file named "-"
// appears and standard output carries exactly the bytes the file would have held.
TEST(TvgpubOutput, DashIsStandardOutput) {
  Publisher publisher("/opt/client");
  TempDir& dir = publisher.dir;
  const std::string plain = tvgtest::RandomBytes(70000, 7);
  WriteFile(dir / "work/plain", plain);
  ASSERT_EQ(Tvgpub("seal " + ShellQuote(dir / "work/plain") + " " + ShellQuote(dir / "work/sealed")).status, 0);

  // unseal IN - : the plain bytes on standard output.
  ASSERT_EQ(RunCommand(TvgpubIn(dir / "work", "unseal sealed -", dir / "unsealed.out")).status, 0);
  EXPECT_EQ(ReadFile(dir / "unsealed.out"), plain);
  // seal IN - : bytes that unseal back to the input.
  ASSERT_EQ(RunCommand(TvgpubIn(dir / "work", "seal plain -", dir / "sealed.out")).status, 0);
  ASSERT_EQ(Tvgpub("unseal " + ShellQuote(dir / "sealed.out") + " " + ShellQuote(dir / "back")).status, 0);
  EXPECT_EQ(ReadFile(dir / "back"), plain);
  // manifest --output - : a sealed manifest that manifest --show reads.
  ASSERT_EQ(RunCommand(TvgpubIn(dir / "work", "manifest " + ShellQuote(dir / "next") + " --output -", dir / "m.out"))
                .status,
            0);
  const CommandResult shown = Tvgpub("manifest --show " + ShellQuote(dir / "m.out"));
  EXPECT_EQ(shown.status, 0) << shown.output;
  EXPECT_NE(shown.output.find("bin/scanner"), std::string::npos) << shown.output;

  EXPECT_EQ(Names(dir / "work"), (std::vector<std::string>{"plain", "sealed"}));
  // An unsealing that fails writes nothing to standard output.
  WriteFile(dir / "work/bad", "not sealed at all");
  EXPECT_EQ(RunCommand(TvgpubIn(dir / "work", "unseal bad -", dir / "bad.out")).status, 1);
  EXPECT_EQ(ReadFile(dir / "bad.out"), "");
}

// What sits at the output path decides how it is written: a regular file (or nothing) is replaced
// in one rename; a FIFO is written through (a pipe has no file to replace); a symbolic link is
// followed only to a FIFO or a character device, never replaced and never followed to a file; a
// folder is refused. Refusals leave every entry as it was and no temporary file.
TEST(TvgpubOutput, LinksArePreservedPipesAndDevicesWrittenThrough) {
  TempDir dir;
  const std::string plain = "the plain text\n";
  WriteFile(dir / "in/plain", plain);
  ASSERT_EQ(Tvgpub("seal " + ShellQuote(dir / "in/plain") + " " + ShellQuote(dir / "in/sealed")).status, 0);
  const std::string sealed = dir / "in/sealed";

  {
    SCOPED_TRACE("a symbolic link to a regular file");
    WriteFile(dir / "a/target", "keep me");
    ASSERT_EQ(symlink((dir / "a/target").c_str(), (dir / "a/out").c_str()), 0);
    const CommandResult result = Tvgpub("unseal " + ShellQuote(sealed) + " " + ShellQuote(dir / "a/out"));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find(dir / "a/out"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("symbolic link"), std::string::npos) << result.output;
    EXPECT_EQ(KindOf(dir / "a/out", false), S_IFLNK);
    EXPECT_EQ(LinkTarget(dir / "a/out"), dir / "a/target");
    EXPECT_EQ(ReadFile(dir / "a/target"), "keep me");
    EXPECT_EQ(Names(dir / "a"), (std::vector<std::string>{"out", "target"}));
  }
  {
    SCOPED_TRACE("a dangling symbolic link");
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir / "b")).status, 0);
    ASSERT_EQ(symlink((dir / "b/nowhere").c_str(), (dir / "b/out").c_str()), 0);
    const CommandResult result = Tvgpub("seal " + ShellQuote(dir / "in/plain") + " " + ShellQuote(dir / "b/out"));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("symbolic link"), std::string::npos) << result.output;
    EXPECT_EQ(KindOf(dir / "b/out", false), S_IFLNK);
    EXPECT_FALSE(Exists(dir / "b/nowhere"));
    EXPECT_EQ(Names(dir / "b"), (std::vector<std::string>{"out"}));
  }
  {
    SCOPED_TRACE("a symbolic link to a character device");
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir / "c")).status, 0);
    ASSERT_EQ(symlink("/dev/null", (dir / "c/out").c_str()), 0);
    const CommandResult result = Tvgpub("unseal " + ShellQuote(sealed) + " " + ShellQuote(dir / "c/out"));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(KindOf(dir / "c/out", false), S_IFLNK);
    EXPECT_EQ(LinkTarget(dir / "c/out"), "/dev/null");
    EXPECT_EQ(KindOf("/dev/null", false), S_IFCHR);
    EXPECT_EQ(Names(dir / "c"), (std::vector<std::string>{"out"}));
  }
  {
    SCOPED_TRACE("a FIFO");
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir / "d") + " && mkfifo " + ShellQuote(dir / "d/out")).status, 0);
    // The reader copies what comes through the pipe; it stops by itself if nothing ever does.
    const std::string reader = "timeout 60 cat " + ShellQuote(dir / "d/out") + " >" + ShellQuote(dir / "got") + " &";
    const CommandResult result =
        RunCommand(reader + " " + ShellQuote(BinDir() + "/tvgpub") + " --quiet unseal " + ShellQuote(sealed) + " " +
                       ShellQuote(dir / "d/out") + "; status=$?; wait; exit $status",
                   true);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(ReadFile(dir / "got"), plain);
    EXPECT_EQ(KindOf(dir / "d/out", false), S_IFIFO);
    EXPECT_EQ(Names(dir / "d"), (std::vector<std::string>{"out"}));
  }
  {
    SCOPED_TRACE("a folder");
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir / "e/out")).status, 0);
    const CommandResult result = Tvgpub("unseal " + ShellQuote(sealed) + " " + ShellQuote(dir / "e/out"));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("folder"), std::string::npos) << result.output;
    EXPECT_EQ(KindOf(dir / "e/out", false), S_IFDIR);
    EXPECT_EQ(Names(dir / "e"), (std::vector<std::string>{"out"}));
  }
  {
    SCOPED_TRACE("a regular file is replaced, with no temporary file left");
    WriteFile(dir / "f/out", "old content, longer than the new one");
    ASSERT_EQ(Tvgpub("unseal " + ShellQuote(sealed) + " " + ShellQuote(dir / "f/out")).status, 0);
    EXPECT_EQ(KindOf(dir / "f/out", false), S_IFREG);
    EXPECT_EQ(ReadFile(dir / "f/out"), plain);
    EXPECT_EQ(Names(dir / "f"), (std::vector<std::string>{"out"}));
  }
}

}  // namespace

namespace {

// A local user who can write in the output's folder plants links at every name a temporary could
// predictably take (the output's name with the process id, which the shell knows before it becomes
// tvgpub): none is followed, the victim keeps its content and the output lands whole.
TEST(TvgpubOutput, PlantedLinksAtPredictableTemporaryNamesAreNeverFollowed) {
  TempDir dir;
  WriteFile(dir / "in/plain", "the plain text\n");
  WriteFile(dir / "victim", "keep me");
  ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir / "out") + " && chmod 1777 " + ShellQuote(dir / "out")).status, 0);
  const std::string plant = "for n in 'sealed.tvgpub-'$$'.tmp' '.sealed.tvgpub-'$$'.tmp' 'sealed.tmp' 'sealed.tvgpub.tmp'; do "
                            "ln -s " + ShellQuote(dir / "victim") + " " + ShellQuote(dir / "out") + "/$n; done; ";
  const CommandResult result = RunCommand("cd " + ShellQuote(dir / "out") + " && " + plant + "exec " +
                                              ShellQuote(BinDir() + "/tvgpub") + " --quiet seal " +
                                              ShellQuote(dir / "in/plain") + " sealed",
                                          true);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(ReadFile(dir / "victim"), "keep me");
  EXPECT_EQ(KindOf(dir / "out/sealed", false), S_IFREG);
  const CommandResult back =
      Tvgpub("unseal " + ShellQuote(dir / "out/sealed") + " " + ShellQuote(dir / "back"));
  EXPECT_EQ(back.status, 0) << back.output;
  EXPECT_EQ(ReadFile(dir / "back"), "the plain text\n");
  // Only the output and the planted links: no temporary stays.
  for (const std::string& name : Names(dir / "out")) {
    if (name == "sealed") continue;
    EXPECT_EQ(KindOf(dir / ("out/" + name), false), S_IFLNK) << name;
  }
}

}  // namespace

// Replacing installed files and a service's backups, on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "FakeConsoleUser.h"
#include "platform/oqcPlatformFacility.h"
#include "run/oqcUpdateEngine.h"
#include "support/BuildSettings.h"
#include "support/PrivateMounts.h"

namespace {

using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::TempDir;
using tvgtest::WriteFile;

// Suffix the tests append to a destination path to find its old content. Several expected listings
// and blocking folders spell it out as ".velm.bak", so both forms have to change together.
const char kBak[] = ".velm.bak";

// Nothing but the expected names in a folder: no temporary copy left behind.
std::vector<std::string> Names(const std::string& folder) {
  // The -A option shows dot names but leaves out "." and "..", so hidden leftovers count too. ls
  // sorts its output, which is why the expected lists are written in sorted order.
  tvgtest::CommandResult listing = tvgtest::RunCommand("ls -A " + tvgtest::ShellQuote(folder));
  std::vector<std::string> names;
  std::string line;
  for (char c : listing.output) {
    // A name is stored when its newline arrives, so text after the last newline would be dropped.
    if (c == '\n') {
      names.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return names;
}

TEST(ReplaceFile, NewDestinationGetsItsFolderAndNoBackup) {
  TempDir dir;
  WriteFile(dir / "src", "new content");
  const std::string dest = dir / "a/b/c/tool";
  EXPECT_EQ(0u, ReplaceFile(dir / "src", dest, true));
  EXPECT_EQ("new content", ReadFile(dest));
  // One exact listing rules out both a backup and a leftover temporary file, whatever the latter
  // might be called.
  EXPECT_EQ(std::vector<std::string>{"tool"}, Names(dir / "a/b/c"));
  EXPECT_EQ("new content", ReadFile(dir / "src"));  // the source is copied, not moved
}

TEST(ReplaceFile, ExistingDestinationIsReplacedWithBackupKeptOrDeleted) {
  for (bool deleteBackup : {true, false}) {
    SCOPED_TRACE(deleteBackup ? "backup deleted" : "backup kept");
    TempDir dir;
    WriteFile(dir / "src", "new");
    WriteFile(dir / "dest/tool", "old");
    // 0751 is a mode that file creation would hardly give by default, so finding it on the
    // destination shows that it was carried over from the source.
    chmod((dir / "src").c_str(), 0751);
    EXPECT_EQ(0u, ReplaceFile(dir / "src", dir / "dest/tool", deleteBackup));
    EXPECT_EQ("new", ReadFile(dir / "dest/tool"));
    struct stat info {};
    ASSERT_EQ(0, stat((dir / "dest/tool").c_str(), &info));
    // st_mode also holds the file type. The mask 07777 keeps the permission, set-id and sticky
    // bits only.
    EXPECT_EQ(0751u, info.st_mode & 07777);
    if (deleteBackup) {
      EXPECT_EQ(std::vector<std::string>{"tool"}, Names(dir / "dest"));
    } else {
      EXPECT_EQ("old", ReadFile(dir / "dest/tool" + std::string(kBak)));
      EXPECT_EQ((std::vector<std::string>{"tool", "tool.velm.bak"}), Names(dir / "dest"));
    }
  }
}

TEST(ReplaceFile, BackupThatCannotBeMadeLeavesDestinationUntouched) {
  TempDir dir;
  WriteFile(dir / "src", "new");
  WriteFile(dir / "dest/tool", "old");
  // A non-empty folder under the backup name: no rename can put the old file there.
  WriteFile(dir / "dest/tool.velm.bak/occupied", "x");
  // The backup step has to succeed before the destination is touched. Here it cannot, so the call
  // gives 10 and both the old file and the blocking folder stay as they were.
  EXPECT_EQ(10u, ReplaceFile(dir / "src", dir / "dest/tool", true));
  EXPECT_EQ("old", ReadFile(dir / "dest/tool"));
  EXPECT_EQ("x", ReadFile(dir / "dest/tool.velm.bak/occupied"));
  EXPECT_EQ((std::vector<std::string>{"tool", "tool.velm.bak"}), Names(dir / "dest"));
}

TEST(ReplaceFile, FailedCopyIsAFailureAndKeepsTheOldFile) {
  TempDir dir;
  WriteFile(dir / "dest/tool", "old");
  WriteFile(dir / "folder/inside", "x");
  // One source does not exist, the other exists but is a folder and not a file to copy. Both
  // rounds use the same destination, so the second also relies on the first having left it intact.
  for (const std::string& source : {dir / "missing", dir / "folder"}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(10u, ReplaceFile(source, dir / "dest/tool", true));
    EXPECT_EQ("old", ReadFile(dir / "dest/tool"));
    EXPECT_EQ(std::vector<std::string>{"tool"}, Names(dir / "dest"));
  }
}

// Runs in a private mount namespace with a 64 KiB tmpfs at TVG_TEST_SMALL_FS: a copy that does not
// fit must leave the destination whole, with its old content.
TEST(ReplaceFile, CopyThatRunsOutOfSpaceLeavesNoPartialDestination) {
  // This test runs in two roles. Without the variable it is the parent, which mounts the small
  // file system and starts this same test again as a child. With the variable set it is the child
  // and does the actual check.
  const char* smallFs = std::getenv("TVG_TEST_SMALL_FS");
  if (smallFs != nullptr) {
    const std::string fs = smallFs;
    // The 8 KiB old file fits the 64 KiB file system, while the 256 KiB source can never fit, so
    // the copy must break off part way.
    const std::string old = tvgtest::RandomBytes(8 * 1024, 1);
    WriteFile(fs + "/dest/tool", old);
    // The large source has to lie outside the small file system, or writing it would already run
    // out of space before ReplaceFile is called.
    TempDir dir;  // on the ordinary file system
    WriteFile(dir / "big", tvgtest::RandomBytes(256 * 1024, 2));
    WriteFile(dir / "small", "fits");
    EXPECT_EQ(10u, ReplaceFile(dir / "big", fs + "/dest/tool", true));
    EXPECT_EQ(old, ReadFile(fs + "/dest/tool"));
    EXPECT_EQ(std::vector<std::string>{"tool"}, Names(fs + "/dest"));
    // Space is free again: the next replacement succeeds.
    EXPECT_EQ(0u, ReplaceFile(dir / "small", fs + "/dest/tool", true));
    EXPECT_EQ("fits", ReadFile(fs + "/dest/tool"));
    // The child must stop here, or it would go on to start a child of its own.
    return;
  }
  TempDir mountPoint;
  const tvgtest::ChildRun run =
      tvgtest::RunWithPrivateTmpfs(mountPoint.path(), 64, tvgtest::CurrentTestName(), "TVG_TEST_SMALL_FS");
  if (run.skipped) GTEST_SKIP() << "no private tmpfs: " << run.output;
  EXPECT_EQ(0, run.status) << run.output;
  // Exit status 0 alone proves little, because gtest also returns 0 when its filter matches no
  // test. The summary line shows that exactly one test ran and passed.
  EXPECT_NE(std::string::npos, run.output.find("[  PASSED  ] 1 test.")) << run.output;
}

// Fixture for installing staged files through an engine of its own. gtest builds a new fixture
// object for each test, so the sandbox, the installed files and the engine's service lists start
// afresh and tests cannot affect one another.
class InstallFileTest : public ::testing::Test {
 protected:
  // Runs before each test body, so a test that needs another retry count can still set it
  // afterwards.
  void SetUp() override { engine().policy->retryCount = 2; }

  oqcUpdateEngine& engine() { return sandbox_.engine(); }
  std::string Root() const { return sandbox_.dir() / "installed"; }

  // An entry for Root()/<name> whose unpacked file (and staged archive) lie ready in the work folder,
  // verified as DownloadFile leaves it.
  oqsUpdateFile Staged(const std::string& name, const std::string& content) {
    oqsUpdateFile file;
    file.name = name;
    file.destination = Root() + "/" + name;
    file.source = "pkg/" + name + ".7z";
    // Size and hash describe the unpacked content, not the archive. InstallFile compares the
    // unpacked file with them again, so a test that changes that file after this point makes the
    // installation fail.
    file.size = static_cast<oq::cmn::oqInt64>(content.size());
    file.hash = tvgtest::Sha256Hex(content);
    // The tests look only at whether this archive still exists: a successful InstallFile removes
    // it, a failed one keeps it.
    WriteFile(engine().GetStagedArchivePath(file), "archive");
    WriteFile(engine().GetUnpackedFilePath(file), content);
    return file;
  }

  tvgtest::EngineSandbox sandbox_;
};

TEST_F(InstallFileTest, ReplacesAndRecordsTheDestinationKeepingItsBackup) {
  WriteFile(Root() + "/old", "before");
  const oqsUpdateFile existing = Staged("old", "after");
  const oqsUpdateFile fresh = Staged("fresh", "brand new");
  // "old" replaces an existing file and "fresh" does not, so the two calls cover installation with
  // and without a backup.
  EXPECT_EQ(0u, engine().InstallFile(existing));
  EXPECT_EQ(0u, engine().InstallFile(fresh));
  EXPECT_EQ("after", ReadFile(existing.destination));
  EXPECT_EQ("before", ReadFile(existing.destination + kBak));
  EXPECT_EQ("brand new", ReadFile(fresh.destination));
  EXPECT_FALSE(Exists(fresh.destination + kBak));
  EXPECT_EQ((std::vector<std::string>{existing.destination, fresh.destination}), engine().serviceFiles);
  // This list holds the destination path, not the path of the backup, and only for destinations
  // that had a previous file. "fresh" is therefore in serviceFiles but not here.
  EXPECT_EQ(std::vector<std::string>{existing.destination}, engine().serviceBackups);
  // The staged archive is gone, the unpacked file stays for the work folder's removal.
  EXPECT_FALSE(Exists(engine().GetStagedArchivePath(existing)));
  EXPECT_TRUE(Exists(engine().GetUnpackedFilePath(existing)));

  // Committing ends the service: the backup is deleted, the new content stays, and both lists are
  // emptied so that a later roll-back has nothing to undo from this service.
  engine().CommitService();
  EXPECT_FALSE(Exists(existing.destination + kBak));
  EXPECT_EQ("after", ReadFile(existing.destination));
  EXPECT_TRUE(engine().serviceFiles.empty());
  EXPECT_TRUE(engine().serviceBackups.empty());
}

TEST_F(InstallFileTest, FailuresRetryThenReportTheSourceAndDestination) {
  WriteFile(Root() + "/blocked", "before");
  // A non-empty folder at the backup name keeps "before" from being moved there, so each attempt
  // fails at the backup step.
  WriteFile(Root() + "/blocked.velm.bak/occupied", "x");
  const oqsUpdateFile blocked = Staged("blocked", "after");
  const oqsUpdateFile uncopyable = Staged("uncopyable", "after");
  // The second entry fails for a different cause: its unpacked file is gone, so there is nothing
  // to copy.
  std::remove(engine().GetUnpackedFilePath(uncopyable).c_str());
  WriteFile(Root() + "/uncopyable", "before");

  for (const oqsUpdateFile* file : {&blocked, &uncopyable}) {
    SCOPED_TRACE(file->name);
    engine().lastError.clear();
    EXPECT_EQ(10u, engine().InstallFile(*file));
    EXPECT_EQ("[SrcPath][" + engine().GetUnpackedFilePath(*file) + "]:[DestPath][" + file->destination + "]",
              engine().GetLastError());
    EXPECT_EQ("before", ReadFile(file->destination));
    EXPECT_TRUE(Exists(engine().GetStagedArchivePath(*file)));  // kept for another run
  }
  // Failed entries must not be recorded, or a roll-back would act on destinations that this
  // service never changed.
  EXPECT_TRUE(engine().serviceFiles.empty());
}

TEST_F(InstallFileTest, WithoutRetriesNothingIsInstalledAndTheArchiveIsDropped) {
  // The count is the number of attempts, not of repetitions after a first one. With 0 no attempt
  // is made, yet InstallFile returns 0 and drops the archive, so the result alone does not prove
  // that the destination was replaced.
  engine().policy->retryCount = 0;
  WriteFile(Root() + "/tool", "before");
  const oqsUpdateFile file = Staged("tool", "after");
  EXPECT_EQ(0u, engine().InstallFile(file));
  EXPECT_EQ("before", ReadFile(file.destination));
  EXPECT_FALSE(Exists(engine().GetStagedArchivePath(file)));
  EXPECT_TRUE(engine().serviceFiles.empty());
}

TEST_F(InstallFileTest, RollBackRestoresPreviousContentAndSetsNewContentAside) {
  WriteFile(Root() + "/a", "old a");
  WriteFile(Root() + "/c", "old c");
  WriteFile(Root() + "/c.velm.bak/occupied", "x");
  // "b" has no installed file but does have a backup from before. Roll-back must not take that for
  // b's previous content: "b" has to end up missing, with "new b" at the backup name.
  WriteFile(Root() + "/b.velm.bak", "stale backup of an earlier run");
  const oqsUpdateFile a = Staged("a", "new a");
  const oqsUpdateFile b = Staged("b", "new b");  // did not exist before
  oqsUpdateFile aAgain = Staged("a2", "newer a");
  // The entry was staged under its own name "a2" and is then pointed at a's destination, so the
  // same path is installed twice within one service.
  aAgain.destination = a.destination;  // a second entry for the same destination
  const oqsUpdateFile c = Staged("c", "new c");

  engine().BeginService();
  ASSERT_EQ(0u, engine().InstallFile(a));
  ASSERT_EQ(0u, engine().InstallFile(b));
  // The path is asked for again now that the destination has changed, so the content lies where
  // the engine looks for this entry.
  WriteFile(engine().GetUnpackedFilePath(aAgain), "newer a");  // the second entry's unpacked file
  // The second installation must not overwrite the first backup. The destination goes from "old a"
  // to "new a" to "newer a" while the backup stays "old a", the state from before the service,
  // which is what roll-back needs.
  ASSERT_EQ(0u, engine().InstallFile(aAgain));
  EXPECT_EQ("newer a", ReadFile(a.destination));
  ASSERT_EQ(10u, engine().InstallFile(c));

  // Called after c failed, as when a service is given up half way. Recorded destinations are
  // undone; c was never recorded and keeps its old content.
  engine().RollBackService();
  EXPECT_EQ("old a", ReadFile(a.destination));
  EXPECT_EQ("newer a", ReadFile(a.destination + kBak));
  EXPECT_FALSE(Exists(b.destination));
  EXPECT_EQ("new b", ReadFile(b.destination + kBak));
  EXPECT_EQ("old c", ReadFile(c.destination));
  // The exact listing also shows that no temporary or swap name is left. The entry "c.velm.bak" is
  // the blocking folder made above.
  EXPECT_EQ((std::vector<std::string>{"a", "a.velm.bak", "b.velm.bak", "c", "c.velm.bak"}), Names(Root()));
  EXPECT_TRUE(engine().serviceFiles.empty());
  EXPECT_TRUE(engine().serviceBackups.empty());
}

// Roll-back whose own moves fail, each for a real cause: a folder in the way of the swap name, a
// backup removed behind the engine's back, a folder in the way of a new file's backup name. No
// content may be lost or left half-moved, and one failed destination must not stop the others.
TEST_F(InstallFileTest, RollBackWhoseMovesFailLosesNoContentAndGoesOn) {
  // These three have previous content to restore. "new-blocked" is left out because it must be a
  // new file, which roll-back sets aside instead of restoring.
  for (const char* name : {"swap-blocked", "restored", "backup-gone"}) WriteFile(Root() + "/" + name, "old");
  std::vector<oqsUpdateFile> files;
  // "restored" stands between two entries whose roll-back fails, so in either direction it comes
  // after a failed one and shows that the loop goes on.
  for (const char* name : {"swap-blocked", "restored", "backup-gone", "new-blocked"}) {
    files.push_back(Staged(name, "new"));
  }
  engine().BeginService();
  for (const oqsUpdateFile& file : files) ASSERT_EQ(0u, engine().InstallFile(file)) << file.name;

  // The obstacles are set up only after the installations, so those succeed and just the moves of
  // the roll-back fail.
  WriteFile(Root() + "/swap-blocked.velm.swap/occupied", "x");
  ASSERT_EQ(0, std::remove((Root() + "/backup-gone" + kBak).c_str()));
  WriteFile(Root() + "/new-blocked.velm.bak/occupied", "x");
  engine().RollBackService();

  const struct {
    const char* name;
    const char* content;  // of the destination after the roll-back
    const char* backup;   // at its backup name: that content, "" nothing, nullptr the folder in the way
  } expected[] = {
      {"swap-blocked", "new", "old"},   // cannot be set aside: stays new, the old content stays at the backup
      {"restored", "old", "new"},       // after a failed destination the others are still rolled back
      {"backup-gone", "new", ""},       // nothing to bring back: the destination is not left missing
      {"new-blocked", "new", nullptr},  // cannot be set aside: stays in place
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const std::string dest = Root() + "/" + e.name;
    EXPECT_EQ(e.content, ReadFile(dest));
    // The null case has to be tested first, since the next branch dereferences the pointer.
    if (e.backup == nullptr) {
      EXPECT_EQ("x", ReadFile(dest + kBak + "/occupied"));
    } else if (*e.backup == '\0') {
      EXPECT_FALSE(Exists(dest + kBak));
    } else {
      EXPECT_EQ(e.backup, ReadFile(dest + kBak));
    }
    EXPECT_FALSE(Exists(dest + ".velm.new"));
  }
  EXPECT_EQ("x", ReadFile(Root() + "/swap-blocked.velm.swap/occupied"));
  // With its backup missing, the new file must be at its own name in the end and not stranded at
  // the swap name.
  EXPECT_FALSE(Exists(Root() + "/backup-gone.velm.swap"));
  EXPECT_FALSE(Exists(Root() + "/restored.velm.swap"));
  EXPECT_TRUE(engine().serviceFiles.empty());
  EXPECT_TRUE(engine().serviceBackups.empty());
}

TEST_F(InstallFileTest, OnlyTheVerifiedBytesAreInstalled) {
  // The decoy has exactly the expected bytes, so the case that links to it can be refused only for
  // being a link, not for its content.
  WriteFile(Root() + "/decoy", "after");
  const struct {
    const char* what;
    std::string command;  // run on the unpacked file {U} after it was verified
  } cases[] = {
      {"swapped for other bytes of the same size", "printf AFTER > {U}"},
      {"grown", "printf more >> {U}"},
      {"cut short", "printf afte > {U}"},
      {"swapped for a link to a file with the right bytes", "ln -sf " + Root() + "/decoy {U}"},
      {"swapped for a folder", "rm {U} && mkdir {U}"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own name, so that no state left by one case can decide the next.
    const std::string name = "tool" + std::to_string(number++);
    WriteFile(Root() + "/" + name, "before");
    const oqsUpdateFile file = Staged(name, "after");
    std::string command = c.command;
    // Replaces each "{U}", as the folder case has two. The search restarts from the beginning and
    // ends because the quoted path does not contain the marker itself.
    for (auto at = command.find("{U}"); at != std::string::npos; at = command.find("{U}")) {
      command.replace(at, 3, tvgtest::ShellQuote(engine().GetUnpackedFilePath(file)));
    }
    ASSERT_EQ(0, tvgtest::RunCommand(command).status);
    // The verified content "after" has 5 bytes. "AFTER" also has 5 and is caught only by the hash,
    // while the grown file has 9 and the shortened one 4.
    EXPECT_EQ(10u, engine().InstallFile(file));
    EXPECT_EQ("before", ReadFile(file.destination));
    EXPECT_FALSE(Exists(file.destination + ".velm.new"));
    EXPECT_FALSE(Exists(file.destination + kBak));
  }
  EXPECT_TRUE(engine().serviceFiles.empty());
}

TEST_F(InstallFileTest, VerifiedFileDifferingOnlyInItsLastBlockIsInstalled) {
  const std::string content = tvgtest::RandomBytes(300, 9);
  oqsUpdateFile file = Staged("trimmed", content);
  // The hash covers only the first 300 - 128 = 172 bytes, while the size still says 300.
  // InstallFile accepts such an entry and installs all 300 bytes, including the last 128 that the
  // hash leaves out.
  file.hash = tvgtest::Sha256Hex(content.substr(0, content.size() - 128));
  EXPECT_EQ(0u, engine().InstallFile(file));
  EXPECT_EQ(content, ReadFile(file.destination));
}

// The installed mode is the unpacked mode limited to 0755. For example 0666 becomes 0644 and 06777
// becomes 0755, so write permission for the group goes as well, while narrower modes such as 0640
// pass unchanged.
TEST_F(InstallFileTest, InstalledModeNeverCarriesSpecialBitsOrWriteForOthers) {
  const struct {
    mode_t unpacked;
    mode_t installed;
  } cases[] = {{04755, 0755}, {06777, 0755}, {01755, 0755}, {0666, 0644}, {0775, 0755}, {0700, 0700}, {0640, 0640}};
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unpacked);
    const oqsUpdateFile file = Staged("mode" + std::to_string(number++), "tool");
    ASSERT_EQ(0, chmod(engine().GetUnpackedFilePath(file).c_str(), c.unpacked));
    ASSERT_EQ(0u, engine().InstallFile(file));
    struct stat info {};
    ASSERT_EQ(0, stat(file.destination.c_str(), &info));
    EXPECT_EQ(c.installed, info.st_mode & 07777);
  }
}

TEST_F(InstallFileTest, BelowTheConsoleUsersHomeNoPlantedLinkIsFollowedAndWhatIsMadeIsTheUsers) {
  // The same number is written into the chown command below, and the two must agree. Giving files
  // to another user needs root rights; without them the setup command fails and ends the test.
  constexpr uid_t kUser = 65534;
  const std::string home = sandbox_.dir() / "home";
  const std::string victim = sandbox_.dir() / "victim";
  WriteFile(victim + "/keep", "root's");
  // The -h option makes chown change the links themselves. Without it the owner of the victim's
  // files would change through them. The chmod on the folder above home lets the user pass through
  // to reach it.
  const std::string setup =
      "mkdir -p " + home + "/app " + home + "/app3 " + home + "/app4 && chmod 755 " + home + "/.." +
      " && ln -s " + victim + "/keep " + home + "/app/tool.velm.new && ln -s " + victim + " " + home +
      "/app2 && ln -s " + victim + " " + home + "/app3/sub && ln -s " + victim + "/keep " + home + "/app4/tool" +
      " && chown -hR 65534:65534 " + home;  // the user's own folders and links
  ASSERT_EQ(0, tvgtest::RunCommand(setup).status);
  tvgtest::FakeConsoleUser user("someone", home);
  // Declared after the user object, so it is destroyed first and never holds a pointer to an
  // object that is gone.
  oq::cmn::platform::oqcScopedFacility<oq::cmn::platform::oqcConsoleUser> console(&user);

  const struct {
    const char* what;
    const char* destination;  // below home
    bool installed;
    std::vector<const char*> madeFolders;
  } cases[] = {
      {"a link at the temporary name", "app/tool", true, {}},
      {"a link at a folder of the path", "app2/tool", false, {}},
      {"a link deeper in the path", "app3/sub/deeper/tool", false, {}},
      {"a link at the destination itself", "app4/tool", true, {}},
      {"missing folders", "new/a/tool", true, {"new", "new/a"}},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    oqsUpdateFile file = Staged("h" + std::to_string(number++), "for the user");
    const std::string unpacked = engine().GetUnpackedFilePath(file);
    file.destination = home + "/" + c.destination;
    // The content is copied from the path the engine gave before the destination changed to the
    // one it gives now, so the entry stays staged even if the two differ.
    WriteFile(engine().GetUnpackedFilePath(file), ReadFile(unpacked));
    // What the user does in the home folder fails that entry alone: it is given up and said, and the
    // service goes on.
    engine().skippedInHome.clear();
    EXPECT_EQ(0u, engine().InstallFile(file));
    // InstallFile returns 0 for a given-up entry too, so this list is what tells an installed file
    // from a skipped one.
    EXPECT_EQ(c.installed ? 0u : 1u, engine().skippedInHome.size());
    if (c.installed) {
      struct stat info {};
      // lstat looks at the name itself. With stat, a link left at the destination would pass as
      // the regular file it points to.
      ASSERT_EQ(0, lstat(file.destination.c_str(), &info));
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(kUser, info.st_uid);
      EXPECT_EQ(kUser, info.st_gid);
      EXPECT_EQ("for the user", ReadFile(file.destination));
    }
    for (const char* folder : c.madeFolders) {
      struct stat info {};
      ASSERT_EQ(0, lstat((home + "/" + folder).c_str(), &info)) << folder;
      EXPECT_EQ(kUser, info.st_uid) << folder;
    }
    EXPECT_EQ("root's", ReadFile(victim + "/keep"));
    EXPECT_EQ(std::vector<std::string>{"keep"}, Names(victim));
  }
}

TEST_F(InstallFileTest, RollBackAndCommitFollowNoLinkPlacedAfterTheInstallation) {
  // The user moves the folder the agent installed into aside and puts a link to root's folder, which
  // holds files under the same names, in its place before the service ends.
  const std::string home = sandbox_.dir() / "home";
  const std::string victim = sandbox_.dir() / "victim";
  // The names match the destination and its backup. Were the planted link followed, a roll-back or
  // commit would move or delete these two files.
  WriteFile(victim + "/tool", "root's tool");
  WriteFile(victim + "/tool.velm.bak", "root's backup");
  ASSERT_EQ(0, tvgtest::RunCommand("mkdir -p " + home + "/app && chmod 755 " + home + "/.. && chown -R 65534:65534 " + home).status);
  tvgtest::FakeConsoleUser user("someone", home);
  oq::cmn::platform::oqcScopedFacility<oq::cmn::platform::oqcConsoleUser> console(&user);

  for (bool rollBack : {true, false}) {
    SCOPED_TRACE(rollBack ? "roll-back" : "commit");
    oqsUpdateFile file = Staged(rollBack ? "r" : "c", "for the user");
    const std::string unpacked = engine().GetUnpackedFilePath(file);
    file.destination = home + "/app/tool";
    WriteFile(engine().GetUnpackedFilePath(file), ReadFile(unpacked));
    engine().BeginService();
    ASSERT_EQ(0u, engine().InstallFile(file));
    // The folder is moved to a different name in each round. If "moved-r" were used twice, the
    // second mv would put the folder inside the first one.
    ASSERT_EQ(0, tvgtest::RunCommand("mv " + home + "/app " + home + "/moved-" + file.name + " && ln -s " + victim +
                                     " " + home + "/app")
                     .status);
    if (rollBack) {
      engine().RollBackService();
    } else {
      engine().CommitService();
    }
    EXPECT_EQ("root's tool", ReadFile(victim + "/tool"));
    EXPECT_EQ("root's backup", ReadFile(victim + "/tool.velm.bak"));
    EXPECT_EQ((std::vector<std::string>{"tool", "tool.velm.bak"}), Names(victim));
    // Removes only the link, not the folder it leads to, and puts a real folder in its place so
    // that the next round can install again.
    ASSERT_EQ(0, tvgtest::RunCommand("rm " + home + "/app && mkdir " + home + "/app").status);
  }
}

}  // namespace

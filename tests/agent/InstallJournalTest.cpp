// The install journal and the start-up recovery, on the states a killed run can leave behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FakeConsoleUser.h"
#include "install/oqcInstallJournal.h"
#include "platform/oqcPlatformFacility.h"
#include "support/TestSupport.h"

namespace {

using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::TempDir;
using tvgtest::WriteFile;

TEST(InstallJournal, SavesAndLoadsEveryEntryAndRefusesDamagedFiles) {
  TempDir dir;
  oqcInstallJournal journal(dir / "tvginst.jnl");
  journal.phase = oqcInstallJournal::PHASE_ROLLBACK;
  journal.entries = {{dir / "a b/one", true, false, {{2049, 17, 1}, {2049, 18446744073709551615ull, 1765000000123456789ull}}},
                     {dir / "two", false, true}};
  ASSERT_TRUE(journal.Save());
  EXPECT_EQ("tvginst.jnl\n", tvgtest::RunCommand("ls -A " + tvgtest::ShellQuote(dir.path())).output);

  oqcInstallJournal loaded(dir / "tvginst.jnl");
  ASSERT_TRUE(loaded.Load());
  EXPECT_EQ(oqcInstallJournal::PHASE_ROLLBACK, loaded.phase);
  ASSERT_EQ(2u, loaded.entries.size());
  EXPECT_EQ(dir / "a b/one", loaded.entries[0].path);
  EXPECT_TRUE(loaded.entries[0].existed);
  EXPECT_FALSE(loaded.entries[0].restored);
  EXPECT_EQ(journal.entries[0].placed, loaded.entries[0].placed);
  EXPECT_TRUE(loaded.entries[1].placed.empty());
  EXPECT_FALSE(loaded.entries[1].existed);
  EXPECT_TRUE(loaded.entries[1].restored);

  const std::string text = ReadFile(dir / "tvginst.jnl");
  const std::string damagedTexts[] = {"",
                                      text.substr(0, text.size() / 2),
                                      text + "x1 - /three\n",
                                      "tvginst journal 2\nphase unknown\n",
                                      "tvginst journal 2\nphase install\n10 /no-placed-list\nend\n",
                                      "tvginst journal 2\nphase install\n10 1:x:3 /bad-identity\nend\n",
                                      "tvginst journal 2\nphase install\n10 1:2 /short-identity\nend\n",
                                      "tvginst journal 2\nphase install\n10 1:2:3, /empty-identity\nend\n",
                                      "tvginst journal 2\nphase install\n10 - relative\nend\n"};
  for (const std::string& damaged : damagedTexts) {
    WriteFile(dir / "tvginst.jnl", damaged);
    EXPECT_FALSE(loaded.Load()) << damaged;
  }
  // A path with a line break cannot be recorded.
  journal.entries.push_back({dir / "bad\nname", false, false});
  EXPECT_FALSE(journal.Save());
}

// Each row is a state a kill can leave one destination in; recovery must leave it whole and
// clean, with no journal, and leave what someone else put at the destination as it is.
TEST(InstallRecovery, PutsEveryDestinationBackToAWholeState) {
  struct Case {
    const char* what;
    oqcInstallJournal::Phase phase;
    bool existed;
    const char* dest;      // content at the destination (nullptr: none)
    const char* backup;    // content at ".velm.bak" (nullptr: none; "=" a second link of dest)
    const char* staged;    // content at ".velm.new" (nullptr: none)
    const char* expected;  // content of the destination afterwards (nullptr: none)
    const char* expectedBackup;
  };
  const Case cases[] = {
      {"killed before the backup", oqcInstallJournal::PHASE_INSTALL, true, "old", nullptr, "new", "old", nullptr},
      {"killed after the backup link", oqcInstallJournal::PHASE_INSTALL, true, "old", "=", "new", "old", nullptr},
      {"killed after the rename", oqcInstallJournal::PHASE_INSTALL, true, "new", "old", nullptr, "old", "new"},
      {"new file placed", oqcInstallJournal::PHASE_INSTALL, false, "new", nullptr, nullptr, nullptr, "new"},
      {"new file not yet placed", oqcInstallJournal::PHASE_INSTALL, false, nullptr, nullptr, "new", nullptr, nullptr},
      {"killed during the roll-back", oqcInstallJournal::PHASE_ROLLBACK, true, "new", "old", nullptr, "old", "new"},
      {"killed during the commit", oqcInstallJournal::PHASE_COMMIT, true, "new", "old", nullptr, "new", nullptr},
      {"commit already removed the backup", oqcInstallJournal::PHASE_COMMIT, true, "new", nullptr, nullptr, "new",
       nullptr},
      // Not the run's: someone else put a file at the destination after the install.
      {"someone else's file over a replaced one", oqcInstallJournal::PHASE_INSTALL, true, "theirs", "old", nullptr,
       "theirs", "old"},
      {"someone else's file where a new one was", oqcInstallJournal::PHASE_INSTALL, false, "theirs", nullptr, nullptr,
       "theirs", nullptr},
      {"someone else's file during the roll-back", oqcInstallJournal::PHASE_ROLLBACK, true, "theirs", "old", nullptr,
       "theirs", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string agent = dir.path() + "/agent/";
    const std::string dest = dir / "product/file";
    WriteFile(agent + "tvginst", "agent");
    WriteFile(dir / "product/other", "untouched");
    if (c.dest != nullptr) WriteFile(dest, c.dest);
    if (c.backup != nullptr && std::string(c.backup) == "=") {
      ASSERT_EQ(0, link(dest.c_str(), (dest + ".velm.bak").c_str()));
    } else if (c.backup != nullptr) {
      WriteFile(dest + ".velm.bak", c.backup);
    }
    if (c.staged != nullptr) WriteFile(dest + ".velm.new", c.staged);
    oqcInstallJournal journal(agent + kJournalFileName);
    journal.phase = c.phase;
    journal.entries = {{dest, c.existed, false}};
    // The run put "new" at the destination; "theirs" came from someone else.
    struct stat placed {};
    if (c.dest != nullptr && std::string(c.dest) == "new" && stat(dest.c_str(), &placed) == 0) {
      journal.entries[0].placed.push_back(oqcInstallJournal::Placed::Of(placed));
    }
    ASSERT_TRUE(journal.Save());

    std::string message;
    EXPECT_TRUE(oqfRecoverInstall(agent, message)) << message;
    EXPECT_EQ("", message);
    EXPECT_EQ(c.expected != nullptr, Exists(dest));
    if (c.expected != nullptr) {
      EXPECT_EQ(c.expected, ReadFile(dest));
    }
    EXPECT_EQ(c.expectedBackup != nullptr, Exists(dest + ".velm.bak"));
    if (c.expectedBackup != nullptr) {
      EXPECT_EQ(c.expectedBackup, ReadFile(dest + ".velm.bak"));
    }
    EXPECT_FALSE(Exists(dest + ".velm.new"));
    EXPECT_FALSE(Exists(dest + ".velm.swap"));
    EXPECT_FALSE(Exists(agent + kJournalFileName));
    EXPECT_EQ("untouched", ReadFile(dir / "product/other"));
  }
}

// A folder at a destination is never the run's: neither the roll-back of a journal that records
// placed files nor that of an older journal without them moves it.
TEST(InstallRecovery, FolderAtADestinationIsLeftAlone) {
  for (const char* header : {"tvginst journal 2", "tvginst journal 1"}) {
    SCOPED_TRACE(header);
    TempDir dir;
    const std::string agent = dir.path() + "/";
    const std::string folder = dir / "product/folder";
    const std::string file = dir / "product/file";
    WriteFile(folder + "/keep", "not the agent's");
    WriteFile(file, "new");
    WriteFile(file + ".velm.bak", "old");
    const std::string entries = std::string(header) == "tvginst journal 2"
                                    ? "00 - " + folder + "\n10 - " + file + "\n"
                                    : "00 " + folder + "\n10 " + file + "\n";
    WriteFile(agent + kJournalFileName, std::string(header) + "\nphase install\n" + entries + "end\n");

    std::string message;
    EXPECT_TRUE(oqfRecoverInstall(agent, message)) << message;
    EXPECT_EQ("not the agent's", ReadFile(folder + "/keep"));
    EXPECT_FALSE(Exists(folder + ".velm.bak"));
    EXPECT_FALSE(Exists(agent + kJournalFileName));
    // The older journal cannot tell whose the file is: it is taken for the run's and undone.
    const bool untracked = std::string(header) == "tvginst journal 1";
    EXPECT_EQ(untracked ? "old" : "new", ReadFile(file));
    EXPECT_EQ(untracked ? "new" : "old", ReadFile(file + ".velm.bak"));
  }
}

// A destination whose restore cannot be made (a folder holds the name it goes through) keeps the
// journal and stops the run, except below the console user's home: that user could do this to
// any run, so the entry is given up and said, and the run goes on.
TEST(InstallRecovery, WhatCannotBeRestoredBelowTheConsoleHomeIsGivenUpNotKept) {
  for (const bool inHome : {false, true}) {
    SCOPED_TRACE(inHome ? "below the console user's home" : "the product's own file");
    TempDir dir;
    tvgtest::FakeConsoleUser user("someone", dir / "home");
    oq::cmn::platform::oqcScopedFacility<oq::cmn::platform::oqcConsoleUser> console(&user);
    const std::string agent = dir.path() + "/agent/";
    const std::string dest = dir / (inHome ? "home/app/tool" : "product/tool");
    WriteFile(agent + "tvginst", "agent");
    WriteFile(dest, "new");
    WriteFile(dest + ".velm.bak", "old");
    WriteFile(dest + ".velm.swap/x", "in the way");
    struct stat placed {};
    ASSERT_EQ(0, stat(dest.c_str(), &placed));
    oqcInstallJournal journal(agent + kJournalFileName);
    journal.entries = {{dest, true, false, {oqcInstallJournal::Placed::Of(placed)}}};
    ASSERT_TRUE(journal.Save());

    std::string message;
    EXPECT_EQ(inHome, oqfRecoverInstall(agent, message));
    EXPECT_EQ(std::string(inHome ? "[Recover][skipped]" : "[Recover][rollback]") + ", [DestPath][" + dest + "]",
              message);
    EXPECT_EQ(!inHome, Exists(agent + kJournalFileName));
    // The user's old content is not lost: it stays at the backup name.
    EXPECT_EQ("old", ReadFile(dest + ".velm.bak"));
  }
}

TEST(InstallRecovery, WithoutAJournalNothingIsTouchedAndAnUnreadableOneIsDropped) {
  TempDir dir;
  const std::string agent = dir.path() + "/";
  WriteFile(dir / "file.velm.bak", "a backup no journal names");
  std::string message;
  EXPECT_TRUE(oqfRecoverInstall(agent, message));
  EXPECT_TRUE(Exists(dir / "file.velm.bak"));

  WriteFile(agent + kJournalFileName, "not a journal");
  EXPECT_TRUE(oqfRecoverInstall(agent, message));
  EXPECT_FALSE(Exists(agent + kJournalFileName));
  EXPECT_TRUE(Exists(dir / "file.velm.bak"));
}

}  // namespace

// A roll-back, in the run or at the next start-up, undoes only what the run put in place: a folder at
// a destination, or a file someone else put there after the run's install, is neither moved, renamed
// nor deleted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FaultInjection.h"
#include "support/BuildSettings.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"

using tvgtest::Delivery;
using tvgtest::Exists;
using tvgtest::PolicyXml;
using tvgtest::Product;
using tvgtest::ReadFile;
using tvgtest::TempDir;

namespace {

std::string Service(const std::string& name, const std::string& content) {
  return "<service name=\"" + name + "\">" + content + "</service>";
}

void ServeFile(const TempDir& dir, Delivery& file, const std::string& archiveName) {
  tvgtest::WriteFile(dir / ("site/" + archiveName), file.archive);
  file.source = "file://" + dir.path() + "/site/" + archiveName;
}

// A script line that kills the agent running it while it waits for the line's shell (the shell's
// parent is the agent's child).
const char kKillTheAgent[] = "<script>kill -9 $(cut -d' ' -f4 /proc/$PPID/stat); :</script>";

// The next start finds no policy: it only recovers, then stops.
void StartWithoutPolicy(const Product& product) {
  tvgtest::RunCommand("rm -f " + tvgtest::ShellQuote(product / "tvginst.oqc.7z"));
  const auto next = product.Run();
  EXPECT_EQ(0, next.status);
  EXPECT_EQ("not found policy file\n", product.ErrorLog());
  EXPECT_FALSE(Exists(product / "tvginst.jnl"));
}

// A service installs a new file, then its second file's destination is a folder with content: the
// service fails and the roll-back sets the new file aside but leaves the folder as it was.
TEST(RollBackScope, FolderAtADestinationStaysWhenTheServiceRollsBack) {
  TempDir dir;
  Product product(dir / "product", tvgtest::BuildKeys());
  product.Install();
  const std::string fresh = dir / "installed/fresh.bin";
  const std::string folder = dir / "installed/folder";
  tvgtest::WriteFile(folder + "/keep", "not the agent's");
  Delivery first("fresh", "new fresh", fresh, 3, tvgtest::ArchivePassword());
  Delivery second("folder", "new file", folder, 3, tvgtest::ArchivePassword());
  ServeFile(dir, first, "fresh.7z");
  ServeFile(dir, second, "folder.7z");
  product.WritePolicy(PolicyXml("<retryCount>2</retryCount>", Service("s", first.Xml() + second.Xml())));

  const auto outcome = product.Run();
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("[SrcPath][" + product.WorkFolder() + folder + "]:[DestPath][" + folder + "]\n", product.ErrorLog());
  EXPECT_FALSE(Exists(fresh));
  EXPECT_EQ("new fresh", ReadFile(fresh + ".velm.bak"));
  EXPECT_EQ("not the agent's", ReadFile(folder + "/keep"));
  EXPECT_FALSE(Exists(folder + ".velm.bak"));
  EXPECT_FALSE(Exists(product / "tvginst.jnl"));
}

// Killed at the rename that would put the file over a folder (the journal already names the
// destination): the next start-up's roll-back leaves the folder as it was.
TEST(RollBackScope, FolderAtADestinationStaysWhenTheNextStartRecovers) {
  if (!tvge2e::HaveStrace()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  Product product(dir / "product", tvgtest::BuildKeys());
  product.Install();
  const std::string folder = dir / "installed/folder";
  tvgtest::WriteFile(folder + "/keep", "not the agent's");
  Delivery file("folder", "new file", folder, 3, tvgtest::ArchivePassword());
  ServeFile(dir, file, "folder.7z");
  product.WritePolicy(PolicyXml("<retryCount>2</retryCount>", Service("s", file.Xml())));

  // In the destination's folder the renames are the move in beside the destination, then the rename
  // into place.
  const auto killed = tvge2e::RunUnderFault(product, {"rename,renameat", "KILL", "2", {dir / "installed"}});
  EXPECT_EQ(128 + 9, killed.status) << killed.output;
  ASSERT_TRUE(Exists(product / "tvginst.jnl"));

  StartWithoutPolicy(product);
  EXPECT_EQ("not the agent's", ReadFile(folder + "/keep"));
  EXPECT_FALSE(Exists(folder + ".velm.bak"));
  EXPECT_EQ(std::vector<std::string>{}, tvge2e::Leftovers(dir / "installed"));
}

// The run installed a file and was killed before its service completed; then someone else put their
// own file or folder at the destination. The start-up's roll-back leaves theirs in place (the old
// content the run kept stays beside it under the backup name).
TEST(RollBackScope, WhatSomeoneElsePutAtADestinationAfterTheInstallStays) {
  struct Case {
    const char* what;
    const char* before;  // the destination's content before the run (nullptr: none)
    bool folder;         // someone else's is a folder, else a file
  };
  const Case cases[] = {{"a file over a replaced file", "old", false},
                        {"a file over a new file", nullptr, false},
                        {"a folder over a new file", nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Product product(dir / "product", tvgtest::BuildKeys());
    product.Install();
    const std::string dest = dir / "installed/data.bin";
    if (c.before != nullptr) tvgtest::WriteFile(dest, c.before);
    Delivery file("data", "new", dest, 3, tvgtest::ArchivePassword());
    ServeFile(dir, file, "data.7z");
    product.WritePolicy(
        PolicyXml("<retryCount>2</retryCount>", Service("s", file.Xml(std::string("<onLeave>") + kKillTheAgent +
                                                                      "</onLeave>"))));
    product.Run();
    ASSERT_EQ("new", ReadFile(dest));
    ASSERT_TRUE(Exists(product / "tvginst.jnl"));

    const std::string theirs = c.folder ? dest + "/keep" : dest;
    tvgtest::RunCommand("rm -f " + tvgtest::ShellQuote(dest));
    tvgtest::WriteFile(theirs, "theirs");

    StartWithoutPolicy(product);
    EXPECT_EQ("theirs", ReadFile(theirs));
    EXPECT_EQ(c.before != nullptr, Exists(dest + ".velm.bak"));
    if (c.before != nullptr) {
      EXPECT_EQ(c.before, ReadFile(dest + ".velm.bak"));
    }
  }
}

}  // namespace

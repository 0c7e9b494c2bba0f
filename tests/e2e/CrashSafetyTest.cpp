// The real agent under injected faults (strace): killed or failing at a chosen rename, flush or
// write while it replaces product files, and on a full disk. The product must stay whole and the
// next ordinary run must finish the update.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FaultInjection.h"
#include "support/BuildSettings.h"
#include "support/PrivateMounts.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"

using tvgtest::Delivery;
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

// One service of two files under dir/installed, each with old content, delivered from file:// with two
// attempts each; b's backup name is taken by a folder, so b can never be replaced and the service fails.
void PrepareServiceWhoseSecondFileCannotBeReplaced(const TempDir& dir, Product& product) {
  product.Install();
  const std::string a = dir / "installed/a.bin";
  const std::string b = dir / "installed/b.bin";
  tvgtest::WriteFile(a, "old a");
  tvgtest::WriteFile(b, "old b");
  tvgtest::WriteFile(b + ".velm.bak/keep", "in the way");
  Delivery first("a", "new a", a, 3, tvgtest::ArchivePassword());
  Delivery second("b", "new b", b, 3, tvgtest::ArchivePassword());
  ServeFile(dir, first, "a.7z");
  ServeFile(dir, second, "b.7z");
  product.WritePolicy(PolicyXml("<retryCount>2</retryCount>", Service("s", first.Xml() + second.Xml())));
}

// An installed product whose policy replaces installed/tool.bin ("old tool") with "new tool", two
// attempts per step; the destination's path.
std::string PrepareOneFileService(const TempDir& dir, Product& product) {
  product.Install();
  const std::string dest = dir / "installed/tool.bin";
  tvgtest::WriteFile(dest, "old tool");
  Delivery tool("tool", "new tool", dest, 3, tvgtest::ArchivePassword());
  ServeFile(dir, tool, "tool.7z");
  product.WritePolicy(PolicyXml("<retryCount>2</retryCount>", Service("s", tool.Xml())));
  return dest;
}

// Killed at each rename in the product's folder while the manifest is replaced (the first one is
// the rename that puts the new manifest in place once its backup is made): the manifest stays
// whole and the next ordinary run completes the update.
TEST(CrashSafety, KillWhileTheManifestIsReplacedThenANormalRunCompletes) {
  if (!tvge2e::HaveStrace()) GTEST_SKIP() << "strace is not installed";
  for (const char* when : {"1", "2"}) {
    SCOPED_TRACE(std::string("rename #") + when);
    TempDir dir;
    Product product(dir / "product", tvgtest::BuildKeys());
    product.Install();
    const std::string oldManifest = ReadFile(product / "tvginfo.oqc");
    tvgtest::WriteFile(dir / "installed/data.bin", "old data");

    Delivery data("data", "new data", dir / "installed/data.bin", 3, tvgtest::ArchivePassword());
    ServeFile(dir, data, "data.7z");
    Delivery manifest("manifest", tvgtest::Seal(tvgtest::ManifestXml(product.OwnEntries())), product / "tvginfo.oqc",
                      3, tvgtest::ArchivePassword());
    ServeFile(dir, manifest, "tvginfo.7z");
    product.WritePolicy(PolicyXml("<retryCount>2</retryCount>", Service("s", data.Xml() + manifest.Xml())));

    // strace matches a call made relative to a folder by that folder.
    const auto killed = tvge2e::RunUnderFault(product, {"rename,renameat", "KILL", when, {product.Folder()}});
    if (std::string(when) == "1") {
      EXPECT_EQ(128 + 9, killed.status) << killed.output;
    }
    const std::string now = tvgtest::Exists(product / "tvginfo.oqc") ? ReadFile(product / "tvginfo.oqc") : "(missing)";
    EXPECT_TRUE(now == oldManifest || now == manifest.content) << now.size() << " bytes";

    const auto next = product.Run();
    EXPECT_EQ(0, next.status);
    EXPECT_EQ("", next.output);
    EXPECT_FALSE(product.HasErrorLog()) << product.ErrorLog();
    EXPECT_EQ(manifest.content, ReadFile(product / "tvginfo.oqc"));
    EXPECT_EQ("new data", ReadFile(data.destination));
    EXPECT_EQ(std::vector<std::string>{}, tvge2e::Leftovers(product.Folder()));
    EXPECT_EQ(std::vector<std::string>{}, tvge2e::Leftovers(dir / "installed"));
  }
}

// A destination whose renames fail twice, then a later file of the service fails: the roll-back
// must give back the old content, whether the failures hit the installation or the roll-back.
TEST(CrashSafety, RenamesThatFailTwiceThenARollBackGiveBackTheOldContent) {
  if (!tvge2e::HaveStrace()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* what;
    const char* when;    // which renames onto a fail
    const char* failed;  // the file the error log names
  };
  // Renames in that folder, in order: the unpacked a moving in beside a; a's rename into place
  // (after a failed one, the unpacked a moving back, and the retry's copy renamed into place); then
  // the roll-back's.
  const Case cases[] = {{"both attempts of the installation", "2..4+2", "a.bin"},
                        {"the roll-back's first two tries", "3..4", "b.bin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Product product(dir / "product", tvgtest::BuildKeys());
    const std::string a = dir / "installed/a.bin";
    const std::string b = dir / "installed/b.bin";
    PrepareServiceWhoseSecondFileCannotBeReplaced(dir, product);

    // The renames in the folder of a and b (strace matches a call made relative to a folder by
    // that folder); b is never renamed: its backup name is taken.
    const tvge2e::Fault fault{"rename,renameat", "EIO", c.when, {dir / "installed"}};
    const auto outcome = tvge2e::RunUnderFault(product, fault);
    EXPECT_EQ(0, outcome.status) << outcome.output;
    EXPECT_EQ("old a", ReadFile(a));
    EXPECT_EQ("old b", ReadFile(b));
    EXPECT_NE(std::string::npos, product.ErrorLog().find("[DestPath][" + dir / "installed/" + c.failed + "]\n"))
        << product.ErrorLog();
    EXPECT_FALSE(tvgtest::Exists(product / "tvginst.jnl"));
  }
}

// A one-off failure while the moved unpacked file is put in place is absorbed and the update
// completes, with nothing left beside the destination: a failed rename into place sends the file back
// to the work folder for the second attempt; a failed flush of the folder after the rename (the
// destination already is the moved file, with no other name to retry from) is tried again.
TEST(CrashSafety, OneOffFailureWhileTheMovedFileIsPutInPlaceIsAbsorbed) {
  if (!tvge2e::HaveStrace()) GTEST_SKIP() << "strace is not installed";
  // In the destination's folder the renames are the move in beside tool.bin, then its rename into
  // place; the flushes follow the backup link, then the rename into place.
  const tvge2e::Fault faults[] = {{"rename,renameat", "EIO", "2", {}}, {"fsync", "EIO", "2", {}}};
  for (tvge2e::Fault fault : faults) {
    SCOPED_TRACE(fault.syscall);
    TempDir dir;
    Product product(dir / "product", tvgtest::BuildKeys());
    const std::string dest = PrepareOneFileService(dir, product);

    fault.paths = {dir / "installed"};
    const auto outcome = tvge2e::RunUnderFault(product, fault);
    EXPECT_EQ(0, outcome.status) << outcome.output;
    EXPECT_FALSE(product.HasErrorLog()) << product.ErrorLog();
    EXPECT_EQ("new tool", ReadFile(dest));
    EXPECT_EQ(std::vector<std::string>{}, tvge2e::Leftovers(dir / "installed"));
  }
}

// Every rename in the destination's folder fails after its installation: the roll-back gives up on it, says so
// in the error log and leaves the journal; the next start gives it back its old content.
TEST(CrashSafety, RollBackThatCannotFinishIsLoggedAndFinishedAtTheNextStart) {
  if (!tvge2e::HaveStrace()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  Product product(dir / "product", tvgtest::BuildKeys());
  const std::string a = dir / "installed/a.bin";
  const std::string b = dir / "installed/b.bin";
  PrepareServiceWhoseSecondFileCannotBeReplaced(dir, product);

  // The first two renames there move the unpacked a in beside a and put it in place.
  const auto outcome = tvge2e::RunUnderFault(product, {"rename,renameat", "EIO", "3+", {dir / "installed"}});
  EXPECT_EQ(0, outcome.status) << outcome.output;
  EXPECT_EQ("new a", ReadFile(a));  // whole, but not yet given back
  EXPECT_EQ("old a", ReadFile(a + ".velm.bak"));
  EXPECT_NE(std::string::npos, product.ErrorLog().find(", [RollBack][DestPath][" + a + "]\n")) << product.ErrorLog();
  EXPECT_TRUE(tvgtest::Exists(product / "tvginst.jnl"));

  // The next start finishes the roll-back before anything else (here it finds no policy).
  tvgtest::RunCommand("rm " + tvgtest::ShellQuote(product / "tvginst.oqc.7z"));
  const auto next = product.Run();
  EXPECT_EQ(0, next.status);
  EXPECT_EQ("not found policy file\n", product.ErrorLog());
  EXPECT_EQ("old a", ReadFile(a));
  EXPECT_EQ("new a", ReadFile(a + ".velm.bak"));
  EXPECT_EQ("old b", ReadFile(b));
  EXPECT_FALSE(tvgtest::Exists(product / "tvginst.jnl"));
}

// Every flush of the staged copy, or of the destination's folder, fails: the step fails on each
// attempt, and so does the service; the destination keeps its old content.
TEST(CrashSafety, FailedFlushFailsTheService) {
  if (!tvge2e::HaveStrace()) GTEST_SKIP() << "strace is not installed";
  for (const char* flushed : {"the staged copy", "the destination's folder"}) {
    SCOPED_TRACE(flushed);
    TempDir dir;
    Product product(dir / "product", tvgtest::BuildKeys());
    const std::string dest = PrepareOneFileService(dir, product);

    const std::string target = std::string(flushed) == "the staged copy" ? dest + ".velm.new" : dir / "installed";
    const auto outcome = tvge2e::RunUnderFault(product, {"fsync", "EIO", "1+", {target}});
    EXPECT_EQ(0, outcome.status) << outcome.output;
    EXPECT_EQ("old tool", ReadFile(dest));
    EXPECT_EQ("[SrcPath][" + product.WorkFolder() + dir.path() + "/installed/tool.bin]:[DestPath][" + dest + "]\n",
              product.ErrorLog());
    EXPECT_EQ(std::vector<std::string>{}, tvge2e::Leftovers(dir / "installed"));
  }
}

// Runs in a private mount namespace where TVG_TEST_SMALL_FS is a small tmpfs holding the product (large
// enough for a sanitizer build's agent, then filled up).
TEST(CrashSafety, ErrorLogSurvivesAFullDisk) {
  const char* smallFs = std::getenv("TVG_TEST_SMALL_FS");
  if (smallFs != nullptr) {
    Product product(std::string(smallFs) + "/product", tvgtest::BuildKeys());
    product.Install();
    tvgtest::WriteFile(product / "tvginst.oqc.7z", "not an archive");
    ASSERT_EQ(0, product.Run().status);
    const std::string firstLog = product.ErrorLog();
    ASSERT_NE("", firstLog);

    // Fail differently (no policy archive at all) on a full file system.
    tvgtest::RunCommand("rm -f " + tvgtest::ShellQuote(product / "tvginst.oqc.7z"));
    tvgtest::RunCommand("dd if=/dev/zero of=" + tvgtest::ShellQuote(std::string(smallFs) + "/filler") +
                        " bs=4096 2>/dev/null");
    const auto outcome = product.Run();
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ("not write log\n", outcome.output);
    EXPECT_EQ(firstLog, product.ErrorLog());
    const std::string names = tvgtest::RunCommand("ls -A " + tvgtest::ShellQuote(product.Folder())).output;
    EXPECT_EQ(names.find(".tmp\n"), std::string::npos) << names;
    return;
  }
  TempDir mountPoint;
  const tvgtest::ChildRun run = tvgtest::RunInPrivateMountNamespace(
      tvgtest::CurrentTestName(), {{"TVG_TEST_SMALL_FS", mountPoint.path()}}, [&]() -> const char* {
        return mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=64m") == 0 ? nullptr : "mount tmpfs";
      });
  if (run.skipped) GTEST_SKIP() << "no private tmpfs: " << run.output;
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("[  PASSED  ] 1 test.")) << run.output;
}

}  // namespace

namespace {

// A service of many files in two folders pays one flush per file (its content) and a few per folder
// and per service (journal, backups, renames, commit): a per-file journal save or folder flush would
// double the count.
TEST(CrashSafety, ManyFilesOfAServiceShareTheirFoldersAndJournalFlushes) {
  if (!tvge2e::HaveStrace()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  Product product(dir / "product", tvgtest::BuildKeys());
  product.Install();
  const int kFiles = 24;
  std::string files;
  std::vector<Delivery> deliveries;
  for (int i = 0; i < kFiles; ++i) {
    const std::string dest = dir / ("installed/" + std::string(i % 2 ? "a" : "b") + "/f" + std::to_string(i));
    if (i % 3 != 0) tvgtest::WriteFile(dest, "old " + std::to_string(i));
    deliveries.emplace_back("f" + std::to_string(i), "new " + std::to_string(i), dest, 3, tvgtest::ArchivePassword());
    ServeFile(dir, deliveries.back(), "f" + std::to_string(i) + ".7z");
    files += deliveries.back().Xml();
  }
  product.WritePolicy(PolicyXml("<retryCount>2</retryCount>", Service("s", files)));

  // One traced run: it installs the service, and its flushes are counted.
  const int flushes = tvge2e::CountCalls(product, "fsync,fdatasync");
  EXPECT_LE(flushes, kFiles + 20);
  EXPECT_GE(flushes, kFiles);  // each file's content is flushed before it is renamed into place
  for (const Delivery& file : deliveries) {
    SCOPED_TRACE(file.destination);
    EXPECT_EQ(file.content, ReadFile(file.destination));
  }
  EXPECT_FALSE(product.HasErrorLog()) << product.ErrorLog();
  EXPECT_EQ(std::vector<std::string>{}, tvge2e::Leftovers(dir / "installed/a"));
  EXPECT_EQ(std::vector<std::string>{}, tvge2e::Leftovers(dir / "installed/b"));
}

}  // namespace

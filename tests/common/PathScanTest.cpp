#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "oq/cmn/oqcDirUtil.h"
#include "oq/cmn/oqcIsPathEmptyCallback.h"
#include "oq/cmn/oqcPathScan.h"
#include "oq/cmn/oqcPathScanCallback.h"
#include "oq/cmn/oqcStringList.h"
#include "support/TestSupport.h"

using oq::cmn::oqcDirUtil;
using oq::cmn::oqcIsPathEmptyCallback;
using oq::cmn::oqcPathScan;
using oq::cmn::oqcPathScanCallback;
using oq::cmn::oqcStringList;

namespace {

std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

// Records every report in order, "F:" for files and "D:" for folders, relative to a root.
class Recorder : public oqcPathScan::oqcCallback {
 public:
  explicit Recorder(std::string root, std::string stopAt = "") : root_(std::move(root)), stopAt_(std::move(stopAt)) {}
  void HandleDirectory(const std::string& path, bool& stop) override { Record("D:", path, stop); }
  void HandleFile(const std::string& path, bool& stop) override { Record("F:", path, stop); }
  std::vector<std::string> reports;

 private:
  void Record(const char* kind, const std::string& path, bool& stop) {
    std::string relative = path.compare(0, root_.size(), root_) == 0 ? path.substr(root_.size()) : "!" + path;
    reports.push_back(kind + relative);
    if (relative == stopAt_) stop = true;
  }
  std::string root_;
  std::string stopAt_;
};

std::vector<std::string> Entries(const oqcStringList& list) {
  std::vector<std::string> entries;
  for (int i = 0; i < list.GetCount(); ++i) entries.push_back(list.GetString(i));
  return entries;
}

// Index of a report; fails the test when it is missing.
std::size_t IndexOf(const std::vector<std::string>& reports, const std::string& report) {
  auto it = std::find(reports.begin(), reports.end(), report);
  EXPECT_NE(reports.end(), it) << report;
  return it - reports.begin();
}

// root/ f1.txt, x.log, a/ (f2.txt, b/ (f3.txt)), c/ (f4.txt)
struct Tree {
  Tree() {
    for (const char* name : {"f1.txt", "x.log", "a/f2.txt", "a/b/f3.txt", "c/f4.txt"}) tvgtest::WriteFile(dir / name, "");
    root = Resolved(dir.path()) + "/";
  }
  tvgtest::TempDir dir;
  std::string root;
};

TEST(PathScan, RecursiveScanIsBreadthFirstFilesBeforeFolders) {
  Tree tree;
  Recorder recorder(tree.root);
  oqcPathScan scan;
  scan.Scan(tree.dir.path(), recorder, true);
  std::vector<std::string> sorted = recorder.reports;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ((std::vector<std::string>{"D:a", "D:a/b", "D:c", "F:a/b/f3.txt", "F:a/f2.txt", "F:c/f4.txt", "F:f1.txt",
                                      "F:x.log"}),
            sorted);
  const auto& r = recorder.reports;
  // Within the root: its files, then its folders; then level by level.
  EXPECT_LT(IndexOf(r, "F:f1.txt"), IndexOf(r, "D:a"));
  EXPECT_LT(IndexOf(r, "F:x.log"), IndexOf(r, "D:c"));
  EXPECT_LT(IndexOf(r, "D:c"), IndexOf(r, "F:a/f2.txt"));
  EXPECT_LT(IndexOf(r, "F:a/f2.txt"), IndexOf(r, "D:a/b"));
  EXPECT_LT(IndexOf(r, "F:c/f4.txt"), IndexOf(r, "F:a/b/f3.txt"));
  EXPECT_LT(IndexOf(r, "D:a/b"), IndexOf(r, "F:a/b/f3.txt"));
}

TEST(PathScan, FilterAppliesToFilesOnlyAndFlatScanStillReportsSubfolders) {
  Tree tree;
  Recorder flat(tree.root);
  oqcPathScan scan;
  scan.Scan(tree.dir.path(), "*.txt", flat, false);
  std::sort(flat.reports.begin(), flat.reports.end());
  EXPECT_EQ((std::vector<std::string>{"D:a", "D:c", "F:f1.txt"}), flat.reports);

  Recorder all(tree.root);
  scan.Scan(tree.dir.path(), "*.*", all, false);  // "*.*" is "*"
  std::sort(all.reports.begin(), all.reports.end());
  EXPECT_EQ((std::vector<std::string>{"D:a", "D:c", "F:f1.txt", "F:x.log"}), all.reports);
}

TEST(PathScan, ThreeCharacterExtensionFilterAlsoNeedsSuchAnExtensionInThePath) {
  tvgtest::TempDir dir;
  for (const char* name : {"a.txt", "b.tx", "c.txtx", "d", "e.tax"}) tvgtest::WriteFile(dir / name, "");
  const std::string root = Resolved(dir.path()) + "/";
  const struct {
    const char* filter;
    std::vector<std::string> files;
  } cases[] = {
      {"*.txt", {"F:a.txt"}},
      {"*.???", {"F:a.txt", "F:e.tax"}},
      {"*.tx*", {"F:a.txt"}},  // b.tx and c.txtx match the pattern but lack the extension
      {"*.t*x", {"F:e.tax"}},  // c.txtx likewise
      {"*.tx", {"F:b.tx"}},    // two characters: no extra rule
      {"[bcd]*", {"F:b.tx", "F:c.txtx", "F:d"}},
      {"*", {"F:a.txt", "F:b.tx", "F:c.txtx", "F:d", "F:e.tax"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    Recorder recorder(root);
    oqcPathScan scan;
    scan.Scan(dir.path(), c.filter, recorder, true);
    std::sort(recorder.reports.begin(), recorder.reports.end());
    EXPECT_EQ(c.files, recorder.reports);
  }
}

TEST(PathScan, StopEndsTheWholeScan) {
  Tree tree;
  for (const char* stopAt : {"a", "f1.txt", "a/f2.txt"}) {
    SCOPED_TRACE(stopAt);
    Recorder recorder(tree.root, stopAt);
    oqcPathScan scan;
    scan.Scan(tree.dir.path(), recorder, true);
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_EQ(std::string(stopAt), recorder.reports.back().substr(2));
  }
}

TEST(PathScan, LinkCyclesAndSharedFoldersAreEnteredOnce) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "a/file", "");
  ASSERT_EQ(0, symlink(dir.path().c_str(), (dir / "a/up").c_str()));     // back to the root
  ASSERT_EQ(0, symlink((dir / "a").c_str(), (dir / "again").c_str()));   // a second way into a
  const std::string root = Resolved(dir.path()) + "/";
  Recorder recorder(root);
  oqcPathScan scan;
  scan.Scan(dir.path(), recorder, true);
  std::vector<std::string> sorted = recorder.reports;
  std::sort(sorted.begin(), sorted.end());
  // Folders are reported wherever they are met, but each is entered only once.
  const std::vector<std::string> firstWay = {"D:a", "D:a/up", "D:again", "F:a/file"};
  const std::vector<std::string> secondWay = {"D:a", "D:again", "D:again/up", "F:again/file"};
  EXPECT_TRUE(sorted == firstWay || sorted == secondWay) << testing::PrintToString(recorder.reports);
}

TEST(PathScan, ReadyMadeCallbacks) {
  Tree tree;
  oqcStringList list;
  list.Add("keep");
  oqcPathScanCallback filesOnly(false, false, list);
  oqcPathScan scan;
  scan.Scan(tree.dir.path(), "*.txt", filesOnly, true);
  std::vector<std::string> entries = Entries(list);
  std::sort(entries.begin() + 1, entries.end());
  EXPECT_EQ((std::vector<std::string>{"keep", tree.root + "a/b/f3.txt", tree.root + "a/f2.txt",
                                      tree.root + "c/f4.txt", tree.root + "f1.txt"}),
            entries);

  oqcStringList first;
  oqcPathScanCallback stopAtFirst(true, true, first);
  scan.Scan(tree.dir.path(), "*.log", stopAtFirst, true);
  EXPECT_EQ((std::vector<std::string>{tree.root + "x.log"}), Entries(first));

  oqcIsPathEmptyCallback empty;
  EXPECT_TRUE(empty.IsEmpty());
  scan.Scan(tree.dir.path(), "*.none", empty, false);
  EXPECT_FALSE(empty.IsEmpty());  // the subfolders count
}

TEST(DirUtilScan, GetFileListAndIsEmpty) {
  Tree tree;
  oqcStringList flat;
  oqcDirUtil::GetFileList(flat, tree.dir.path(), "*.txt", false, false);
  EXPECT_EQ((std::vector<std::string>{tree.root + "f1.txt"}), Entries(flat));

  oqcStringList deep;
  deep.Add("keep");
  oqcDirUtil::GetFileList(deep, tree.dir.path(), "*.txt", true, true);
  std::vector<std::string> entries = Entries(deep);
  ASSERT_EQ(8u, entries.size());
  EXPECT_EQ("keep", entries[0]);
  // Level by level: the root's file and folders before anything deeper.
  EXPECT_LT(IndexOf(entries, tree.root + "c"), IndexOf(entries, tree.root + "a/f2.txt"));
  EXPECT_LT(IndexOf(entries, tree.root + "c/f4.txt"), IndexOf(entries, tree.root + "a/b/f3.txt"));
  EXPECT_LT(IndexOf(entries, tree.root + "f1.txt"), IndexOf(entries, tree.root + "a/b"));

  tvgtest::TempDir dir;
  EXPECT_TRUE(oqcDirUtil::IsEmpty(dir.path(), true));
  tvgtest::WriteFile(dir / "sub/.keep", "");
  ASSERT_EQ(0, unlink((dir / "sub/.keep").c_str()));
  EXPECT_FALSE(oqcDirUtil::IsEmpty(dir.path(), false));  // an empty subfolder is something
  EXPECT_TRUE(oqcDirUtil::IsEmpty(dir / "sub", true));
  tvgtest::WriteFile(dir / "sub/.hidden", "");
  EXPECT_FALSE(oqcDirUtil::IsEmpty(dir / "sub", false));
}

}  // namespace

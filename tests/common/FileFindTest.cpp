#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <vector>
#include <set>

#include "oq/cmn/oqcFileFind.h"
#include "support/TestSupport.h"

using oq::cmn::oqcFileFind;

namespace {

std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

// Every name a search yields from FindFirst on.
std::set<std::string> Names(oqcFileFind& find, const std::string& path) {
  std::set<std::string> names;
  for (bool found = find.FindFirst(path); found; found = find.FindNext()) names.insert(find.GetFileName());
  return names;
}

TEST(FileFind, EnumeratesEveryEntryWithDotsAndResolvedPaths) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "a.txt", "1234");
  tvgtest::WriteFile(dir / "sub/inner", "");
  ASSERT_EQ(0, symlink((dir / "sub").c_str(), (dir / "via").c_str()));
  const std::string root = Resolved(dir.path()) + "/";

  oqcFileFind find;
  ASSERT_TRUE(find.FindFirst(dir.path() + "/./"));
  EXPECT_EQ(root, find.GetRootDir());
  std::map<std::string, std::string> kinds;
  do {
    EXPECT_EQ(root + find.GetFileName(), find.GetPathName());
    std::string kind = find.IsDots() ? "dots" : find.IsDirectory() ? "dir" : find.IsNormal() ? "file" : "other";
    kinds[find.GetFileName()] = kind;
    if (find.GetFileName() == "a.txt") {
      EXPECT_EQ(4, find.GetSize());
    }
  } while (find.FindNext());
  const std::map<std::string, std::string> expected = {
      {".", "dots"}, {"..", "dots"}, {"a.txt", "file"}, {"sub", "dir"}, {"via", "dir"}};  // links followed
  EXPECT_EQ(expected, kinds);

  // The search closed itself at the end.
  EXPECT_EQ("", find.GetFileName());
  EXPECT_EQ("", find.GetPathName());
  EXPECT_EQ("", find.GetRootDir());
  EXPECT_EQ(0, find.GetSize());
  EXPECT_FALSE(find.FindNext());
}

TEST(FileFind, FilterFromPatternOrSetFilter) {
  tvgtest::TempDir dir;
  for (const char* name : {"a.txt", "b.TXT", "c.log", "noext"}) tvgtest::WriteFile(dir / name, "");

  oqcFileFind find;
  EXPECT_EQ((std::set<std::string>{"a.txt"}), Names(find, dir / "*.txt"));  // fnmatch is case-sensitive
  // "*.*" means everything, dots and names without '.' included.
  EXPECT_EQ((std::set<std::string>{".", "..", "a.txt", "b.TXT", "c.log", "noext"}), Names(find, dir / "*.*"));

  find.SetFilter("*.log");
  EXPECT_EQ((std::set<std::string>{"c.log"}), Names(find, dir.path()));
  // Any Close, also the one at the end of a search, brings back "*".
  EXPECT_EQ(6u, Names(find, dir.path()).size());

  find.SetFilter("*.TXT");
  ASSERT_TRUE(find.FindFirst(dir.path()));
  find.Close();
  EXPECT_EQ(6u, Names(find, dir.path()).size());

  find.SetFilter("*.*");  // any case of "*.*" stands for "*"
  EXPECT_EQ(6u, Names(find, dir.path()).size());
  find.SetFilter("*.*");
  EXPECT_EQ(6u, Names(find, dir / "*.*").size());
  EXPECT_FALSE(find.FindFirst(dir / "*.none"));
}

TEST(FileFind, FailuresLeaveAClosedSearch) {
  tvgtest::TempDir dir;
  oqcFileFind find;
  EXPECT_FALSE(find.FindFirst(""));
  EXPECT_FALSE(find.FindFirst(dir / "missing"));
  EXPECT_FALSE(find.FindFirst(dir / "missing/*.txt"));
  EXPECT_FALSE(find.FindFirst("no-folder-part"));
  EXPECT_EQ("", find.GetRootDir());

  ASSERT_TRUE(find.FindFirst(dir.path()));
  find.Close();
  EXPECT_FALSE(find.IsDirectory());  // status cleared
  EXPECT_FALSE(find.IsDots());
  EXPECT_FALSE(find.FindNext());
}

// Names of a folder in the system's order.
std::vector<std::string> SystemOrder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* stream = opendir(path.c_str())) {
    while (dirent* entry = readdir(stream)) names.push_back(entry->d_name);
    closedir(stream);
  }
  return names;
}

TEST(FileFind, EntriesWhoseStatusFailsEndFindFirstButAreSkippedByFindNext) {
  tvgtest::TempDir dir;
  ASSERT_EQ(0, symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()));
  tvgtest::WriteFile(dir / "real", "");
  const std::vector<std::string> order = SystemOrder(dir.path());
  const auto position = [&order](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  const bool danglingFirst = position("dangling") < position("real");

  oqcFileFind find;
  find.SetFilter("real");
  // FindFirst reads the status of every entry it passes on the way to the match.
  EXPECT_EQ(!danglingFirst, find.FindFirst(dir.path()));

  // Once started on an entry before the link, the search steps over it.
  ASSERT_NE("dangling", order.front());
  std::set<std::string> names;
  ASSERT_TRUE(find.FindFirst(dir.path()));
  do names.insert(find.GetFileName()); while (find.FindNext());
  EXPECT_EQ((std::set<std::string>{".", "..", "real"}), names);
}

TEST(FileFind, KindPredicates) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "ro", "");
  ASSERT_EQ(0, chmod((dir / "ro").c_str(), 0444));
  tvgtest::WriteFile(dir / "rw", "");
  ASSERT_EQ(0, chmod((dir / "rw").c_str(), 0644));
  tvgtest::WriteFile(dir / "ro-exec", "");
  ASSERT_EQ(0, chmod((dir / "ro-exec").c_str(), 0555));
  for (const char* name : {".hidden", "..double", ".", ".."}) {
    if (std::string(name).size() > 2) tvgtest::WriteFile(dir / name, "");
  }

  const struct {
    const char* name;
    bool readOnly;
    bool hidden;
    bool dots;
  } cases[] = {
      {"ro", true, false, false},       {"rw", false, false, false},      {"ro-exec", false, false, false},
      {".hidden", false, true, false},  {"..double", false, false, false}, {".", false, false, true},
      {"..", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oqcFileFind find;
    find.SetFilter(c.name);
    ASSERT_TRUE(find.FindFirst(dir.path()));
    EXPECT_EQ(c.name, find.GetFileName());
    EXPECT_EQ(c.readOnly, find.IsReadOnly());
    EXPECT_EQ(c.hidden, find.IsHidden());
    EXPECT_EQ(c.dots, find.IsDots());
    EXPECT_FALSE(find.IsSystem());
    EXPECT_FALSE(find.IsReParsePoint());
    EXPECT_FALSE(find.IsDevice());
    EXPECT_EQ("", find.GetAlternateFileName());
  }

  oqcFileFind devices;
  devices.SetFilter("null");
  ASSERT_TRUE(devices.FindFirst("/dev"));
  EXPECT_FALSE(devices.IsNormal());  // a character device
  EXPECT_FALSE(devices.IsDevice());  // only block devices count
}

}  // namespace

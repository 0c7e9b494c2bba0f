// The Linux implementations of the platform facilities, against the real system.
#include <gtest/gtest.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>
#include <utmpx.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <tuple>

#include "platform/oqcConsoleUser.h"
#include "platform/oqcProcessImage.h"
#include "support/TestSupport.h"

using oq::cmn::platform::oqcConsoleUser;
using oq::cmn::platform::oqcFacility;
using oq::cmn::platform::oqcProcessImage;
using oq::cmn::platform::oqcScopedFacility;

namespace {

// The file mapped at an address according to /proc/self/maps.
std::string MappedFile(const void* address) {
  std::istringstream maps(tvgtest::ReadFile("/proc/self/maps"));
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream fields(line);
    fields >> std::hex >> start >> dash >> end;
    if (value < start || value >= end) continue;
    std::size_t slash = line.find('/');
    return slash == std::string::npos ? "" : line.substr(slash);
  }
  return "";
}

std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

TEST(PlatformProcessImage, NamesTheImageHoldingAnAddress) {
  oqcProcessImage* image = oqcProcessImage::Default();
  // getpid lives in the C library, not in the test program.
  const void* inLibrary = reinterpret_cast<const void*>(&getpid);
  const std::string library = image->GetImagePath(inLibrary);
  ASSERT_FALSE(library.empty());
  EXPECT_EQ(Resolved(MappedFile(inLibrary)), Resolved(library));
  EXPECT_NE(Resolved(image->GetExecutablePath()), Resolved(library));

  const void* inProgram = reinterpret_cast<const void*>(&MappedFile);
  EXPECT_EQ(Resolved(image->GetExecutablePath()), Resolved(image->GetImagePath(inProgram)));
  EXPECT_EQ("", image->GetImagePath(nullptr));
}

TEST(PlatformConsoleUser, HomeFoldersComeFromThePasswordDatabase) {
  oqcConsoleUser* console = oqcConsoleUser::Default();
  const passwd* me = getpwuid(getuid());
  ASSERT_NE(nullptr, me);
  std::string home = "untouched";
  ASSERT_TRUE(console->GetHomeFolder(me->pw_name, home));
  EXPECT_EQ(me->pw_dir, home);

  home = "untouched";
  EXPECT_FALSE(console->GetHomeFolder("tvg-no-such-account", home));
  EXPECT_FALSE(console->GetHomeFolder("", home));
  EXPECT_EQ("untouched", home);
}

// Points the C library's login records at a file of our own for the life of the object.
class UtmpFixture {
 public:
  explicit UtmpFixture(const std::string& path) : path_(path) {
    tvgtest::WriteFile(path_, "");
    utmpxname(path_.c_str());
  }
  ~UtmpFixture() {
    endutxent();
    utmpxname(_PATH_UTMPX);
  }
  void Add(short type, const char* line, const char* user) {
    utmpx record{};
    record.ut_type = type;
    record.ut_pid = static_cast<pid_t>(1000 + count_++);
    strncpy(record.ut_line, line, sizeof(record.ut_line));
    strncpy(record.ut_id, line + (strlen(line) > 4 ? strlen(line) - 4 : 0), sizeof(record.ut_id));
    strncpy(record.ut_user, user, sizeof(record.ut_user));
    setutxent();
    ASSERT_NE(nullptr, pututxline(&record));
  }

 private:
  std::string path_;
  int count_ = 0;
};

TEST(PlatformConsoleUser, FallsBackToTheConsoleLoginInUtmp) {
  if (tvgtest::Exists("/run/systemd/seats/seat0")) GTEST_SKIP() << "logind answers for seat0 on this machine";
  tvgtest::TempDir dir;
  oqcConsoleUser* console = oqcConsoleUser::Default();
  const struct {
    const char* what;
    std::vector<std::tuple<short, const char*, const char*>> records;
    const char* expected;  // nullptr: nobody at the console
  } cases[] = {
      {"no records", {}, nullptr},
      {"remote and ended sessions only",
       {{USER_PROCESS, "pts/0", "remote"}, {DEAD_PROCESS, "tty1", "gone"}, {LOGIN_PROCESS, "tty2", "LOGIN"}},
       nullptr},
      {"virtual console", {{USER_PROCESS, "pts/3", "remote"}, {USER_PROCESS, "tty2", "alice"}}, "alice"},
      {"local display", {{USER_PROCESS, ":0", "bob"}}, "bob"},
      {"console line", {{USER_PROCESS, "console", "carol"}}, "carol"},
      {"not a terminal number", {{USER_PROCESS, "ttyS0", "serial"}, {USER_PROCESS, "ttyx", "odd"}}, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UtmpFixture utmp(dir / ("utmp" + std::to_string(n++)));
    for (const auto& [type, line, user] : c.records) utmp.Add(type, line, user);
    std::string name = "untouched";
    const bool found = console->GetUserName(name);
    EXPECT_EQ(c.expected != nullptr, found);
    EXPECT_EQ(c.expected != nullptr ? c.expected : "untouched", name);
  }
}

TEST(PlatformFacility, InstalledInstancesNestAndRestore) {
  class Named : public oqcConsoleUser {
   public:
    explicit Named(std::string name) : name_(std::move(name)) {}
    bool GetUserName(std::string& name) override {
      name = name_;
      return true;
    }
    bool GetHomeFolder(const std::string&, std::string&) override { return false; }

   private:
    std::string name_;
  };
  Named outer("outer");
  Named inner("inner");
  std::string name;
  EXPECT_EQ(oqcConsoleUser::Default(), oqcFacility<oqcConsoleUser>::Get());
  {
    oqcScopedFacility<oqcConsoleUser> first(&outer);
    {
      oqcScopedFacility<oqcConsoleUser> second(&inner);
      oqcFacility<oqcConsoleUser>::Get()->GetUserName(name);
      EXPECT_EQ("inner", name);
    }
    oqcFacility<oqcConsoleUser>::Get()->GetUserName(name);
    EXPECT_EQ("outer", name);
  }
  EXPECT_EQ(oqcConsoleUser::Default(), oqcFacility<oqcConsoleUser>::Get());
}

}  // namespace

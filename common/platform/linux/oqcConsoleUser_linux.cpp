// The console user on Linux: the active session on seat0 as systemd-logind reports it,
// else the user logged in on a local console in utmp. Home folders come from the
// password database.
#include <pwd.h>
#include <systemd/sd-login.h>
#include <unistd.h>
#include <utmpx.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/oqcConsoleUser.h"

namespace oq {
namespace cmn {
namespace platform {
namespace {

// getpwnam_r/getpwuid_r into a buffer sized for the entry.
template <class Lookup>
bool LookUpAccount(Lookup lookup, oqString* name, oqString* home) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 4096;
  for (; size <= 1024 * 1024; size *= 2) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    int error = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) continue;
    if (error != 0 || found == nullptr) return false;
    if (name != nullptr) *name = found->pw_name != nullptr ? found->pw_name : "";
    if (home != nullptr) *home = found->pw_dir != nullptr ? found->pw_dir : "";
    return true;
  }
  return false;
}

bool UserOfSeat0(oqString& name) {
  char* session = nullptr;
  uid_t uid = 0;
  int result = sd_seat_get_active("seat0", &session, &uid);
  std::free(session);
  if (result < 0) return false;
  return LookUpAccount([uid](passwd* e, char* b, std::size_t n, passwd** r) { return getpwuid_r(uid, e, b, n, r); },
                       &name, nullptr);
}

// A line of a local console: "console", a virtual terminal "ttyN" or a local display ":N".
bool IsConsoleLine(const char* line, std::size_t size) {
  oqString text(line, strnlen(line, size));
  if (text == "console") return true;
  auto digitsFrom = [&text](std::size_t start) {
    if (text.size() <= start) return false;
    for (std::size_t i = start; i < text.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
  };
  if (text.compare(0, 3, "tty") == 0) return digitsFrom(3);
  if (text.compare(0, 1, ":") == 0) return digitsFrom(1);
  return false;
}

bool UserOfConsoleInUtmp(oqString& name) {
  bool found = false;
  setutxent();
  while (utmpx* record = getutxent()) {
    if (record->ut_type != USER_PROCESS || record->ut_user[0] == '\0') continue;
    if (!IsConsoleLine(record->ut_line, sizeof(record->ut_line))) continue;
    name.assign(record->ut_user, strnlen(record->ut_user, sizeof(record->ut_user)));
    found = true;
    break;
  }
  endutxent();
  return found;
}

class LinuxConsoleUser : public oqcConsoleUser {
 public:
  bool GetUserName(oqString& name) override {
    oqString found;
    if (!UserOfSeat0(found) && !UserOfConsoleInUtmp(found)) return false;
    name = found;
    return true;
  }

  bool GetHomeFolder(const oqString& name, oqString& home) override {
    if (name.empty()) return false;
    oqString found;
    bool known = LookUpAccount(
        [&name](passwd* e, char* b, std::size_t n, passwd** r) { return getpwnam_r(name.c_str(), e, b, n, r); },
        nullptr, &found);
    if (!known || found.empty()) return false;
    home = found;
    return true;
  }
};

}  // namespace

oqcConsoleUser* oqcConsoleUser::Default() {
  static LinuxConsoleUser instance;
  return &instance;
}

}  // namespace platform
}  // namespace cmn
}  // namespace oq

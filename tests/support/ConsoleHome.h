// "$loghome$" in tests: the console user comes from a private mount namespace's own utmp (a tmpfs on
// /run hides the machine's seats and sessions) and password file, so the machine gains no user. Its
// attacks run as that user through setpriv or a forked child that took its credentials.
#pragma once

#include <functional>
#include <string>

#include "support/TestSupport.h"

namespace tvgtest {

// The console user of these tests (a uid no machine account uses) and its login name.
constexpr unsigned kConsoleUid = 64123;
extern const char kConsoleName[];

// Runs the calling test again inside a namespace where, withUser, kConsoleName is at the console with
// the home folder <dir>/home; true when this is that run (the folder in ConsoleTestFolder()). `skipped`
// tells why the outer run did nothing: no namespace could be made (its reason in `why`).
bool InsideConsoleNamespace(TempDir& dir, bool withUser, bool& skipped, std::string& why);
// Inside: the folder the outer run passed.
std::string ConsoleTestFolder();

// A shell command line run as an unprivileged user (setpriv, no supplementary groups).
std::string AsUser(unsigned uid, const std::string& command);

// A child process that took uid's credentials (no supplementary groups) and runs `work` once; it
// ends by itself when work returns. Join waits for it: its exit status (work's result), or -1.
class UserChild {
 public:
  UserChild(unsigned uid, const std::function<int()>& work);
  ~UserChild();
  int Join();

 private:
  int pid_ = -1;
};

}  // namespace tvgtest

// Work under the console user's home folder, done with that user's rights. A child process takes
// the user's uid, gid and supplementary groups and does the work; the kernel then applies the
// user's permissions, so a link, a folder or a file the user placed there reaches nothing the user
// could not reach anyway. The agent itself never opens a path below that home folder.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

#include "oq/cmn/oqTypes.h"

// Whom the work below a home folder runs as.
struct oqsUserCredentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// Whether the normalised absolute path lies below the console user's home folder. When it does and
// that user is not the agent's own, `switchTo` is true and `user` holds the home folder owner's
// credentials (its groups from the password and group databases when it has an entry there; none
// otherwise); when the agent has no privilege to switch (not root), `switchTo` stays false.
bool oqfIsInConsoleHome(const oq::cmn::oqString& normalisedPath, oqsUserCredentials& user, bool& switchTo);

// Runs work in a forked child with the user's credentials and returns its result. The child does
// no more than work asks (system calls and plain memory; no lock another thread could hold) and
// ends with _exit. False when the child could not be made, could not take the credentials, failed,
// or did not end within a bound (it is then killed).
bool oqfRunAsUser(const oqsUserCredentials& user, const std::function<bool()>& work);

// Runs open in such a child and hands the descriptor it returns to this process; -1 when the
// child returned -1 or failed as above. The descriptor is the caller's to close.
int oqfOpenAsUser(const oqsUserCredentials& user, const std::function<int()>& open);

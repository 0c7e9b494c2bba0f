// Tests that need the agent's default product folder run with a private "/Applications": this test
// binary runs again, one test only, inside scripts/private-applications.sh, so that the machine's own
// "/Applications" is never created, changed or removed and parallel runs never meet.
#pragma once

#include <string>

#include "support/PrivateMounts.h"

namespace tvgtest {

// Whether "/Applications" is the private tmpfs of that script in this process.
bool InPrivateApplications();

// Runs the test named filter ("Suite.Name") of this binary with a private "/Applications". skipped
// when the namespace cannot be made (not root, no mount namespaces); status 0 only when the test ran
// and passed.
ChildRun RunWithPrivateApplications(const std::string& filter);

}  // namespace tvgtest

// Re-running one test of this binary in a private mount namespace, where it may see mounts (a bind-mounted
// trust bundle, a small tmpfs) that never become visible to the rest of the machine.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tvgtest {

struct ChildRun {
  int status = -1;       // exit status of the child test run
  bool skipped = false;  // the namespace or a mount could not be set up; `output` says why
  std::string output;    // the child's standard output and error
};

// Runs this test binary again with --gtest_filter=filter and the extra environment, in a private mount
// namespace prepared by `mounts` (called in the child; it returns the name of the step that failed, or
// nullptr when all mounts are in place).
ChildRun RunInPrivateMountNamespace(const std::string& filter,
                                    const std::vector<std::pair<std::string, std::string>>& environment,
                                    const std::function<const char*()>& mounts);

// RunInPrivateMountNamespace with a tmpfs of sizeKiB mounted at mountPoint (which must exist) and the
// environment variable name=mountPoint: a small file system the test can fill.
ChildRun RunWithPrivateTmpfs(const std::string& mountPoint, unsigned sizeKiB, const std::string& filter,
                             const std::string& name);

// "Suite.Name" of the running test.
std::string CurrentTestName();

}  // namespace tvgtest

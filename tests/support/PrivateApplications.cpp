/*
 * Re-runs one test through a script and lets a process check whether it has the private
 * /Applications mount. The parent calls RunWithPrivateApplications; InPrivateApplications answers
 * from the environment and mount table of the process calling it.
 */
#include "support/PrivateApplications.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/TestSupport.h"

namespace tvgtest {

bool InPrivateApplications() {
  const char* flag = std::getenv("TVG_PRIVATE_APPLICATIONS");
  if (flag == nullptr || std::string(flag) != "1") return false;
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    // "ID PARENT MAJ:MIN ROOT MOUNT_POINT OPTIONS ... - FSTYPE SOURCE ..."
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    // The environment flag alone is not enough. Optional fields vary in number before the dash, so
    // the type and source are searched for as text.
    if (point == "/Applications" && line.find(" - tmpfs tvg-applications ") != std::string::npos) return true;
  }
  return false;
}

ChildRun RunWithPrivateApplications(const std::string& filter) {
  ChildRun run;
  char self[4096];
  // readlink adds no terminator, so one byte is kept for it.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) {
    run.skipped = true;
    run.output = "cannot find this test binary";
    return run;
  }
  self[length] = '\0';
  // The child runs exactly the one test, whatever sharding, repeating or report file the parent was given.
  const CommandResult result = RunCommand(
      "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_REPEAT -u GTEST_OUTPUT -u GTEST_FILTER "
      "-u GTEST_SHARD_STATUS_FILE bash " + ShellQuote(TestSourceDir() + "/../scripts/private-applications.sh") + " " +
          ShellQuote(self) + " " + ShellQuote("--gtest_filter=" + filter),
      true);
  run.output = result.output;
  run.skipped = result.status == 125;
  // A filter that matches nothing, or a test that skips itself, can exit with 0; lacking "1 test."
  // it becomes status 1.
  const bool ran = result.output.find("[  PASSED  ] 1 test.") != std::string::npos;
  run.status = result.status == 0 && !ran ? 1 : result.status;
  return run;
}

}  // namespace tvgtest

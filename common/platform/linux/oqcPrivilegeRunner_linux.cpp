// Administrator privileges on Linux: pkexec runs /bin/sh -c with the command line after the
// desktop's authentication agent has asked the user; its exit status is the result.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/oqcPrivilegeRunner.h"

namespace oq {
namespace cmn {
namespace platform {
namespace {

class LinuxPrivilegeRunner : public oqcPrivilegeRunner {
 public:
  oqInt32 Run(const oqString& commandLine) override {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
      // No shell stands between us and pkexec: the command line reaches /bin/sh as one argument.
      execl("/usr/bin/pkexec", "pkexec", "/bin/sh", "-c", commandLine.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
  }
};

}  // namespace

oqcPrivilegeRunner* oqcPrivilegeRunner::Default() {
  static LinuxPrivilegeRunner instance;
  return &instance;
}

}  // namespace platform
}  // namespace cmn
}  // namespace oq

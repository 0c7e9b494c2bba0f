#include "support/PrivateMounts.h"

#include <fcntl.h>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/ChildProcess.h"

namespace tvgtest {

ChildRun RunInPrivateMountNamespace(const std::string& filter,
                                    const std::vector<std::pair<std::string, std::string>>& environment,
                                    const std::function<const char*()>& mounts) {
  ChildRun run;
  const std::string filterArgument = "--gtest_filter=" + filter;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    run.output = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  SpawnOptions options;
  options.standardOutput = pipeFds[1];
  // The child runs exactly the one test, whatever sharding, repeating or report file the parent was given.
  options.unset = {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_REPEAT", "GTEST_OUTPUT", "GTEST_FILTER",
                   "GTEST_SHARD_STATUS_FILE"};
  options.environment = environment;
  // A private copy of the mount table: what `mounts` adds is gone when this process ends and is
  // never visible to anyone else.
  options.setUp = [&mounts]() -> const char* {
    if (unshare(CLONE_NEWNS) != 0) return "unshare(CLONE_NEWNS)";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mount --make-rprivate /";
    return mounts();
  };
  const pid_t pid = Spawn("/proc/self/exe", {"/proc/self/exe", "--gtest_filter=" + filter}, options);
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    run.output = std::string("fork: ") + std::strerror(errno);
    return run;
  }
  run.output = ReadToEnd(pipeFds[0]);
  const int status = WaitForChild(pid);
  if (status != -1 && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
    run.skipped = run.status == 125;
  }
  return run;
}

ChildRun RunWithPrivateTmpfs(const std::string& mountPoint, unsigned sizeKiB, const std::string& filter,
                             const std::string& name) {
  const std::string options = "size=" + std::to_string(sizeKiB) + "k";
  return RunInPrivateMountNamespace(filter, {{name, mountPoint}}, [&]() -> const char* {
    return mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) == 0 ? nullptr : "mount tmpfs";
  });
}

std::string CurrentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace tvgtest

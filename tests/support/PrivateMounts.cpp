#include "support/PrivateMounts.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tvgtest {

ChildRun RunInPrivateMountNamespace(const std::string& filter,
                                    const std::vector<std::pair<std::string, std::string>>& environment,
                                    const std::function<const char*()>& mounts) {
  ChildRun run;
  const std::string filterArgument = "--gtest_filter=" + filter;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    run.output = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    run.output = std::string("fork: ") + std::strerror(errno);
    return run;
  }
  if (pid == 0) {
    close(pipeFds[0]);
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[1]);
    auto fail = [](const char* step) {
      const std::string message = std::string(step) + ": " + std::strerror(errno) + "\n";
      const ssize_t ignored = write(2, message.data(), message.size());
      (void)ignored;
      _exit(125);
    };
    // A private copy of the mount table: what `mounts` adds is gone when this process ends and is
    // never visible to anyone else.
    if (unshare(CLONE_NEWNS) != 0) fail("unshare(CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount --make-rprivate /");
    if (const char* failed = mounts()) fail(failed);
    // The child runs exactly the one test, whatever sharding, repeating or report file the parent was given.
    for (const char* name : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_REPEAT", "GTEST_OUTPUT",
                             "GTEST_FILTER", "GTEST_SHARD_STATUS_FILE"}) {
      unsetenv(name);
    }
    for (const auto& variable : environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
    execl("/proc/self/exe", "/proc/self/exe", filterArgument.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) run.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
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

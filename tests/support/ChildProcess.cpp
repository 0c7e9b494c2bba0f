/*
 * Forks and execs a program, applying redirections, set-up step and environment changes in the
 * child in that order, then lets the parent collect output and status. With a pipe, the parent
 * closes its own write end and reads before it waits: otherwise the read never ends, or a full
 * pipe blocks the child.
 */
#include "support/ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tvgtest {

pid_t Spawn(const std::string& program, const std::vector<std::string>& argv, const SpawnOptions& options) {
  // Everything exec needs is built before fork: the child only calls what is safe there.
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;

  if (options.standardInput >= 0) dup2(options.standardInput, 0);
  if (options.standardOutput >= 0) {
    dup2(options.standardOutput, 1);
    dup2(options.standardOutput, 2);
  }
  if (options.setUp) {
    if (const char* failed = options.setUp()) {
      const std::string message = std::string(failed) + ": " + std::strerror(errno) + "\n";
      const ssize_t ignored = write(2, message.data(), message.size());
      (void)ignored;
      _exit(125);
    }
  }
  // Removal comes first, so a name in both lists ends up with its value from environment.
  for (const std::string& name : options.unset) unsetenv(name.c_str());
  for (const auto& variable : options.environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
  execv(program.c_str(), arguments.data());
  // _exit, not exit: the parent's atexit handlers and copied stdio buffers must not run or flush
  // here.
  _exit(127);
}

int WaitForChild(pid_t pid) {
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == pid ? status : -1;
}

std::string ReadToEnd(int fd) {
  std::string content;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

}  // namespace tvgtest

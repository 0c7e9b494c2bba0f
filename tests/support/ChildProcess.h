// Child processes for tests: one fork/exec path with the few things a test child needs set up.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tvgtest {

struct SpawnOptions {
  std::vector<std::string> unset;                                  // variables removed in the child
  std::vector<std::pair<std::string, std::string>> environment;  // variables set in the child
  int standardInput = -1;   // made the child's standard input when >= 0
  int standardOutput = -1;  // made the child's standard output and error when >= 0
  // Run in the child before exec, after the redirections; a non-null result names the step that
  // failed, and the child then writes "<step>: <errno text>" to its standard error and exits with 125.
  std::function<const char*()> setUp;
};

// Starts program with argv (argv[0] included) as a child of this process; its pid, or -1 when fork
// fails. The child ends with 127 when exec fails. Descriptors given in options are the caller's to close.
pid_t Spawn(const std::string& program, const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits for a child: its wait status (test it with WIFEXITED and friends), or -1 when pid is not a
// child of ours.
int WaitForChild(pid_t pid);

// Reads a descriptor to its end (EINTR retried), then closes it.
std::string ReadToEnd(int fd);

}  // namespace tvgtest

/*
 * Runs the tvgsign program as a child process and collects what it prints. RunTvgsign checks that
 * the program is executable, forks, and reads the child's standard output through a pipe to its
 * end before it waits for the exit status. Callers pass paths through NotAnOption first.
 */
#include "tvgpubTvgsign.h"

#include <sys/wait.h>
#include <unistd.h>

#include "tvgpubCommon.h"
#include "tvgpubMessages.h"

namespace tvgpub {

std::string NotAnOption(const std::string& path) { return !path.empty() && path[0] == '-' ? "./" + path : path; }

int RunTvgsign(const std::vector<std::string>& arguments, std::string& output) {
  const std::string program = ProgramFolder() + "tvgsign";
  if (access(program.c_str(), X_OK) != 0) {
    Fail(program + ": tvgsign not found beside tvgpub");
    return -1;
  }
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return -1;
  }
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; the caller then sees status 127.
    _exit(127);
  }
  // The parent must drop its write end, or read would never report end of file.
  close(pipeEnds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeEnds[0], buffer, sizeof(buffer))) > 0) output.append(buffer, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tvgpub

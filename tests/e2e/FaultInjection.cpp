#include "FaultInjection.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include <map>
#include <sstream>

#include "support/TestSupport.h"

namespace tvge2e {

namespace {

std::string PathOptions(const std::vector<std::string>& paths) {
  std::string options;
  for (const std::string& path : paths) options += " -P " + tvgtest::ShellQuote(path);
  return options;
}

// x86-64 numbers of the calls a fault may name.
int SyscallNumber(const std::string& name) {
  static const std::map<std::string, int> numbers = {
      {"write", 1},       {"pwrite64", 18},   {"writev", 20},  {"fsync", 74},     {"fdatasync", 75},
      {"rename", 82},     {"mkdir", 83},      {"link", 86},    {"unlink", 87},    {"openat", 257},
      {"mkdirat", 258},   {"unlinkat", 263},  {"renameat", 264}, {"linkat", 265}, {"renameat2", 316}};
  const auto found = numbers.find(name);
  return found == numbers.end() ? -1 : found->second;
}

std::set<int> SyscallNumbers(const std::string& set) {
  std::set<int> numbers;
  std::string name;
  for (char c : set + ",") {
    if (c != ',') {
      name += c;
      continue;
    }
    numbers.insert(SyscallNumber(name));
    name.clear();
  }
  return numbers;
}

// A /proc file's text; "" when it cannot be read (the task may be gone meanwhile).
std::string ProcText(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

std::string FirstLine(const std::string& path) {
  const std::string text = ProcText(path);
  return text.substr(0, text.find('\n'));
}

// The field's value in a /proc status file ("" when missing).
std::string StatusField(const std::string& status, const std::string& field) {
  const auto at = status.find("\n" + field + ":\t");
  if (at == std::string::npos) return "";
  const auto start = at + field.size() + 3;
  return status.substr(start, status.find('\n', start) - start);
}

// A task of a process traced by tracer that is held stopped at the entry of one of the calls: its
// process id and what /proc shows of the call; 0 when there is none.
pid_t HeldTask(pid_t tracer, const std::set<int>& calls, std::string& call) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return 0;
  pid_t found = 0;
  while (const dirent* process = readdir(processes)) {
    if (found != 0 || process->d_name[0] < '0' || process->d_name[0] > '9') continue;
    const std::string base = std::string("/proc/") + process->d_name + "/task";
    DIR* tasks = opendir(base.c_str());
    if (tasks == nullptr) continue;
    while (const dirent* task = readdir(tasks)) {
      if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
      const std::string dir = base + "/" + task->d_name;
      const std::string status = "\n" + ProcText(dir + "/status");
      if (StatusField(status, "TracerPid") != std::to_string(tracer) ||
          StatusField(status, "State").compare(0, 1, "t") != 0) {
        continue;
      }
      const std::string now = FirstLine(dir + "/syscall");
      if (calls.count(std::atoi(now.c_str())) == 0) continue;
      call = now;
      found = static_cast<pid_t>(std::atoi(StatusField(status, "Tgid").c_str()));
      break;
    }
    closedir(tasks);
  }
  closedir(processes);
  return found;
}

// Every process traced by tracer.
std::vector<pid_t> Tracees(pid_t tracer) {
  std::vector<pid_t> found;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return found;
  while (const dirent* process = readdir(processes)) {
    if (process->d_name[0] < '0' || process->d_name[0] > '9') continue;
    const std::string status = "\n" + ProcText(std::string("/proc/") + process->d_name + "/status");
    if (StatusField(status, "TracerPid") == std::to_string(tracer)) found.push_back(std::atoi(process->d_name));
  }
  closedir(processes);
  return found;
}

// LeakSanitizer cannot run under ptrace: a sanitizer build's agent is traced without leak checks (the
// untraced runs of the suite keep them).
const char kTracedEnv[] = "env ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 ";

// Every strace here follows the agent's own threads and forks up to their exec (-b execve): the calls
// counted and faulted are the agent's, not those of its sandboxed worker or of a script line's program.

// strace holds the agent at the entry of the chosen call (a long injected delay, cheap with the
// seccomp filter); once the agent is seen held there, it is killed with SIGKILL, so the call never
// runs. A task stopped only for strace's bookkeeping moves on within microseconds: a task counts as
// held when it shows the same call for a tenth of a second.
RunOutcome KillAtCall(const Product& product, const Fault& fault, const std::function<void()>& whileHeld) {
  tvgtest::TempDir dir;
  const std::string output = dir / "output";
  const std::string command = std::string("exec ") + kTracedEnv + "strace -f -b execve --seccomp-bpf -qq -o /dev/null -e trace=" + fault.syscall +
                              PathOptions(fault.paths) + " -e inject=" + fault.syscall +
                              ":delay_enter=100s:when=" + fault.when + " " + tvgtest::ShellQuote(product / "tvginst") +
                              " >" + tvgtest::ShellQuote(output) + " 2>&1";
  const pid_t tracer = fork();
  if (tracer == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::set<int> calls = SyscallNumbers(fault.syscall);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool killed = false;
  std::vector<pid_t> victims;
  int status = 0;
  std::string seen;
  auto seenSince = std::chrono::steady_clock::now();
  pid_t seenTask = 0;
  while (waitpid(tracer, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(tracer, SIGKILL);
      waitpid(tracer, &status, 0);
      break;
    }
    std::string call;
    const pid_t held = killed ? 0 : HeldTask(tracer, calls, call);
    if (held == 0 || held != seenTask || call != seen) {
      seenTask = held;
      seen = call;
      seenSince = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - seenSince > std::chrono::milliseconds(100)) {
      // The held call may be a helper's (a child of the agent): the agent and every process it
      // started die together, as after a crash of the machine. A task held in a trace stop dies
      // only once its tracer lets it go; without a tracer the kernel skips the held call of a task
      // that has a fatal signal pending.
      if (whileHeld) whileHeld();
      kill(held, SIGKILL);
      victims = Tracees(tracer);
      for (pid_t tracee : victims) kill(tracee, SIGKILL);
      kill(tracer, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The dead let go of their files (and of the run lock) before the next run starts.
  for (pid_t victim : victims) {
    for (int i = 0; i < 500; ++i) {
      const std::string state = StatusField("\n" + ProcText("/proc/" + std::to_string(victim) + "/status"), "State");
      if (state.empty() || state[0] == 'Z' || state[0] == 'X') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  RunOutcome outcome;
  outcome.status = killed ? 128 + 9 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  outcome.output = tvgtest::ReadFile(output);
  return outcome;
}

}  // namespace

bool HaveStrace() { return tvgtest::RunCommand("command -v strace >/dev/null").status == 0; }

RunOutcome RunUnderFault(const Product& product, const Fault& fault) {
  if (fault.action == "KILL") return KillAtCall(product, fault, {});
  // Only the traced calls stop the agent (seccomp filter), which keeps a run fast.
  const std::string command = std::string(kTracedEnv) + "timeout -s KILL 120 strace -f -b execve --seccomp-bpf -qq -o /dev/null -e trace=" +
                              fault.syscall + PathOptions(fault.paths) + " -e inject=" + fault.syscall +
                              ":error=" + fault.action + ":when=" + fault.when + " " +
                              tvgtest::ShellQuote(product / "tvginst");
  const auto run = tvgtest::RunCommand(command);
  return {run.status, run.output};
}

RunOutcome HoldAtCall(const Product& product, const Fault& fault, const std::function<void()>& whileHeld) {
  return KillAtCall(product, fault, whileHeld);
}

int CountCalls(const Product& product, const std::string& syscalls) {
  tvgtest::TempDir dir;
  const std::string log = dir / "calls.log";
  tvgtest::RunCommand(std::string(kTracedEnv) + "timeout -s KILL 120 strace -f -b execve --seccomp-bpf -qq -o " + tvgtest::ShellQuote(log) + " -e trace=" + syscalls +
                      " " + tvgtest::ShellQuote(product / "tvginst"));
  std::map<std::string, int> perProcess;
  std::istringstream lines(tvgtest::ReadFile(log));
  std::string line;
  while (std::getline(lines, line)) {
    // "<pid> name(...": a call split around another process's line shows again as "resumed".
    if (line.find("resumed>") != std::string::npos || line.find("+++") != std::string::npos ||
        line.find("---") != std::string::npos) {
      continue;
    }
    ++perProcess[line.substr(0, line.find(' '))];
  }
  int most = 0;
  for (const auto& entry : perProcess) most = std::max(most, entry.second);
  return most;
}

std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> found;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return found;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.find(".velm.") != std::string::npos || name == "tvginst.jnl" ||
        (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)) {
      found.push_back(name);
    }
  }
  closedir(listing);
  return found;
}

}  // namespace tvge2e

#include "FaultInjection.h"

#include <dirent.h>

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

}  // namespace

bool HaveStrace() { return tvgtest::RunCommand("command -v strace >/dev/null").status == 0; }

RunOutcome RunUnderFault(const Product& product, const Fault& fault) {
  // A killed call is skipped as well, so the kill lands before it takes effect.
  const std::string action =
      fault.action == "KILL" ? std::string("error=EIO:signal=KILL") : "error=" + fault.action;
  const std::string command = "timeout -s KILL 120 strace -f -qq -o /dev/null -e trace=" + fault.syscall +
                              PathOptions(fault.paths) + " -e inject=" + fault.syscall + ":" + action +
                              ":when=" + fault.when + " " + tvgtest::ShellQuote(product / "tvginst");
  const auto run = tvgtest::RunCommand(command);
  return {run.status, run.output};
}

int CountCalls(const Product& product, const std::string& syscalls) {
  tvgtest::TempDir dir;
  const std::string log = dir / "calls.log";
  tvgtest::RunCommand("timeout -s KILL 120 strace -f -qq -o " + tvgtest::ShellQuote(log) + " -e trace=" + syscalls +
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

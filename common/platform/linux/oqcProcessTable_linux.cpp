// The process table on Linux, read from /proc.
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/oqcProcessTable.h"

namespace oq {
namespace cmn {
namespace platform {
namespace {

constexpr size_t kPathBuffer = 4096;

bool ReadWhole(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

class LinuxProcessTable : public oqcProcessTable {
 public:
  bool ListProcesses(std::vector<oqInt32>& ids) override {
    ids.clear();
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return false;
    while (dirent* entry = readdir(dir)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0' && pid > 0 && pid <= INT32_MAX) ids.push_back(oqInt32(pid));
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    return true;
  }

  oqString GetExecutablePath(oqInt32 pid) override {
    if (pid <= 0) return oqString();
    char buffer[kPathBuffer];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer) return oqString();
    return oqString(buffer, size_t(length));
  }

  oqInt32 GetParentId(oqInt32 pid) override {
    if (pid <= 0) return -1;
    std::string stat;
    if (!ReadWhole("/proc/" + std::to_string(pid) + "/stat", stat)) return -1;
    // "pid (comm) state ppid ...": the command name may hold spaces and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    char state = 0;
    int parent = -1;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) return -1;
    return parent;
  }

  bool GetArguments(oqInt32 pid, std::vector<oqString>& arguments) override {
    arguments.clear();
    if (pid <= 0) return false;
    std::string cmdline;
    if (!ReadWhole("/proc/" + std::to_string(pid) + "/cmdline", cmdline)) return false;
    // NUL-terminated arguments one after the other.
    size_t start = 0;
    while (start < cmdline.size()) {
      size_t end = cmdline.find('\0', start);
      if (end == std::string::npos) end = cmdline.size();
      arguments.emplace_back(cmdline, start, end - start);
      start = end + 1;
    }
    return true;
  }
};

}  // namespace

oqcProcessTable* oqcProcessTable::Default() {
  static LinuxProcessTable instance;
  return &instance;
}

}  // namespace platform
}  // namespace cmn
}  // namespace oq

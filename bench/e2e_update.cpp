// The whole update beside what an administrator would script: the real tvginst in a product folder,
// fetching from a real nginx on loopback, against a shell pipeline doing the same job per file
// (sha256sum of the installed file, curl, sha256sum of the archive, 7z x, sha256sum of the unpacked
// file, cp to a temporary name, ln a backup, mv over). The two run in alternating rounds on a warm page
// cache; each round's ratio is taken pair by pair and the medians are printed.
//
// Workloads: 50 files of 1 MiB, one file of 256 MiB, the 50 files again when they are already current
// (the re-run), and the agent's start-up alone (a policy with no service). Peak memory is the largest
// single process of each side (the maximum resident set that /usr/bin/time reports, which covers the
// children each side waited for), and beside it the largest private memory (unique set size,
// Private_Clean + Private_Dirty of /proc/PID/smaps_rollup) any one process was seen with, sampled
// every 20 ms: what the process costs the machine beyond the libraries it shares.
//
//   build/bin/bench_e2e_update [rounds] [big-file MiB]      (defaults: 5 rounds, 256 MiB)
//
// Everything lives in a temporary folder under $TMPDIR (or /tmp); the big workload needs about five
// times its size there.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/BuildSettings.h"
#include "support/ChildProcess.h"
#include "support/NginxServer.h"
#include "support/OpenSslReference.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"

using tvgtest::ShellQuote;

namespace {

constexpr std::size_t kMiB = 1u << 20;

struct Sample {
  double seconds = 0;
  double peakMiB = 0;
  double ussMiB = 0;  // the largest private memory any one process of the run was seen with
  int status = -1;
};

std::string ProcFile(pid_t pid, const char* name) {
  return tvgtest::ReadFile("/proc/" + std::to_string(pid) + "/" + name);
}

// A process's unique set size: the memory only it holds (Private_Clean + Private_Dirty), in KiB.
long UniqueKiB(pid_t pid) {
  const std::string rollup = ProcFile(pid, "smaps_rollup");
  long kib = 0;
  for (const char* field : {"\nPrivate_Clean:", "\nPrivate_Dirty:"}) {
    const std::size_t at = rollup.find(field);
    if (at != std::string::npos) kib += std::atol(rollup.c_str() + at + std::strlen(field));
  }
  return kib;
}

// Every process below root (not root itself), from the parent links in /proc.
std::vector<pid_t> Descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> links;  // (process, parent)
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      const pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      const std::string stat = ProcFile(pid, "stat");
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      links.push_back({pid, std::atoi(stat.c_str() + close + 4)});  // ") S ppid"
    }
    ::closedir(proc);
  }
  std::vector<pid_t> found = {root};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& link : links) {
      if (link.second == found[i]) found.push_back(link.first);
    }
  }
  found.erase(found.begin());
  return found;
}

// Runs argv with its output thrown away; wall time, and the largest single process's peak memory as
// /usr/bin/time reports it. The measured command is started by /usr/bin/time rather than by this
// program: a process's peak resident size survives fork and exec, so a child of this (larger) program
// would report at least this program's size.
Sample Measure(const std::vector<std::string>& argv, const std::string& peakFile) {
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", peakFile};
  timed.insert(timed.end(), argv.begin(), argv.end());
  tvgtest::SpawnOptions options;
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  options.standardOutput = devNull;
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = tvgtest::Spawn(timed[0], timed, options);
  // Private memory is sampled every 20 ms from /proc while the run lasts: a process that lives
  // less than that may be missed.
  long uniqueKiB = 0;
  int status = -1;
  while (pid > 0) {
    int waited = 0;
    const pid_t done = ::waitpid(pid, &waited, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      status = done == pid ? waited : -1;
      break;
    }
    for (pid_t process : Descendants(pid)) uniqueKiB = std::max(uniqueKiB, UniqueKiB(process));
    ::usleep(20000);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  ::close(devNull);
  Sample sample;
  sample.seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
  sample.peakMiB = std::atof(tvgtest::ReadFile(peakFile).c_str()) / 1024.0;
  sample.ussMiB = double(uniqueKiB) / 1024.0;
  sample.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return sample;
}

void Run(const std::string& command) {
  const auto result = tvgtest::RunCommand(command, true);
  if (result.status != 0) {
    std::fprintf(stderr, "failed: %s\n%s\n", command.c_str(), result.output.c_str());
    std::exit(1);
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// One published file: its content on disk, its archive on the server, where it is installed.
struct Item {
  std::string name;         // file name at the destination and inside the archive
  std::string contentPath;  // the new content, kept to check the result
  std::string oldPath;      // the content installed before the update
  std::string destination;
  std::string url;
  std::string hash, zipHash;
  std::uint64_t size = 0, zipSize = 0;
};

std::string FileXml(const Item& item) {
  return "<file name=\"" + item.name + "\"><version>1.0.0.0</version><size>" + std::to_string(item.size) +
         "</size><zipSize>" + std::to_string(item.zipSize) + "</zipSize><hash>" + item.hash + "</hash><zipHash>" +
         item.zipHash + "</zipHash><source>" + item.url + "</source><destination>" + item.destination +
         "</destination><updateType>2</updateType></file>";
}

class Bench {
 public:
  Bench() : product_(dir_ / "product", tvgtest::BuildKeys()) {}

  bool Start() {
    if (!nginx_.Start()) {
      std::fprintf(stderr, "nginx: %s\n", nginx_.Error().c_str());
      return false;
    }
    product_.Install();
    // TVG_BENCH_AGENT_DIR: another build's tvginst and module (a folder holding both), to set a
    // baseline beside this build's figures.
    if (const char* other = std::getenv("TVG_BENCH_AGENT_DIR")) {
      for (const char* name : {"tvginst", "libtvcf_osx_u.dylib"}) {
        Run("cp " + ShellQuote(std::string(other) + "/" + name) + " " + ShellQuote(product_ / name));
      }
      product_.WriteManifest();
    }
    return !::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed();
  }

  // count files of size bytes each, published on nginx under set/, installed under installed/set/.
  std::vector<Item> Publish(const std::string& set, int count, std::size_t size) {
    std::vector<Item> items;
    const std::string content = dir_ / ("content/" + set);
    Run("mkdir -p " + ShellQuote(content) + " " + ShellQuote(dir_ / ("installed/" + set)) + " " +
        ShellQuote(nginx_.Root() + "/" + set));
    for (int i = 0; i < count; ++i) {
      Item item;
      char name[32];
      std::snprintf(name, sizeof name, "f%03d.bin", i);
      item.name = name;
      item.contentPath = content + "/" + name;
      item.oldPath = content + "/" + name + ".old";
      item.destination = dir_ / ("installed/" + set + "/" + name);
      // Incompressible bytes, stored: both sides pay for moving and checking the data, not for LZMA.
      const std::string head = "head -c " + std::to_string(size) + " /dev/urandom > ";
      Run(head + ShellQuote(item.contentPath) + " && " + head + ShellQuote(item.oldPath));
      const std::string archive = nginx_.Root() + "/" + set + "/" + name + ".7z";
      Run("cd " + ShellQuote(content) + " && 7z a -t7z -mx=0 -mhe=on -bso0 -bsp0 " +
          ShellQuote("-p" + tvgtest::ArchivePassword()) + " " + ShellQuote(archive) + " " + ShellQuote(name));
      item.url = nginx_.Url("/" + set + "/" + item.name + ".7z");
      item.hash = tvgtest::FileSha256Hex(item.contentPath);
      item.zipHash = tvgtest::FileSha256Hex(archive);
      item.size = size;
      item.zipSize = tvgtest::ReadFile(archive).size();
      items.push_back(item);
    }
    return items;
  }

  // The sealed policy archive for one service holding the items (none: a policy with no service).
  std::string PolicyArchive(const std::vector<Item>& items) {
    std::string body;
    for (const Item& item : items) body += FileXml(item);
    if (!items.empty()) body = "<service name=\"bench\">" + body + "</service>";
    product_.WritePolicy(tvgtest::PolicyXml("<retryCount>1</retryCount>", body));
    // The archive goes with its detached signature: the agent refuses a policy without it.
    const std::string saved = dir_ / ("policy" + std::to_string(policies_++) + ".7z");
    Run("cp " + ShellQuote(product_ / "tvginst.oqc.7z") + " " + ShellQuote(saved));
    if (tvgtest::Exists(product_ / "tvginst.oqc.7z.sig")) {
      Run("cp " + ShellQuote(product_ / "tvginst.oqc.7z.sig") + " " + ShellQuote(saved + ".sig"));
    }
    return saved;
  }

  // The pipeline an administrator would write, one block per file.
  std::string PipelineScript(const std::string& name, const std::vector<Item>& items) {
    const std::string work = dir_ / ("pipeline-work/" + name);
    std::string script =
        "set -e\n"
        "work=" + ShellQuote(work) + "\n" +
        "pw=" + ShellQuote(tvgtest::ArchivePassword()) + "\n"
        "mkdir -p \"$work\"\n"
        "update() {\n"  // $1 destination, $2 url, $3 archive digest, $4 file digest, $5 name
        "  [ \"$(sha256sum < \"$1\" | cut -c1-64)\" = \"$4\" ] && return 0\n"
        "  curl -sSf -o \"$work/$5.7z\" \"$2\"\n"
        "  [ \"$(sha256sum < \"$work/$5.7z\" | cut -c1-64)\" = \"$3\" ]\n"
        "  7z x -y -bso0 -bsp0 \"-p$pw\" \"-o$work\" \"$work/$5.7z\"\n"
        "  [ \"$(sha256sum < \"$work/$5\" | cut -c1-64)\" = \"$4\" ]\n"
        "  cp \"$work/$5\" \"$1.new\"\n"
        "  ln -f \"$1\" \"$1.bak\"\n"
        "  mv -f \"$1.new\" \"$1\"\n"
        "}\n";
    for (const Item& item : items) {
      script += "update " + ShellQuote(item.destination) + " " + ShellQuote(item.url) + " " + item.zipHash + " " +
                item.hash + " " + item.name + "\n";
    }
    const std::string path = dir_ / ("pipeline-" + name + ".sh");
    tvgtest::WriteFile(path, script);
    return path;
  }

  // Puts the old (or the new) content back at every destination and clears what a run leaves.
  void Reset(const std::vector<Item>& items, bool current) {
    std::string command = "rm -rf " + ShellQuote(product_ / "update") + " " + ShellQuote(dir_ / "pipeline-work");
    for (const Item& item : items) {
      const std::string dest = ShellQuote(item.destination);
      command += " && rm -f " + dest + " " + dest + ".bak " + dest + ".velm.bak && cp " +
                 ShellQuote(current ? item.contentPath : item.oldPath) + " " + dest;
    }
    Run(command);
  }

  void UsePolicy(const std::string& archive) {
    Run("cp " + ShellQuote(archive) + " " + ShellQuote(product_ / "tvginst.oqc.7z"));
    if (tvgtest::Exists(archive + ".sig")) {
      Run("cp " + ShellQuote(archive + ".sig") + " " + ShellQuote(product_ / "tvginst.oqc.7z.sig"));
    }
  }

  bool Installed(const std::vector<Item>& items) {
    for (const Item& item : items) {
      if (tvgtest::FileSha256Hex(item.destination) != item.hash) return false;
    }
    return true;
  }

  // TVG_BENCH_AGENT_PREFIX, when set, runs the agent under another program (words split at spaces), for
  // example a heap profiler; the figures then measure that program too.
  std::string PeakFile() const { return dir_ / "peak.txt"; }

  std::vector<std::string> AgentCommand() const {
    std::vector<std::string> argv;
    if (const char* prefix = std::getenv("TVG_BENCH_AGENT_PREFIX")) {
      std::string words = prefix;
      for (std::size_t at = 0; at < words.size();) {
        const std::size_t end = std::min(words.find(' ', at), words.size());
        if (end > at) argv.push_back(words.substr(at, end - at));
        at = end + 1;
      }
    }
    argv.push_back(product_ / "tvginst");
    return argv;
  }

 private:
  tvgtest::TempDir dir_;
  tvgtest::NginxServer nginx_;
  tvgtest::Product product_;
  int policies_ = 0;
};

struct Workload {
  std::string name;
  std::vector<Item> items;
  bool current = false;  // the destinations already hold the new content
  std::string policy;
  std::string pipeline;  // empty: agent only
  double goal = 0;       // agent/pipeline time ratio the agent must stay under
  std::vector<double> agentSeconds, pipeSeconds, ratios, agentPeak, pipePeak, agentUnique, pipeUnique;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::size_t bigMiB = argc > 2 ? std::size_t(std::max(1, std::atoi(argv[2]))) : 256;

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Bench bench;
  if (!bench.Start()) return 1;

  std::vector<Workload> workloads(4);
  workloads[0].name = "50 x 1 MiB";
  workloads[0].items = bench.Publish("small", 50, kMiB);
  workloads[0].goal = 0.12;
  workloads[1].name = "1 x " + std::to_string(bigMiB) + " MiB";
  workloads[1].items = bench.Publish("big", 1, bigMiB * kMiB);
  workloads[1].goal = 0.28;
  workloads[2].name = "50 unchanged";
  workloads[2].items = workloads[0].items;
  workloads[2].current = true;
  workloads[2].goal = 0.3;
  workloads[3].name = "start-up only";
  for (std::size_t w = 0; w < workloads.size(); ++w) {
    Workload& load = workloads[w];
    load.policy = bench.PolicyArchive(load.items);
    if (!load.items.empty()) load.pipeline = bench.PipelineScript("w" + std::to_string(w), load.items);
  }

  char load[256] = "";
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fgets(load, sizeof load, f) == nullptr) load[0] = 0;
    std::fclose(f);
  }
  std::printf("rounds %d, load average at start %s", rounds, load);

  for (int round = 0; round < rounds; ++round) {
    for (Workload& w : workloads) {
      bench.UsePolicy(w.policy);
      bench.Reset(w.items, w.current);
      const Sample agent = Measure(bench.AgentCommand(), bench.PeakFile());
      if (agent.status != 0 || !bench.Installed(w.items)) {
        std::fprintf(stderr, "%s: the agent ended with %d or did not install the files\n", w.name.c_str(),
                     agent.status);
        return 1;
      }
      w.agentSeconds.push_back(agent.seconds);
      w.agentPeak.push_back(agent.peakMiB);
      w.agentUnique.push_back(agent.ussMiB);
      if (w.pipeline.empty()) continue;
      bench.Reset(w.items, w.current);
      const Sample pipe = Measure({"/bin/sh", w.pipeline}, bench.PeakFile());
      if (pipe.status != 0 || !bench.Installed(w.items)) {
        std::fprintf(stderr, "%s: the pipeline ended with %d or did not install the files\n", w.name.c_str(),
                     pipe.status);
        return 1;
      }
      w.pipeSeconds.push_back(pipe.seconds);
      w.pipePeak.push_back(pipe.peakMiB);
      w.pipeUnique.push_back(pipe.ussMiB);
      w.ratios.push_back(agent.seconds / pipe.seconds);
    }
  }

  std::printf("%-16s %9s %10s %10s %6s %9s %12s %10s %9s %12s\n", "workload", "agent s", "pipeline s",
              "time ratio", "goal", "agent RSS", "pipeline RSS", "RSS ratio", "agent USS", "pipeline USS");
  for (const Workload& w : workloads) {
    const double agentPeak = Median(w.agentPeak);
    const double agentUnique = Median(w.agentUnique);
    if (w.pipeline.empty()) {
      std::printf("%-16s %9.3f %10s %10s %6s %9.1f %12s %10s %9.1f %12s\n", w.name.c_str(), Median(w.agentSeconds), "-",
                  "-", "-", agentPeak, "-", "-", agentUnique, "-");
      continue;
    }
    const double pipePeak = Median(w.pipePeak);
    std::printf("%-16s %9.3f %10.3f %10.3f %6.2f %9.1f %12.1f %10.2f %9.1f %12.1f\n", w.name.c_str(),
                Median(w.agentSeconds), Median(w.pipeSeconds), Median(w.ratios), w.goal, agentPeak, pipePeak,
                agentPeak / pipePeak, agentUnique, Median(w.pipeUnique));
  }
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fgets(load, sizeof load, f) != nullptr) std::printf("load average at end %s", load);
    std::fclose(f);
  }
  return 0;
}

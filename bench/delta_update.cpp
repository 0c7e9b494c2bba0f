// The daily update of a large signature database, by delta and in full, through the whole chain:
// tvgpub publishes four versions (each with 1 % of its records changed from the one before) and the
// newest with --delta-from the three before it, nginx serves it on loopback, and the real tvginst
// updates a client holding a version one, two or three publications old. Beside it, the same update
// published without deltas (the full archive). For each: the bytes the agent fetched (every response
// body nginx sent during the run, the policy included), the run's wall time (median of the rounds,
// full and delta runs alternating on a warm page cache) and its peak memory.
//
//   build/bin/bench_delta_update [database MiB] [rounds]      (defaults: 256 MiB, 3 rounds)
//
// Goal: the daily update (one publication apart) fetches at most 3 % of the full update's bytes and
// takes no longer. Everything lives in a temporary folder under $TMPDIR (or /tmp): about 12 times the
// database's size. Publishing the versions takes a few minutes at 256 MiB (7z packs each in full).
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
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

// A signature database: variable-length records (length, id, kind, name, byte pattern), ordered by id.
class Database {
 public:
  explicit Database(std::size_t bytes) : random_(20261218) {
    std::size_t size = 0;
    while (size < bytes) {
      records_.push_back(NewRecord());
      size += records_.back().size();
    }
  }

  // One publication later: 1 % of the records changed (three in five get a new pattern, one in five is
  // withdrawn, one in five new records is added among the others).
  void NextPublication() {
    const std::size_t changes = records_.size() / 100;
    std::vector<std::pair<std::size_t, unsigned>> picked;  // (record, kind of change)
    for (std::size_t k = 0; k < changes; ++k) picked.emplace_back(random_() % records_.size(), random_() % 5);
    std::sort(picked.begin(), picked.end());
    std::vector<std::string> next;
    next.reserve(records_.size() + changes);
    std::size_t p = 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      bool keep = true;
      for (; p < picked.size() && picked[p].first == i; ++p) {
        if (picked[p].second < 3) {
          records_[i] = Record(Id(records_[i]), random_() % 4, Name(records_[i]));
        } else if (picked[p].second == 3) {
          keep = false;
        } else {
          next.push_back(NewRecord());
        }
      }
      if (keep) next.push_back(std::move(records_[i]));
    }
    records_.swap(next);
  }

  void Write(const std::string& path) const {
    Run("mkdir -p " + ShellQuote(path.substr(0, path.rfind('/'))));
    FILE* out = std::fopen(path.c_str(), "wb");
    bool written = out != nullptr;
    for (const std::string& record : records_) {
      written = written && std::fwrite(record.data(), 1, record.size(), out) == record.size();
    }
    if (out == nullptr || std::fclose(out) != 0 || !written) {
      std::fprintf(stderr, "%s: cannot write\n", path.c_str());
      std::exit(1);
    }
  }

 private:
  static std::uint32_t Id(const std::string& record) {
    std::uint32_t id;
    std::memcpy(&id, record.data() + 4, 4);
    return id;
  }
  static std::string Name(const std::string& record) {
    std::uint16_t length;
    std::memcpy(&length, record.data() + 9, 2);
    return record.substr(11, length);
  }

  std::string NewRecord() {
    static const char* const kFamilies[] = {"Trojan", "Worm", "Adware", "Backdoor", "Exploit", "PUA", "Ransom", "Spyware"};
    static const char* const kPlatforms[] = {"Win32", "Win64", "MacOS", "Linux", "JS", "PDF", "Office", "Android"};
    static const char* const kVariants[] = {"Agent", "Generic", "Kryptik", "Dropper", "Miner", "Stealer"};
    char name[96];
    std::snprintf(name, sizeof name, "%s.%s.%s.%05x", kFamilies[random_() % 8], kPlatforms[random_() % 8],
                  kVariants[random_() % 6], static_cast<unsigned>(random_() % 0xfffff));
    return Record(nextId_++, random_() % 4, name);
  }

  std::string Record(std::uint32_t id, std::uint8_t kind, const std::string& name) {
    const std::uint16_t nameLength = static_cast<std::uint16_t>(name.size());
    const std::uint16_t patternLength = static_cast<std::uint16_t>(16 + random_() % 225);
    std::string record(4, '\0');
    record.append(reinterpret_cast<const char*>(&id), 4);
    record.push_back(static_cast<char>(kind));
    record.append(reinterpret_cast<const char*>(&nameLength), 2);
    record += name;
    record.append(reinterpret_cast<const char*>(&patternLength), 2);
    for (std::uint16_t i = 0; i < patternLength; ++i) record.push_back(static_cast<char>(random_()));
    const std::uint32_t length = static_cast<std::uint32_t>(record.size());
    std::memcpy(&record[0], &length, 4);
    return record;
  }

  std::mt19937 random_;
  std::uint32_t nextId_ = 1;
  std::vector<std::string> records_;
};

struct Sample {
  double seconds = 0;
  double peakMiB = 0;
  std::uint64_t bytes = 0;
};

class Bench {
 public:
  Bench() : product_(dir_ / "product", tvgtest::BuildKeys()) {}

  bool Start() {
    if (!nginx_.Start()) {
      std::fprintf(stderr, "nginx: %s\n", nginx_.Error().c_str());
      return false;
    }
    product_.Install();
    return true;
  }

  std::string Version(int day) const { return dir_ / ("db/v" + std::to_string(day)); }
  std::string Installed() const { return dir_ / "client/sig.db"; }

  // Publishes version `day` at nginx's /<name>/ (the publication kept in dir/<name>) with the extra options.
  void Publish(int day, const std::string& name, const std::string& extra) {
    const std::string description = dir_ / ("update-" + name + ".xml");
    tvgtest::WriteFile(description,
                       "<oqUpdate><policy><retryCount>1</retryCount></policy><service name=\"data\">"
                       "<file name=\"db\" payload=\"" + Version(day) + "\"><destination>" + Installed() +
                           "</destination><updateType>2</updateType></file></service></oqUpdate>");
    Run(ShellQuote(tvgtest::BinDir() + "/tvgpub") + " --quiet publish " + ShellQuote(description) + " " +
        ShellQuote(dir_ / name) + " --update-url " + ShellQuote(nginx_.Url("/" + name + "/")) + " --serial " +
        std::to_string(1000 + day) + " " + extra);
    Run("cp -r " + ShellQuote(dir_ / name) + " " + ShellQuote(nginx_.Root() + "/" + name));
  }

  std::string Folder(const std::string& name) const { return dir_ / name; }

  // One run of the agent with the publication `name`, the client holding version `installed`.
  Sample Update(const std::string& name, int installed, int expected) {
    Run("rm -rf " + ShellQuote(product_ / "update") + " " + ShellQuote(Installed() + ".velm.bak") + " && mkdir -p " +
        ShellQuote(dir_ / "client") + " && cp " + ShellQuote(Version(installed)) + " " + ShellQuote(Installed()) +
        " && cp " + ShellQuote(Folder(name) + "/tvginst.oqc.7z") + " " + ShellQuote(Folder(name) + "/tvginst.oqc.7z.sig") +
        " " + ShellQuote(product_.Folder()));
    const std::size_t from = nginx_.AccessLog().size();
    const std::string peak = dir_ / "peak.txt";
    const std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", peak, product_ / "tvginst"};
    tvgtest::SpawnOptions options;
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.standardOutput = devNull;
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = tvgtest::Spawn(argv[0], argv, options);
    const int status = pid > 0 ? tvgtest::WaitForChild(pid) : -1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    ::close(devNull);
    if (status != 0 || tvgtest::FileSha256Hex(Installed()) != tvgtest::FileSha256Hex(Version(expected))) {
      std::fprintf(stderr, "%s from v%d: the agent ended with %d or did not install v%d\n", name.c_str(), installed,
                   status, expected);
      std::exit(1);
    }
    Sample sample;
    sample.seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    sample.peakMiB = std::atof(tvgtest::ReadFile(peak).c_str()) / 1024.0;
    // nginx logs a request just after answering it.
    usleep(200 * 1000);
    const std::vector<std::string> lines = nginx_.AccessLog();
    for (std::size_t i = from; i < lines.size(); ++i) {
      // request id|method|request uri|status|Content-Length header|request length|body bytes sent
      sample.bytes += std::strtoull(lines[i].substr(lines[i].rfind('|') + 1).c_str(), nullptr, 10);
    }
    return sample;
  }

 private:
  tvgtest::TempDir dir_;
  tvgtest::NginxServer nginx_;
  tvgtest::Product product_;
};

struct Workload {
  Workload(std::string workload, std::string published, int version)
      : name(std::move(workload)), publication(std::move(published)), installed(version) {}
  std::string name, publication;
  int installed;
  std::vector<double> seconds, peaks;
  std::uint64_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::size_t(std::max(1, std::atoi(argv[1]))) : 256;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Bench bench;
  if (!bench.Start()) return 1;

  std::printf("database %zu MiB, 4 versions, 1 %% of the records changed per publication; rounds %d\n", mib, rounds);
  Database database(mib * kMiB);
  for (int day = 0; day < 4; ++day) {
    if (day > 0) database.NextPublication();
    database.Write(bench.Version(day));
  }
  std::printf("publishing...\n");
  for (int day = 0; day < 3; ++day) bench.Publish(day, "day" + std::to_string(day), "");
  bench.Publish(3, "full", "");
  bench.Publish(3, "delta",
                "--delta-from " + ShellQuote(bench.Folder("day0")) + " --delta-from " + ShellQuote(bench.Folder("day1")) +
                    " --delta-from " + ShellQuote(bench.Folder("day2")));

  std::vector<Workload> workloads = {{"full update", "full", 2},
                                     {"delta, 1 publication old", "delta", 2},
                                     {"delta, 2 publications old", "delta", 1},
                                     {"delta, 3 publications old", "delta", 0}};
  for (int round = 0; round < rounds; ++round) {
    for (Workload& w : workloads) {
      const Sample sample = bench.Update(w.publication, w.installed, 3);
      w.seconds.push_back(sample.seconds);
      w.peaks.push_back(sample.peakMiB);
      w.bytes = sample.bytes;
    }
  }

  const Workload& full = workloads[0];
  std::printf("%-28s %14s %9s %10s %11s %10s\n", "workload", "bytes fetched", "of full", "time s", "of full", "peak MiB");
  for (const Workload& w : workloads) {
    std::printf("%-28s %14llu %8.2f%% %10.3f %10.2fx %10.1f\n", w.name.c_str(), static_cast<unsigned long long>(w.bytes),
                100.0 * double(w.bytes) / double(full.bytes), Median(w.seconds),
                Median(w.seconds) / Median(full.seconds), Median(w.peaks));
  }
  const Workload& daily = workloads[1];
  const bool bytesMet = double(daily.bytes) <= 0.03 * double(full.bytes);
  const bool timeMet = Median(daily.seconds) <= Median(full.seconds);
  std::printf("goal (daily update: at most 3 %% of the bytes, no longer than the full update): %s\n",
              bytesMet && timeMet ? "met" : "MISSED");
  return bytesMet && timeMet ? 0 : 1;
}

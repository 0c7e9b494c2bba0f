// Power cuts during an update. The product and its installed files live on an ext4 file system
// (data=ordered) in an image file, loop-mounted in a private mount namespace. strace holds the real
// agent at a flush, rename, link, unlink or write; the image file is copied as the disk stands then,
// without syncing anything (what ext4 has not yet handed to the loop device is lost, as in a power
// cut); the copy is mounted again (its journal replays) and every file must be its whole old or whole
// new version, and an ordinary run on it must complete the update. A cut just after a run reported
// success must lose nothing that run installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FaultInjection.h"
#include "support/BuildSettings.h"
#include "support/PrivateMounts.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"

using tvgtest::Delivery;
using tvgtest::Product;
using tvgtest::ReadFile;
using tvgtest::ShellQuote;

namespace {

const char kFolderVariable[] = "TVG_TEST_POWERCUT_FOLDER";
// The calls a cut is made at; strace counts each on its own.
const char* const kCalls[] = {"fsync", "fdatasync", "rename", "renameat", "renameat2", "link",
                              "linkat", "unlink", "unlinkat", "write"};
// Points cut at by default, spread over every call; TVG_POWERCUT_POINTS=all cuts at every point.
const int kDefaultPoints = 40;

bool Shell(const std::string& command) { return tvgtest::RunCommand(command, true).status == 0; }

// One destination: its content before the update ("" when the update creates it) and after.
struct Target {
  std::string path;
  std::string before;
  std::string after;
};

class Disk {
 public:
  explicit Disk(const std::string& root) : root_(root), mountPoint_(root + "/disk") {}

  const std::string& MountPoint() const { return mountPoint_; }
  std::string Image(const std::string& name) const { return root_ + "/" + name + ".img"; }

  bool Make(const std::string& image) {
    return Shell("mkdir -p " + ShellQuote(mountPoint_) + " && truncate -s 192M " + ShellQuote(image) +
               " && mkfs.ext4 -q -F " + ShellQuote(image));
  }
  // Mounts image at the mount point (a fresh loop device, released again by Unmount).
  bool Mount(const std::string& image) {
    return Shell("mount -t ext4 -o loop,data=ordered " + ShellQuote(image) + " " + ShellQuote(mountPoint_));
  }
  // Unmounts, waiting for the killed agent's processes to let go.
  bool Unmount() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (Shell("umount " + ShellQuote(mountPoint_))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The image file's bytes as the loop device has written them: no sync of anything first.
  bool Copy(const std::string& from, const std::string& to) {
    return Shell("cp --sparse=always " + ShellQuote(from) + " " + ShellQuote(to));
  }

 private:
  std::string root_;
  std::string mountPoint_;
};

// The product on the disk: two services over file:// sources, files in two folders, some replaced
// (one of them by a delta) and some new, the first service also replacing the manifest.
class Update {
 public:
  Update(const std::string& disk, const std::string& site) : product_(disk + "/product", tvgtest::BuildKeys()) {
    product_.Install();
    std::string body;
    const char* const folders[] = {"installed/a", "installed/b"};
    int index = 0;
    for (int service = 0; service < 2; ++service) {
      std::string files;
      for (int file = 0; file < 3; ++file, ++index) {
        const std::string name = "f" + std::to_string(index) + ".bin";
        const std::string path = disk + "/" + folders[index % 2] + "/" + name;
        const std::string before = index % 3 == 2 ? "" : tvgtest::RandomBytes(3000 + index, 100 + index);
        if (!before.empty()) tvgtest::WriteFile(path, before);
        // The first file is rebuilt from a delta against its installed version, the others unpacked.
        const std::string content =
            index == 0 ? before + tvgtest::RandomBytes(2000, 77) : tvgtest::RandomBytes(5000 + index, index);
        Delivery delivery(name, content, path, 3, tvgtest::ArchivePassword());
        files += Serve(delivery, site, index == 0 ? DeltaXml(before, content, site + "/" + name) : "");
        targets_.push_back({path, before, delivery.content});
      }
      if (service == 0) {
        std::vector<tvgtest::ManifestEntry> entries = product_.OwnEntries();
        entries.push_back({"notes.txt", tvgtest::Sha256Hex("notes"), "2.0.0.0", ""});
        Delivery manifest("manifest", tvgtest::Seal(tvgtest::ManifestXml(entries)), product_ / "tvginfo.oqc", 3,
                          tvgtest::ArchivePassword());
        targets_.push_back({manifest.destination, ReadFile(manifest.destination), manifest.content});
        files += Serve(manifest, site, "");
      }
      body += "<service name=\"s" + std::to_string(service) + "\">" + files + "</service>";
    }
    product_.WritePolicy(tvgtest::PolicyXml("<retryCount>2</retryCount>", body));
  }

  const Product& product() const { return product_; }

  // "" when every destination is its whole old or whole new content (a new one may be missing) and
  // the manifest unseals; otherwise what is wrong.
  std::string CheckWhole() const {
    for (const Target& t : targets_) {
      if (!tvgtest::Exists(t.path)) {
        if (!t.before.empty()) return "lost: " + t.path;
        continue;
      }
      const std::string now = ReadFile(t.path);
      if (now != t.before && now != t.after) return "neither old nor new: " + t.path;
    }
    std::string plain;
    if (!tvgtest::Unseal(ReadFile(product_ / "tvginfo.oqc"), plain)) return "the manifest does not unseal";
    return "";
  }

  // Whether every destination still holds its content from before the update (a new one is missing).
  bool Untouched() const {
    for (const Target& t : targets_) {
      if (t.before.empty() ? tvgtest::Exists(t.path) : ReadFile(t.path) != t.before) return false;
    }
    return true;
  }

  // "" when every destination holds its new content, nothing of a replacement or journal is left,
  // and the run status reads as a success; otherwise what is wrong.
  std::string CheckUpdated() const {
    for (const Target& t : targets_) {
      if (!tvgtest::Exists(t.path) || ReadFile(t.path) != t.after) return "not updated: " + t.path;
      const std::string folder = t.path.substr(0, t.path.rfind('/'));
      const auto left = tvge2e::Leftovers(folder);
      if (!left.empty()) return "left in " + folder + ": " + left.front();
    }
    const auto left = tvge2e::Leftovers(product_.Folder());
    if (!left.empty()) return "left in the product: " + left.front();
    if (product_.HasErrorLog()) return "error log: " + product_.ErrorLog();
    if (ReadFile(product_ / "tvgstatus.txt").find("\nresult ok\n") == std::string::npos) {
      return "run status: " + ReadFile(product_ / "tvgstatus.txt");
    }
    return "";
  }

 private:
  static std::string Serve(Delivery& delivery, const std::string& site, const std::string& extra) {
    const std::string archive = site + "/" + delivery.name + ".7z";
    tvgtest::WriteFile(archive, delivery.archive);
    delivery.source = "file://" + archive;
    return delivery.Xml(extra);
  }

  // A file entry's delta from base to content (made by the zstd command), served beside the archives.
  static std::string DeltaXml(const std::string& base, const std::string& content, const std::string& stem) {
    tvgtest::WriteFile(stem + ".base", base);
    tvgtest::WriteFile(stem + ".new", content);
    const std::string delta = stem + ".zst";
    if (!Shell("zstd -q -f --patch-from=" + ShellQuote(stem + ".base") + " " + ShellQuote(stem + ".new") + " -o " +
               ShellQuote(delta))) {
      return "";
    }
    const std::string bytes = ReadFile(delta);
    return "<delta><baseHash>" + tvgtest::Sha256Hex(base) + "</baseHash><source>file://" + delta +
           "</source><size>" + std::to_string(bytes.size()) + "</size><hash>" + tvgtest::Sha256Hex(bytes) +
           "</hash></delta>";
  }

  Product product_;
  std::vector<Target> targets_;
};

// How often the agent's busiest process makes each call in an ordinary run: the points of each.
std::map<std::string, int> CountPoints(const Product& product, const std::string& log) {
  std::string calls;
  for (const char* call : kCalls) calls += std::string(calls.empty() ? "" : ",") + call;
  tvgtest::RunCommand("timeout -s KILL 120 strace -f --seccomp-bpf -qq -o " + ShellQuote(log) + " -e trace=" + calls +
                      " " + ShellQuote(product / "tvginst"));
  std::map<std::string, std::map<std::string, int>> perProcess;  // call -> process -> count
  std::istringstream lines(ReadFile(log));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("resumed>") != std::string::npos || line.find("+++") != std::string::npos ||
        line.find("---") != std::string::npos) {
      continue;
    }
    // "PID  call(...": strace pads a short process id with spaces.
    const std::size_t space = line.find(' ');
    const std::size_t name = line.find_first_not_of(' ', space);
    const std::size_t paren = line.find('(', name);
    if (space == std::string::npos || name == std::string::npos || paren == std::string::npos) continue;
    ++perProcess[line.substr(name, paren - name)][line.substr(0, space)];
  }
  std::map<std::string, int> points;
  for (const auto& call : perProcess) {
    for (const auto& process : call.second) points[call.first] = std::max(points[call.first], process.second);
  }
  return points;
}

// The points cut at: all of them, or about `budget` spread evenly over each call's points (its first
// and last always among them).
std::vector<std::pair<std::string, int>> ChoosePoints(const std::map<std::string, int>& points, int budget) {
  int total = 0;
  for (const auto& call : points) total += call.second;
  std::vector<std::pair<std::string, int>> chosen;
  for (const auto& call : points) {
    const int n = call.second;
    const int take = budget <= 0 || total <= budget ? n : std::max(std::min(n, 2), (n * budget + total - 1) / total);
    for (int i = 0; i < take; ++i) {
      const int point = take == 1 ? 1 : 1 + static_cast<int>((static_cast<long long>(n - 1) * i) / (take - 1));
      if (chosen.empty() || chosen.back() != std::make_pair(call.first, point)) chosen.push_back({call.first, point});
    }
  }
  return chosen;
}

// The test itself, inside the private mount namespace, in the folder the parent made.
void CutEverywhere(const std::string& root) {
  Disk disk(root);
  const std::string pristine = disk.Image("pristine");
  const std::string running = disk.Image("running");
  const std::string cut = disk.Image("cut");
  ASSERT_TRUE(disk.Make(pristine));
  ASSERT_TRUE(disk.Mount(pristine));
  const Update update(disk.MountPoint(), root + "/site");
  ASSERT_TRUE(disk.Unmount());
  // Counted on a copy: the pristine image keeps the state before the update.
  ASSERT_TRUE(disk.Copy(pristine, running));
  ASSERT_TRUE(disk.Mount(running));
  ASSERT_TRUE(update.Untouched());
  const std::map<std::string, int> points = CountPoints(update.product(), root + "/calls.log");
  ASSERT_TRUE(disk.Unmount());
  ASSERT_GT(points.count("fsync") + points.count("fdatasync"), 0u);
  ASSERT_GT(points.count("renameat") + points.count("rename"), 0u);

  const char* wanted = std::getenv("TVG_POWERCUT_POINTS");
  const int budget = wanted == nullptr ? kDefaultPoints : std::string(wanted) == "all" ? 0 : std::atoi(wanted);
  const auto chosen = ChoosePoints(points, budget);
  int total = 0;
  for (const auto& call : points) total += call.second;
  std::printf("points: %d in all (", total);
  for (const auto& call : points) std::printf(" %s %d", call.first.c_str(), call.second);
  std::printf(" ), cut at %zu\n", chosen.size());

  int held = 0;
  for (const auto& point : chosen) {
    const std::string name = point.first + " #" + std::to_string(point.second);
    SCOPED_TRACE(name);
    ASSERT_TRUE(disk.Copy(pristine, running));
    ASSERT_TRUE(disk.Mount(running));
    ASSERT_TRUE(update.Untouched());
    bool copied = false;
    tvge2e::HoldAtCall(update.product(), {point.first, "", std::to_string(point.second), {}},
                       [&] { copied = disk.Copy(running, cut); });
    ASSERT_TRUE(disk.Unmount());
    if (!copied) continue;  // a helper's call that this run did not make
    ++held;
    ASSERT_TRUE(disk.Mount(cut));
    EXPECT_EQ("", update.CheckWhole());
    const auto next = update.product().Run();
    EXPECT_EQ(0, next.status) << next.output;
    EXPECT_EQ("", update.CheckUpdated());
    ASSERT_TRUE(disk.Unmount());
  }
  EXPECT_GE(held * 10, static_cast<int>(chosen.size()) * 9) << held << " of " << chosen.size() << " points held";

  // A cut just after a run reported success: everything it installed is there.
  ASSERT_TRUE(disk.Copy(pristine, running));
  ASSERT_TRUE(disk.Mount(running));
  const auto run = tvgtest::RunCommand(ShellQuote(update.product() / "tvginst"), true);
  ASSERT_EQ(0, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("rebuilt from delta")) << run.output;
  ASSERT_TRUE(disk.Copy(running, cut));
  ASSERT_TRUE(disk.Unmount());
  ASSERT_TRUE(disk.Mount(cut));
  EXPECT_EQ("", update.CheckUpdated());
  ASSERT_TRUE(disk.Unmount());
}

TEST(PowerCut, EveryKindOfPointOfAnUpdateLosesNothing) {
  if (const char* folder = std::getenv(kFolderVariable)) {
    CutEverywhere(folder);
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system image";
  if (!tvge2e::HaveStrace()) GTEST_SKIP() << "strace is not installed";
  if (!Shell("command -v mkfs.ext4 && test -e /dev/loop-control")) GTEST_SKIP() << "no mkfs.ext4 or no loop devices";
  tvgtest::TempDir dir;
  const auto child = tvgtest::RunInPrivateMountNamespace(tvgtest::CurrentTestName(), {{kFolderVariable, dir.path()}},
                                                         []() -> const char* { return nullptr; });
  if (child.skipped) GTEST_SKIP() << "no private mount namespace: " << child.output;
  std::printf("%s", child.output.c_str());
  EXPECT_EQ(0, child.status) << child.output;
}

}  // namespace

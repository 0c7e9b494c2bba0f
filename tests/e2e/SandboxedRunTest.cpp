// A real run of the agent as root, watched while it downloads from a slow server on loopback: the
// process that reads the socket is the agent's sandboxed worker, not root, without new privileges and
// under its seccomp filter; ending the agent ends the worker too.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "support/BuildSettings.h"
#include "support/HostileHttpServer.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"
#include "tvg/tvgSettings.h"

namespace {

using tvgtest::Delivery;
using tvgtest::PolicyXml;
using tvgtest::Product;
using tvgtest::TempDir;

std::string ReadAll(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

std::string LinkOf(const std::string& path) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

int ParentOf(const std::string& pid) {
  const std::string stat = ReadAll("/proc/" + pid + "/stat");
  const size_t close = stat.rfind(')');
  int ppid = 0;
  char state = 0;
  if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return 0;
  return ppid;
}

// A process running a job for the product's agent (a child of the agent's worker host); its pid and the
// agent's, or 0.
std::pair<int, int> FindWorkerOf(const std::string& agent) {
  std::pair<int, int> found{0, 0};
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  const auto inWorkerMode = [](const std::string& pid) {
    return ReadAll("/proc/" + pid + "/cmdline").find(std::string("--sandbox-worker") + '\0') != std::string::npos;
  };
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || !inWorkerMode(pid)) continue;
    const int host = ParentOf(pid);
    if (host <= 0 || !inWorkerMode(std::to_string(host))) continue;
    const int parent = ParentOf(std::to_string(host));
    if (parent > 0 && LinkOf("/proc/" + std::to_string(parent) + "/exe") == agent) {
      found = {std::stoi(pid), parent};
      break;
    }
  }
  closedir(proc);
  return found;
}

std::map<std::string, std::string> Status(int pid) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(ReadAll("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    fields[line.substr(0, colon)] = start == std::string::npos ? "" : line.substr(start);
  }
  return fields;
}

TEST(SandboxedRun, TheProcessReadingTheSocketIsNotRootAndIsFiltered) {
  if (geteuid() != 0) GTEST_SKIP() << "the worker's own ids need an agent running as root";
  TempDir dir;
  Product product(dir / "product", tvgtest::BuildKeys());
  product.Install();
  tvgtest::HostileHttpServer server(tvgtest::HostileHttpServer::kTrickle, 0, 60);
  ASSERT_TRUE(server.Start());
  Delivery file("f", "content", dir / "installed/f", 3, tvgtest::ArchivePassword());
  file.source = server.Url("/f.7z");
  product.WritePolicy(PolicyXml("<retryCount>1</retryCount>", "<service name=\"s\">" + file.Xml() + "</service>"));

  std::thread run([&] { product.Run(); });
  std::pair<int, int> worker{0, 0};
  std::map<std::string, std::string> status;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    worker = FindWorkerOf(product / "tvginst");
    // Seen once it is under way: the policy's fetch and unpacking come and go first.
    if (worker.first != 0 && server.Connections() > 0) {
      status = Status(worker.first);
      if (status["Seccomp"] == "2") break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(0, worker.first) << "no worker seen downloading";
  const std::string uid = std::to_string(tvg::settings::kWorkerUid);
  EXPECT_EQ(uid + "\t" + uid + "\t" + uid + "\t" + uid, status["Uid"]);
  EXPECT_EQ("2", status["Seccomp"]);
  EXPECT_EQ("1", status["NoNewPrivs"]);
  EXPECT_EQ("0000000000000000", status["CapEff"]);
  // The agent itself is root; ending it ends its worker.
  EXPECT_EQ("0\t0\t0\t0", Status(worker.second)["Uid"]);
  kill(worker.second, SIGKILL);
  run.join();
  for (int i = 0; i < 200 && kill(worker.first, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(0, kill(worker.first, 0)) << "the worker outlived its agent";
}

}  // namespace

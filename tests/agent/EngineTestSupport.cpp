#include "EngineTestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "run/oqSandboxWorker.h"

#include "support/ProductFixture.h"

namespace tvgtest {

namespace {
// A copy of this test binary started with TVG_TEST_IDLE_PROCESS set stands for a long-running
// program: it waits for a signal before any test code runs.
[[maybe_unused]] const int kIdleCheck = [] {
  if (std::getenv("TVG_TEST_IDLE_PROCESS") != nullptr) {
    for (;;) pause();
  }
  return 0;
}();
// The engine starts its sandboxed worker from the running program (/proc/self/exe): in these tests
// that is this binary, which then acts as the agent's worker mode does before any test code runs.
[[maybe_unused]] const int kWorkerMode = [] {
  std::ifstream stream("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(stream, arg, '\0');) args.push_back(arg);
  if (args.size() < 2 || args[1] != "--sandbox-worker") return 0;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  _exit(oqfSandboxWorkerMain(static_cast<int>(args.size()) - 2, argv.data() + 2));
}();
}  // namespace

EngineSandbox::EngineSandbox(bool useTls) : engine_(new oqcUpdateEngine()) {
  WriteFile(AgentFolder() + "tvginst", "agent");
  engine_->Init(nullptr, useTls, kCodecLibrary, AgentFolder() + "tvginst");
  engine_->policy.reset(new oqsUpdatePolicy());
}

}  // namespace tvgtest

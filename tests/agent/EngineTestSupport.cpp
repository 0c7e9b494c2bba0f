#include "EngineTestSupport.h"

#include <unistd.h>

#include <cstdlib>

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
}  // namespace

EngineSandbox::EngineSandbox(bool useTls) : engine_(new oqcUpdateEngine()) {
  WriteFile(AgentFolder() + "tvginst", "agent");
  engine_->Init(nullptr, useTls, kCodecLibrary, AgentFolder() + "tvginst");
  engine_->policy.reset(new oqsUpdatePolicy());
}

}  // namespace tvgtest

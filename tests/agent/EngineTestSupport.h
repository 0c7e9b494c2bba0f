// Fixtures for the update engine's tests: an engine working beside a temporary agent folder.
#pragma once

#include <memory>
#include <string>

#include "run/oqcUpdateEngine.h"
#include "support/TestSupport.h"

namespace tvgtest {

// An agent folder in a temporary directory ("<dir>/agent/", the agent "<dir>/agent/tvginst") and an
// engine initialised for it with the real codec library and an empty policy.
class EngineSandbox {
 public:
  explicit EngineSandbox(bool useTls = false);
  const TempDir& dir() const { return dir_; }
  std::string AgentFolder() const { return dir_.path() + "/agent/"; }
  oqcUpdateEngine& engine() { return *engine_; }

 private:
  TempDir dir_;
  std::unique_ptr<oqcUpdateEngine> engine_;
};

}  // namespace tvgtest

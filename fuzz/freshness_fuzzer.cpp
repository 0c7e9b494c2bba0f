// The anti-rollback check of signed documents: the reader of the agent's state file, and the serial
// and expiry check of a policy or redirection document against that state. Invariants: a state text
// that reads writes back to a text that reads to the same state; a document that passes notes a
// serial not below the one recorded for it; one that is refused says why and records nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "run/oqcUpdateEngine.h"
#include "trust/oqcUpdateState.h"
#include "tvg/tvgSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string agent = tvgfuzz::MakeTempFolder("freshness") + "/agent/tvginst";
  FuzzedDataProvider input(data, size);
  const std::string stateText = input.ConsumeRandomLengthString(512);
  const std::string url = input.ConsumeBool() ? std::string() : input.ConsumeRandomLengthString(64);
  const char* root = input.ConsumeBool() ? "oqUpdate" : "fileRedirection";
  const std::string document = input.ConsumeRemainingBytesAsString();

  oqcUpdateState state;
  if (state.FromText(stateText)) {
    oqcUpdateState again;
    FUZZ_CHECK(again.FromText(state.ToText()) && again == state);
  }
  if (!tvg::settings::kPolicySignatures) return 0;

  oqcUpdateEngine engine;
  engine.Init(nullptr, false, "./7z.so", agent);
  engine.state = state;
  std::string reason;
  if (engine.CheckFreshness(document, root, url, 0, reason)) {
    FUZZ_CHECK(reason.empty());
    // A text without the root element passes unnoted: its reader refuses it.
    FUZZ_CHECK(engine.state.Recorded(url) >= state.Recorded(url));
  } else {
    FUZZ_CHECK(!reason.empty());
    FUZZ_CHECK(engine.state == state);
  }
  return 0;
}

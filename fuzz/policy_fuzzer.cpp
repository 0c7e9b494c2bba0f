// The update policy reader over unsealed documents (the text LoadPolicy reads after unsealing).
// Documents naming redirections are left out: reading those fetches them from the network; the
// redirection documents themselves have their own harness.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "run/oqcUpdateEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string agent = tvgfuzz::MakeTempFolder("policy") + "/agent/tvginst";
  const std::string text = tvgfuzz::Text(data, size);
  if (text.find("fileRedirection") != std::string::npos) return -1;
  oqcUpdateEngine engine;
  engine.Init(nullptr, false, "./7z.so", agent);
  const oq::cmn::oqUInt32 result = engine.ReadPolicyText(text);
  FUZZ_CHECK(result == 0 || result == 12);
  if (result == 0) FUZZ_CHECK(engine.policy != nullptr);
  return 0;
}

// The redirection document reader over unsealed documents: the "file" entries a redirection adds to
// a service.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "run/oqcUpdateEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string agent = tvgfuzz::MakeTempFolder("redirection") + "/agent/tvginst";
  oqcUpdateEngine engine;
  engine.Init(nullptr, false, "./7z.so", agent);
  engine.ReadPolicyText("<oqUpdate><policy><updateUrl>file:///nowhere</updateUrl></policy></oqUpdate>");
  oqsUpdateService service;
  const oq::cmn::oqUInt32 result = engine.ReadRedirectionText(tvgfuzz::Text(data, size), service, "r.7z", "r");
  FUZZ_CHECK(result == 0 || result == 12);
  return 0;
}

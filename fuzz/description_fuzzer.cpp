// tvgpub's description reader over any description text, in a folder holding one payload file.
// Invariant: what tvgpub accepts and writes as a policy and as redirection documents, the agent reads
// (policy text without redirections; redirection documents on their own).
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "run/oqcUpdateEngine.h"
#include "tvgpubDescription.h"

namespace {

void Write(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    const std::string f = tvgfuzz::MakeTempFolder("description");
    Write(f + "/payload.bin", "payload");
    return f;
  }();
  static const std::string agent = tvgfuzz::MakeTempFolder("description-agent") + "/tvginst";
  const std::string path = folder + "/update.xml";
  Write(path, tvgfuzz::Text(data, size));

  tvgpub::PubDescription description;
  std::string error;
  if (!tvgpub::ReadDescription(path, description, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  // What publish fills in once it has packed each payload.
  const std::string digest(64, 'a');
  for (tvgpub::PubService& service : description.services) {
    for (tvgpub::PubFile& file : service.files) file.size = 7, file.zipSize = 130, file.hash = digest, file.zipHash = digest;
    for (tvgpub::PubRedirection& redirection : service.redirections) {
      for (tvgpub::PubFile& file : redirection.files) file.size = 7, file.zipSize = 130, file.hash = digest, file.zipHash = digest;
    }
  }
  std::string text;
  FUZZ_CHECK(tvgpub::WritePolicyText(description, text));
  bool redirections = false;
  for (const tvgpub::PubService& service : description.services) {
    for (const tvgpub::PubRedirection& redirection : service.redirections) {
      redirections = true;
      std::string document;
      FUZZ_CHECK(tvgpub::WriteRedirectionText(redirection, document));
      oqcUpdateEngine engine;
      engine.Init(nullptr, false, "./7z.so", agent);
      engine.ReadPolicyText("<oqUpdate><policy><updateUrl>file:///nowhere</updateUrl></policy></oqUpdate>");
      oqsUpdateService read;
      FUZZ_CHECK(engine.ReadRedirectionText(document, read, "r.7z", "r") == 0);
      FUZZ_CHECK(read.files.size() == redirection.files.size());
    }
  }
  if (!redirections) {
    oqcUpdateEngine engine;
    engine.Init(nullptr, false, "./7z.so", agent);
    FUZZ_CHECK(engine.ReadPolicyText(text) == 0);
    FUZZ_CHECK(engine.policy->services.size() == description.services.size());
  }
  return 0;
}

// The freshness and signature handling of signed policy and redirection documents: the serial and
// expiry texts, and detached Ed25519 signatures over any bytes. Invariants: a serial or a time that
// is accepted formats back to a text that reads the same; nothing unsigned verifies; a signature
// made with the key verifies, and fails once a byte of the document changes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "trust/oqDocumentFreshness.h"
#include "trust/oqDocumentSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tvgfuzz::Ed25519Pems& keys = tvgfuzz::Ed25519Keys();
  FuzzedDataProvider input(data, size);
  const std::string serialText = input.ConsumeRandomLengthString(32);
  const std::string timeText = input.ConsumeRandomLengthString(32);
  const std::string signature = input.ConsumeBytesAsString(input.ConsumeBool() ? 64 : input.ConsumeIntegralInRange<size_t>(0, 80));
  const std::string document = input.ConsumeRemainingBytesAsString();

  oq::cmn::oqUInt64 serial = 0;
  if (oqfParseSerial(serialText, serial)) {
    oq::cmn::oqUInt64 again = 0;
    FUZZ_CHECK(oqfParseSerial(std::to_string(serial), again) && again == serial);
  }
  oq::cmn::oqInt64 seconds = 0;
  if (oqfParseUtcTime(timeText, seconds)) FUZZ_CHECK(oqfFormatUtcTime(seconds) == timeText);

  FUZZ_CHECK(!oqfVerifyDocumentSignature(document, signature, keys.publicPem));
  oqfVerifyTrustedDocumentSignature(document, signature);
  std::string made, error;
  FUZZ_CHECK(oqfSignDocument(document, keys.privatePem, made, error));
  FUZZ_CHECK(made.size() == kDocumentSignatureSize);
  FUZZ_CHECK(oqfVerifyDocumentSignature(document, made, keys.publicPem));
  std::string changed = document + "x";
  if (!document.empty()) changed = document, changed[changed.size() / 2] ^= 0x01;
  FUZZ_CHECK(!oqfVerifyDocumentSignature(changed, made, keys.publicPem));
  return 0;
}

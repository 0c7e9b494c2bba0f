// The HTTP status line and header fields of a response, as the transfer hands the header lines over
// (split at "\n", each with its line end), parsed into the response header the agent reads. Every
// line is taken whole: the transfer goes on only when the callback takes all it was given.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "oq/cmn/oqcResponseHeader.h"
#include "oq/cmn/oqcStringList.h"
#include "http/oqcHttpClientImpl.h"

using oq::cmn::oqcHttpClientImpl;
using oq::cmn::oqcResponseHeader;
using oq::cmn::oqcStringList;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = tvgfuzz::Text(data, size);
  oqcStringList lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    FUZZ_CHECK(oqcHttpClientImpl::HeaderCallback(&text[start], 1, end - start, &lines) == end - start);
    start = end;
  }
  oqcStringList fields;
  fields.SetNameValueSeparator(":");
  oqcHttpClientImpl::ParseResponseLines(lines, fields);
  oqcResponseHeader header;
  header.SetResponseHeader(fields);
  // Every field the agent may read.
  header.GetStatus_Code();
  header.GetHTTP_Version();
  header.GetReason_Phrase();
  header.GetLocation();
  header.GetContent_Encoding();
  header.GetRetry_After();
  header.GetServer();
  header.GetWWW_Authenticate();
  return 0;
}

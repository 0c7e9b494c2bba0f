// Date and time parsing and conversion: the 19-character text form, OLE dates, broken-down times and
// strftime patterns from outside. Invariant: a valid date read from text prints back to the same text
// and reads back to the same date.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "FuzzSupport.h"
#include "oq/cmn/oqcDateTime.h"
#include "oq/cmn/oqcDateTimeUtil.h"

using oq::cmn::oqcDateTime;
using oq::cmn::oqcDateTimeUtil;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC", 1);  // local time without daylight saving gaps: the round trip is exact
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string text = input.ConsumeBytesAsString(19);
  oqcDateTime parsed;
  if (oqcDateTimeUtil::StringToDateTime(text, parsed) && parsed.GetStatus() == oq::cmn::DATETIME_VALID &&
      parsed.GetYear() >= 1000 && parsed.GetYear() <= 9999) {
    const std::string printed = parsed.Format("%Y-%m-%d %H:%M:%S");
    oqcDateTime again;
    FUZZ_CHECK(oqcDateTimeUtil::StringToDateTime(printed, again));
    FUZZ_CHECK(again.GetStatus() == oq::cmn::DATETIME_VALID);
    FUZZ_CHECK(again.GetDate() == parsed.GetDate());
  }

  const double date = input.ConsumeFloatingPoint<double>();
  std::tm tm{};
  if (oqcDateTimeUtil::CurTimeFromDate(date, tm)) {
    double back = 0;
    FUZZ_CHECK(oqcDateTimeUtil::DateFromCurTime(tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                                back));
  }
  const int32_t fields[6] = {input.ConsumeIntegral<int32_t>(), input.ConsumeIntegral<int32_t>(),
                             input.ConsumeIntegral<int32_t>(), input.ConsumeIntegral<int32_t>(),
                             input.ConsumeIntegral<int32_t>(), input.ConsumeIntegral<int32_t>()};
  double fromFields = 0;
  oqcDateTimeUtil::DateFromCurTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fromFields);
  oqcDateTime set;
  set.SetDateTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
  std::tm standard{};
  std::time_t time = static_cast<std::time_t>(input.ConsumeIntegral<int64_t>());
  oqcDateTimeUtil::TimeTToStandardTM(time, standard, oq::cmn::DATETIME_KIND_UTC);
  oqcDateTimeUtil::StandardTMToTimeT(standard, time, oq::cmn::DATETIME_KIND_UTC);

  const oqcDateTime point(date);
  const std::string pattern = input.ConsumeRemainingBytesAsString();
  point.Format(pattern);
  set.Format_UTC(pattern);
  return 0;
}

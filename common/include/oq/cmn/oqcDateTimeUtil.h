// Conversions between OLE Automation dates, broken-down times, POSIX times, Windows-style time
// records and text.
#pragma once

#include <ctime>

#include "oq/cmn/oqTypes.h"
#include "oq/cmn/oqcDateTime.h"

namespace oq {
namespace cmn {

// Windows-style calendar record; the field order is part of its layout.
struct oqsSYSTEMTIME {
  oqUInt16 wYear;
  oqUInt16 wMonth;
  oqUInt16 wDayOfWeek;
  oqUInt16 wDay;
  oqUInt16 wHour;
  oqUInt16 wMinute;
  oqUInt16 wSecond;
  oqUInt16 wMilliseconds;
};

// Broken-down times come in two forms. The "current" form holds the full year, the month 1-12 and
// the day of the week 1-7 (Sunday 1); the "standard" form is the C library's (year - 1900, month
// 0-11, day of the week 0-6).
class oqcDateTimeUtil {
 public:
  // Reads a 19-character text: year at 0 (4 digits), month at 5, day at 8, hour at 11, minute at 14,
  // second at 17 (2 digits each); the characters between are not examined. Sets dateTime with
  // SetDateTime and returns true even when that makes it invalid; false (nothing set) for any other
  // length.
  static bool StringToDateTime(const oqString& text, oqcDateTime& dateTime);

  // The OLE date of a calendar time of the years 1970 to 3000; false (date untouched) when a field
  // is out of range or the day does not exist.
  static bool DateFromCurTime(oqInt32 year, oqInt32 month, oqInt32 day, oqInt32 hour, oqInt32 minute,
                              oqInt32 second, double& date);
  // The calendar time (current form, day of year from 1, daylight saving left to the C library) of
  // an OLE date from 25569 to 402134, rounded to the nearest second; false (tm untouched) outside.
  static bool CurTimeFromDate(double date, std::tm& tm);

  // Between the forms: subtract (add) 1900 to the year, 1 to the month and 1 to the day of the
  // week. The day of the year is not touched.
  static void ConvertToStandardTM(std::tm& tm);
  static void ConvertToCurrentTM(std::tm& tm);

  // mktime (local) or timegm (UTC) of a standard-form tm; false when that gives -1. Any other kind
  // returns true with time untouched.
  static bool StandardTMToTimeT(const std::tm& tm, std::time_t& time, oqeDateTimeKind kind);
  // The local (or UTC) broken-down time of a POSIX time, in the standard form; false (tm untouched)
  // when it cannot be converted. Any other kind returns true with tm untouched.
  static bool TimeTToStandardTM(std::time_t time, std::tm& tm, oqeDateTimeKind kind);

  // The record's calendar fields (day of week and milliseconds ignored) as a local or UTC time;
  // time is 0 on failure.
  static bool SystemTimeToTimeT(const oqsSYSTEMTIME& systemTime, std::time_t& time, oqeDateTimeKind kind);
  // The local or UTC calendar fields of a POSIX time into the record; day of week and milliseconds
  // are not set. False (record untouched) when the time cannot be converted.
  static bool TimeTToSystemTime(std::time_t time, oqsSYSTEMTIME& systemTime, oqeDateTimeKind kind);

 private:
  oqcDateTimeUtil() = delete;
};

}  // namespace cmn
}  // namespace oq

// Calendar arithmetic behind oqcDateTime, oqcDateTimeSpan and oqcDateTimeUtil.
#pragma once

#include <ctime>

#include "oq/cmn/oqcDateTimeUtil.h"

namespace oq {
namespace cmn {

class oqcDateTimeUtilImpl {
 public:
  // Days before each month of a common year; the last entry is the year's length.
  static const oqInt32 ms_arMonthDays[13];

  // Range of the stored date that converts to calendar time.
  static constexpr double kMinDate = 25569.0;   // 1970-01-01 00:00
  static constexpr double kMaxDate = 402134.0;  // 3001-01-01 00:00

  static bool StringToDateTime(const oqString& text, oqcDateTime& dateTime);
  static bool DateFromCurTime(oqInt32 year, oqInt32 month, oqInt32 day, oqInt32 hour, oqInt32 minute,
                              oqInt32 second, double& date);
  static bool CurTimeFromDate(double date, std::tm& tm);
  static void ConvertToStandardTM(std::tm& tm);
  static void ConvertToCurrentTM(std::tm& tm);
  static bool StandardTMToTimeT(const std::tm& tm, std::time_t& time, oqeDateTimeKind kind);
  static bool TimeTToStandardTM(std::time_t time, std::tm& tm, oqeDateTimeKind kind);
  static bool SystemTimeToTimeT(const oqsSYSTEMTIME& systemTime, std::time_t& time, oqeDateTimeKind kind);
  static bool TimeTToSystemTime(std::time_t time, oqsSYSTEMTIME& systemTime, oqeDateTimeKind kind);

  // Broken-down local time / UTC of a POSIX time; out is untouched on failure.
  static bool LocalTime(std::tm* out, const std::time_t* time);
  static bool GmTime(std::tm* out, const std::time_t* time);

  static bool IsLeapYear(oqInt32 year);

  // The POSIX time of a stored date read in the given kind: CurTimeFromDate, standard form,
  // StandardTMToTimeT. False when any step fails.
  static bool DateToTimeT(double date, oqeDateTimeKind kind, std::time_t& time);

  // A format pattern holds at least one '%' and every '%' begins one of %Y %m %d %H %M %S %A %B %#c.
  static bool IsValidPattern(const oqString& pattern);
  // The pattern with every "%#c" written out as "%A, %B %d, %Y, %H:%M:%S".
  static oqString ExpandPattern(const oqString& pattern);
  // Formatted text must fit this buffer, terminating NUL included.
  static constexpr size_t kFormatBufferSize = 128;

 private:
  oqcDateTimeUtilImpl() = delete;
};

}  // namespace cmn
}  // namespace oq

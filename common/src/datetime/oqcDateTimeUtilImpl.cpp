/*
 * Converts between stored dates (days since 1899-12-30 with the time of day as fraction), tm
 * records, POSIX times and system-time records, and checks and expands format patterns. A stored
 * date reaches a POSIX time through CurTimeFromDate, ConvertToStandardTM and StandardTMToTimeT, in
 * that order, because the first fills a tm with the full year and months from 1 while the last
 * expects the C library's form. The only shared data is the constant month table.
 */
#include "oqcDateTimeUtilImpl.h"

#include <cmath>

#include "oq/cmn/oqSystem.h"
#include "oq/cmn/oqcStringUtil.h"

namespace oq {
namespace cmn {

namespace {

// Half a second as a fraction of a day: 1 / (2 * 86400).
constexpr double kHalfSecond = 1.0 / 172800.0;
constexpr double kSecondsPerDay = 86400.0;
// Days from 0000-03-01 (proleptic Gregorian) to 1899-12-30, the day the stored dates count from.
constexpr long kDaysMarch0To1899 = 693899;
// Days in 400, 100 and 4 Gregorian years.
constexpr long kDaysPer400Years = 146097;
// 25 groups of four years less the leap day a century year lacks: 25 * 1461 - 1.
constexpr long kDaysPer100Years = 36524;
constexpr long kDaysPer4Years = 1461;

}  // namespace

// Entry month - 1 gives the days before a month, and the difference to entry month its length:
// March has 90 - 59 = 31. The leap day is not included, so users of the table add it.
const oqInt32 oqcDateTimeUtilImpl::ms_arMonthDays[13] = {0,   31,  59,  90,  120, 151, 181,
                                                         212, 243, 273, 304, 334, 365};

bool oqcDateTimeUtilImpl::IsLeapYear(oqInt32 year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Reads fixed offsets, as in "2024-03-15 10:20:30". True says only that the text has 19
// characters, not that the fields form a real date.
bool oqcDateTimeUtilImpl::StringToDateTime(const oqString& text, oqcDateTime& dateTime) {
  if (text.size() != 19) return false;
  const auto field = [&text](size_t offset, size_t length) {
    return static_cast<oqInt32>(oqcStringUtil::TooqUInt32(text.substr(offset, length), NUMBASE_DEC));
  };
  dateTime.SetDateTime(field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2), field(17, 2));
  return true;
}

bool oqcDateTimeUtilImpl::DateFromCurTime(oqInt32 year, oqInt32 month, oqInt32 day, oqInt32 hour,
                                          oqInt32 minute, oqInt32 second, double& date) {
  // The month must be checked before it indexes the table below.
  if (year < 1970 || year > 3000 || month < 1 || month > 12) return false;
  const bool leap = IsLeapYear(year);
  const oqInt32 monthLength =
      ms_arMonthDays[month] - ms_arMonthDays[month - 1] + ((leap && month == 2) ? 1 : 0);
  if (day < 1 || day > monthLength) return false;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;

  // Leap days are counted by the year / 4, / 100 and / 400 terms. For 1970-01-01: 719050 + 492 -
  // 19 + 4 + 0 + 1 - 693959 = 25569, which is kMinDate.
  long days = static_cast<long>(year) * 365 + year / 4 - year / 100 + year / 400 + ms_arMonthDays[month - 1] +
              day - 693959;
  // The terms above already count this year's leap day, which has not come yet in January and
  // February.
  if (leap && month <= 2) --days;
  date = static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / kSecondsPerDay;
  return true;
}

bool oqcDateTimeUtilImpl::CurTimeFromDate(double date, std::tm& tm) {
  // The negated test also refuses NaN.
  if (!(date >= kMinDate && date <= kMaxDate)) return false;

  // Round to the nearest second before splitting into day and time of day.
  const double rounded = date + (date > 0.0 ? kHalfSecond : -kHalfSecond);
  // Dates in range are positive, so the cast rounds down: 25569.75 gives day 25569 and, below,
  // 64800 seconds, which is 18:00:00.
  const long wholeDays = static_cast<long>(rounded);
  const double magnitude = std::fabs(rounded);
  const long secondsOfDay = static_cast<long>((magnitude - std::floor(magnitude)) * kSecondsPerDay);

  // Calendar date by 400/100/4/1-year cycles, counted from 0000-03-01 so that the leap day closes
  // every cycle. The range check keeps the count positive.
  long rest = wholeDays + kDaysMarch0To1899;
  // Traced for 25569: rest 719468 holds 4 cycles of 400 years, then 3 centuries, 17 four-year
  // cycles and 1 year, leaving day 306 of the year that began in March 1969.
  const long cycles400 = rest / kDaysPer400Years;
  rest -= cycles400 * kDaysPer400Years;
  long centuries = rest / kDaysPer100Years;
  // 400 years are one day longer than four centuries, so 2000-02-29 would otherwise count as a
  // fifth century.
  if (centuries == 4) centuries = 3;  // the last day of a 400-year cycle
  rest -= centuries * kDaysPer100Years;
  const long cycles4 = rest / kDaysPer4Years;
  rest -= cycles4 * kDaysPer4Years;
  long years = rest / 365;
  if (years == 4) years = 3;  // the leap day closing a 4-year cycle
  rest -= years * 365;
  // rest: day of the year that starts on 1 March (0-305 for March to December, then January, February).
  oqInt32 year = static_cast<oqInt32>(cycles400 * 400 + centuries * 100 + cycles4 * 4 + years);
  // Months from March repeat in groups of five with 153 days (31, 30, 31, 30, 31). Day 306 gives
  // 1532 / 153 = 10, which is January, and the next line gives day 306 - 306 + 1 = 1.
  const oqInt32 marchMonth = static_cast<oqInt32>((5 * rest + 2) / 153);  // 0 = March
  const oqInt32 day = static_cast<oqInt32>(rest - (153 * marchMonth + 2) / 5 + 1);
  const oqInt32 month = marchMonth < 10 ? marchMonth + 3 : marchMonth - 9;
  // January and February belong to the March-based year that began the year before, so 1969
  // becomes 1970 in the example.
  if (month <= 2) ++year;

  std::tm result{};
  result.tm_year = year;
  result.tm_mon = month;
  result.tm_mday = day;
  result.tm_hour = static_cast<int>(secondsOfDay / 3600);
  result.tm_min = static_cast<int>(secondsOfDay / 60 % 60);
  result.tm_sec = static_cast<int>(secondsOfDay % 60);
  // Sunday is 1: for 1970-01-01, 719527 % 7 + 1 = 5, a Thursday.
  result.tm_wday = static_cast<int>((wholeDays + 693958) % 7) + 1;
  // Counts from 1, so 1 January is day 1.
  result.tm_yday = ms_arMonthDays[month - 1] + day + ((month > 2 && IsLeapYear(year)) ? 1 : 0);
  // Whether daylight saving applies is for the C library to work out from the zone's rules.
  result.tm_isdst = -1;
  // The caller's tm is written only here, so a refused date leaves it untouched.
  tm = result;
  return true;
}

// Friday 2024-03-15 goes from year 2024, month 3, weekday 6 to 124, 2, 5. The shift is applied
// blindly, so it must run just once per tm.
void oqcDateTimeUtilImpl::ConvertToStandardTM(std::tm& tm) {
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_wday -= 1;
}

void oqcDateTimeUtilImpl::ConvertToCurrentTM(std::tm& tm) {
  tm.tm_year += 1900;
  tm.tm_mon += 1;
  tm.tm_wday += 1;
}

bool oqcDateTimeUtilImpl::StandardTMToTimeT(const std::tm& tm, std::time_t& time, oqeDateTimeKind kind) {
  // mktime and timegm normalize the record they are given, so they work on a copy.
  std::tm copy = tm;
  std::time_t result;
  switch (kind) {
    case DATETIME_KIND_LOCAL:
      result = mktime(&copy);
      break;
    case DATETIME_KIND_UTC:
      result = timegm(&copy);
      break;
    default:
      // Any other kind converts nothing: the result is true and time keeps its old value.
      return true;
  }
  // -1 is how the C library reports failure; time is not written in that case.
  if (result == static_cast<std::time_t>(-1)) return false;
  time = result;
  return true;
}

bool oqcDateTimeUtilImpl::TimeTToStandardTM(std::time_t time, std::tm& tm, oqeDateTimeKind kind) {
  switch (kind) {
    case DATETIME_KIND_LOCAL:
      return LocalTime(&tm, &time);
    case DATETIME_KIND_UTC:
      return GmTime(&tm, &time);
    default:
      return true;
  }
}

bool oqcDateTimeUtilImpl::SystemTimeToTimeT(const oqsSYSTEMTIME& systemTime, std::time_t& time,
                                            oqeDateTimeKind kind) {
  std::tm tm{};
  tm.tm_year = systemTime.wYear - 1900;
  tm.tm_mon = systemTime.wMonth - 1;
  tm.tm_mday = systemTime.wDay;
  tm.tm_hour = systemTime.wHour;
  tm.tm_min = systemTime.wMinute;
  tm.tm_sec = systemTime.wSecond;
  // The zeroed record would claim that daylight saving is off and put summer times an hour out; a
  // negative value leaves the decision to mktime.
  tm.tm_isdst = -1;
  if (!StandardTMToTimeT(tm, time, kind)) {
    time = 0;
    return false;
  }
  return true;
}

bool oqcDateTimeUtilImpl::TimeTToSystemTime(std::time_t time, oqsSYSTEMTIME& systemTime, oqeDateTimeKind kind) {
  // Any other kind converts nothing, so the record is left as it is.
  if (kind != DATETIME_KIND_LOCAL && kind != DATETIME_KIND_UTC) return true;
  std::tm tm{};
  // systemTime is filled only after this succeeds, so a failure leaves it as it was.
  if (!TimeTToStandardTM(time, tm, kind)) return false;
  systemTime.wYear = static_cast<oqUInt16>(tm.tm_year + 1900);
  systemTime.wMonth = static_cast<oqUInt16>(tm.tm_mon + 1);
  systemTime.wDay = static_cast<oqUInt16>(tm.tm_mday);
  systemTime.wHour = static_cast<oqUInt16>(tm.tm_hour);
  systemTime.wMinute = static_cast<oqUInt16>(tm.tm_min);
  systemTime.wSecond = static_cast<oqUInt16>(tm.tm_sec);
  return true;
}

bool oqcDateTimeUtilImpl::LocalTime(std::tm* out, const std::time_t* time) { return oqfLocalTime(out, time); }

bool oqcDateTimeUtilImpl::GmTime(std::tm* out, const std::time_t* time) { return oqfGmTime(out, time); }

bool oqcDateTimeUtilImpl::DateToTimeT(double date, oqeDateTimeKind kind, std::time_t& time) {
  std::tm tm;
  if (!CurTimeFromDate(date, tm)) return false;
  ConvertToStandardTM(tm);
  return StandardTMToTimeT(tm, time, kind);
}

// A '%' at the end or before another character, "%%" included, makes the pattern invalid, and so
// does a pattern with no token at all.
bool oqcDateTimeUtilImpl::IsValidPattern(const oqString& pattern) {
  bool sawToken = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (pattern.compare(i, 3, "%#c") == 0) {
      i += 2;
    } else if (i + 1 < pattern.size() && oqString("YmdHMSAB").find(pattern[i + 1]) != oqString::npos) {
      i += 1;
    } else {
      return false;
    }
    sawToken = true;
  }
  return sawToken;
}

// "Due %#c" becomes "Due %A, %B %d, %Y, %H:%M:%S". Without a "%#c" the loop does not run and the
// last append copies the whole pattern.
oqString oqcDateTimeUtilImpl::ExpandPattern(const oqString& pattern) {
  static const oqString kLongForm = "%A, %B %d, %Y, %H:%M:%S";
  oqString result;
  size_t start = 0;
  for (size_t found; (found = pattern.find("%#c", start)) != oqString::npos; start = found + 3) {
    result.append(pattern, start, found - start);
    result += kLongForm;
  }
  result.append(pattern, start, oqString::npos);
  return result;
}

}  // namespace cmn
}  // namespace oq

/*
 * Converts the two freshness values between text and numbers by integer arithmetic alone, without
 * the C library's calendar or time zone functions. Parsing checks characters first, then ranges,
 * and stores the result only once the whole input has passed. Both date directions count years
 * from March, so a change to one has to be mirrored in the other.
 */
#include "trust/oqDocumentFreshness.h"

#include <cstdio>
#include <limits>

using oq::cmn::oqInt64;
using oq::cmn::oqString;
using oq::cmn::oqUInt64;

namespace {

constexpr oqInt64 kSecondsPerDay = 86400;

bool IsLeapYear(oqInt64 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(oqInt64 year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
oqInt64 DaysFromCivil(oqInt64 year, int month, int day) {
  // Counting from March puts the leap day last, so January and February belong to the year before.
  // 1970-01-01 becomes year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080; 4 * 146097
  // + 135080 is 719468, which the last line subtracts to reach 0.
  year -= month <= 2 ? 1 : 0;
  const oqInt64 era = year / 400;
  const oqInt64 yearOfEra = year - era * 400;
  const oqInt64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const oqInt64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The decimal number in text[at, at + width), digits only.
bool Digits(const oqString& text, size_t at, size_t width, int& value) {
  value = 0;
  // No bounds check here: the caller has already settled that text has 20 characters.
  for (size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

bool oqfParseSerial(const oqString& text, oqUInt64& serial) {
  if (text.empty()) return false;
  oqUInt64 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const oqUInt64 digit = static_cast<oqUInt64>(c - '0');
    // Tested before multiplying, because unsigned overflow wraps silently. After
    // 1844674407370955161 a digit 5 gives exactly the maximum and passes; a 6 is refused.
    if (value > (std::numeric_limits<oqUInt64>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  serial = value;
  return true;
}

bool oqfParseUtcTime(const oqString& text, oqInt64& seconds) {
  // 0123456789012345678 9
  // YYYY-MM-DDThh:mm:ss Z
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return false;
  }
  int year, month, day, hour, minute, second;
  if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
      !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second)) {
    return false;
  }
  // The month is checked before DaysInMonth uses it as an index. A leap second (60) is refused.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return true;
}

oqString oqfFormatUtcTime(oqInt64 seconds) {
  if (seconds < 0) return oqString();
  oqInt64 days = seconds / kSecondsPerDay;
  const oqInt64 rest = seconds % kSecondsPerDay;
  // Civil date from days since 1970-01-01 (the inverse of DaysFromCivil).
  days += 719468;
  const oqInt64 era = days / 146097;
  const oqInt64 dayOfEra = days - era * 146097;
  // Takes the leap days out before dividing by 365. On an era's last day, 146096, this is 146096 -
  // 100 + 4 - 1 = 145999, so year 399; without the last term it would be 400.
  const oqInt64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const oqInt64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const oqInt64 monthIndex = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  const oqInt64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  if (year > 9999) return oqString();
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(year), month, day,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

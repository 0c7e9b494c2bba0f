// A point in time, stored as an OLE Automation date: days since 1899-12-30 00:00, the fraction being
// the time of day.
#pragma once

#include <ctime>

#include "oq/cmn/oqTypes.h"
#include "oq/cmn/oqcDateTimeSpan.h"

namespace oq {
namespace cmn {

enum oqeDateTimeStatus { DATETIME_VALID = 0, DATETIME_INVALID = 1 };

// How the stored calendar fields relate to POSIX time.
enum oqeDateTimeKind { DATETIME_KIND_LOCAL = 0, DATETIME_KIND_UTC = 1 };

// A 64-bit count of 100-ns intervals since 1601-01-01 00:00 UTC, in two 32-bit halves.
struct oqsFILETIME {
  oqUInt32 dwLowDateTime;
  oqUInt32 dwHighDateTime;
};

class oqcDateTimeImpl;

// Valid dates lie from 25569 (1970-01-01 00:00) to 402134 (3001-01-01 00:00); calendar input is
// accepted for the years 1970 to 3000. Every conversion to and from POSIX time goes through the
// object's kind: a local date through the process's time zone, a UTC date through UTC.
class oqcDateTime {
 public:
  // Now, as a local time.
  static oqcDateTime GetCurrentTime();
  // Reads "YYYY-MM-DD hh:mm:ss" (any separators); see oqcDateTimeUtil::StringToDateTime.
  static bool StringToDateTime(const oqString& text, oqcDateTime& dateTime);
  // Not available: always false, dateTime untouched.
  static bool GetBootTime(oqcDateTime& dateTime);

  // Date 0, invalid.
  explicit oqcDateTime(oqeDateTimeKind kind = DATETIME_KIND_LOCAL);
  // The calendar time of a POSIX time in the given kind; date 0 and invalid when it cannot be
  // converted or lies outside the calendar range.
  explicit oqcDateTime(std::time_t time, oqeDateTimeKind kind = DATETIME_KIND_LOCAL);
  // The given OLE date, valid (no range check).
  explicit oqcDateTime(double date, oqeDateTimeKind kind = DATETIME_KIND_LOCAL);
  // Copies date, status, kind and milliseconds.
  oqcDateTime(const oqcDateTime& other);
  // Valid when the fields form a date of the years 1970 to 3000; otherwise date 0, invalid.
  oqcDateTime(oqInt32 year, oqInt32 month, oqInt32 day, oqInt32 hour, oqInt32 minute, oqInt32 second,
              oqeDateTimeKind kind = DATETIME_KIND_LOCAL);
  // From a file time: its whole seconds since 1970-01-01 UTC, then as from a POSIX time.
  explicit oqcDateTime(const oqsFILETIME& fileTime, oqeDateTimeKind kind = DATETIME_KIND_LOCAL);
  virtual ~oqcDateTime();

  // Calendar fields in the object's kind: month 1-12, day 1-31, day of week 1-7 (Sunday 1),
  // day of year from 0. 0 (day of year -1) for an invalid object or a failed conversion.
  oqInt32 GetYear() const;
  oqInt32 GetMonth() const;
  oqInt32 GetDay() const;
  oqInt32 GetHour() const;
  oqInt32 GetMinute() const;
  oqInt32 GetSecond() const;
  oqInt32 GetDayOfWeek() const;
  oqInt32 GetDayOfYear() const;
  // The same fields of the same point in time, in UTC.
  oqInt32 GetYear_UTC() const;
  oqInt32 GetMonth_UTC() const;
  oqInt32 GetDay_UTC() const;
  oqInt32 GetHour_UTC() const;
  oqInt32 GetMinute_UTC() const;
  oqInt32 GetSecond_UTC() const;
  oqInt32 GetDayOfWeek_UTC() const;
  oqInt32 GetDayOfYear_UTC() const;

  // Copies date, status, kind and milliseconds.
  oqcDateTime& operator=(const oqcDateTime& other);
  // The kind becomes local, then as the POSIX-time constructor.
  oqcDateTime& operator=(std::time_t time);
  // Sets the date and makes the object valid; the kind stays.
  oqcDateTime& operator=(double date);

  // Compare the two points in time in whole seconds (each date through its own kind), then by
  // milliseconds. Every comparison, != included, is false when either date lies outside the valid
  // range or cannot be converted. The status is not consulted.
  bool operator==(const oqcDateTime& other) const;
  bool operator!=(const oqcDateTime& other) const;
  bool operator<(const oqcDateTime& other) const;
  bool operator>(const oqcDateTime& other) const;
  bool operator<=(const oqcDateTime& other) const;
  bool operator>=(const oqcDateTime& other) const;

  // A new value of this object's kind; invalid (date 0) when either operand is invalid, otherwise
  // the moved date, valid, then range-checked.
  oqcDateTime operator+(const oqcDateTimeSpan& span) const;
  oqcDateTime operator-(const oqcDateTimeSpan& span) const;
  oqcDateTime& operator+=(const oqcDateTimeSpan& span);
  oqcDateTime& operator-=(const oqcDateTimeSpan& span);
  // The difference of the two dates in days; invalid (span 0) when either date is invalid.
  oqcDateTimeSpan operator-(const oqcDateTime& other) const;

  // Valid when the fields form a date of the years 1970 to 3000, else invalid with the date kept.
  // Returns the new status.
  oqeDateTimeStatus SetDateTime(oqInt32 year, oqInt32 month, oqInt32 day, oqInt32 hour, oqInt32 minute,
                                oqInt32 second);

  double GetDate() const;
  void SetDate(double date);
  oqeDateTimeStatus GetStatus() const;
  void SetStatus(oqeDateTimeStatus status);
  oqeDateTimeKind GetKind() const;
  void SetKind(oqeDateTimeKind kind);
  oqUInt16 GetMilSeconds() const;
  bool IsUTCTime() const;
  bool IsLocalTime() const;

  // Marks the object invalid when its date lies outside 25569 to 402134.
  void CheckRange();

  // strftime text of the point in time shown as local time (Format) or UTC (Format_UTC), whatever
  // the kind. The pattern holds at least one token and only the tokens %Y %m %d %H %M %S %A %B and
  // %#c ("%A, %B %d, %Y, %H:%M:%S"). "" for a refused pattern, an invalid object, a failed
  // conversion or a text longer than 127 bytes.
  oqString Format(const oqString& pattern) const;
  oqString Format_UTC(const oqString& pattern) const;
  // The same; a null pattern gives "".
  oqString Format(const char* pattern) const;
  oqString Format_UTC(const char* pattern) const;

 private:
  oqcDateTimeImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq

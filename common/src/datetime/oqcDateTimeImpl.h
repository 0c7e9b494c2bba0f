// State and conversions of oqcDateTime.
#pragma once

#include <ctime>

#include "oq/cmn/oqcDateTime.h"

namespace oq {
namespace cmn {

class oqcDateTimeImpl {
 public:
  // The calendar fields the getters report.
  enum Field { kYear, kMonth, kDay, kHour, kMinute, kSecond, kDayOfWeek, kDayOfYear };

  explicit oqcDateTimeImpl(oqeDateTimeKind kind);
  virtual ~oqcDateTimeImpl() = default;
  oqcDateTimeImpl(const oqcDateTimeImpl& other) = default;
  oqcDateTimeImpl& operator=(const oqcDateTimeImpl& other) = default;

  // The calendar time of a POSIX time in the given kind; date 0, invalid when that fails.
  void SetTime(std::time_t time, oqeDateTimeKind kind);
  oqeDateTimeStatus SetDateTime(oqInt32 year, oqInt32 month, oqInt32 day, oqInt32 hour, oqInt32 minute,
                                oqInt32 second);

  // One calendar field in the object's kind (utc false) or in UTC; 0 (day of year -1) on failure.
  oqInt32 GetField(Field field, bool utc) const;

  // Orders two points in time: false when they cannot be compared, else order is <0, 0 or >0.
  bool Compare(const oqcDateTimeImpl& other, int& order) const;

  // Sets this object to from's date moved by days (negative to go back), in from's kind; invalid
  // (date 0) when from or the span is invalid. from may be this object.
  void AssignShifted(const oqcDateTimeImpl& from, double days, bool spanValid);

  double GetDate() const { return m_date; }
  void SetDate(double date) { m_date = date; }
  oqeDateTimeStatus GetStatus() const { return m_status; }
  void SetStatus(oqeDateTimeStatus status) { m_status = status; }
  oqeDateTimeKind GetKind() const { return m_kind; }
  void SetKind(oqeDateTimeKind kind) { m_kind = kind; }
  oqUInt16 GetMilSeconds() const { return m_milliseconds; }

  void CheckRange();
  oqString Format(const oqString& pattern, bool utc) const;

 private:
  // The POSIX time of the stored date read in the object's kind.
  bool ToTimeT(std::time_t& time) const;

  double m_date = 0.0;
  oqeDateTimeStatus m_status = DATETIME_INVALID;
  oqeDateTimeKind m_kind;
  oqUInt16 m_milliseconds = 0;
};

}  // namespace cmn
}  // namespace oq

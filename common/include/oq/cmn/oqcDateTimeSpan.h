// A signed length of time, counted in days (the fraction being part of a day).
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

enum oqeDateTimeSpanStatus { DATETIMESPAN_VALID = 0, DATETIMESPAN_INVALID = 1 };

class oqcDateTimeSpanImpl;

// Valid spans lie within +-3615897 days. The parts d, h, m, s that the getters report come from the
// span truncated toward zero: d whole days, then the fraction times 86400 truncated to whole seconds.
// Every part carries the sign of the span.
class oqcDateTimeSpan {
 public:
  // Span 0, invalid.
  oqcDateTimeSpan();
  // The given number of days, valid (no range check).
  oqcDateTimeSpan(double days);
  oqcDateTimeSpan(const oqcDateTimeSpan& other);
  // Valid when hours lie within +-23 and minutes and seconds within +-59; otherwise span 0, invalid.
  oqcDateTimeSpan(oqInt32 days, oqInt32 hours, oqInt32 minutes, oqInt32 seconds);
  virtual ~oqcDateTimeSpan();

  // Same rule as the four-part constructor.
  void SetDateTimeSpan(oqInt32 days, oqInt32 hours, oqInt32 minutes, oqInt32 seconds);

  // Whole numbers built from the parts: d, d*24+h, d*1440+h*60+m, d*86400+h*3600+m*60+s.
  double GetTotalDays() const;
  double GetTotalHours() const;
  double GetTotalMinutes() const;
  double GetTotalSeconds() const;
  oqInt32 GetDays() const;
  oqInt32 GetHours() const;
  oqInt32 GetMinutes() const;
  oqInt32 GetSeconds() const;

  // Sets the span and makes it valid.
  oqcDateTimeSpan& operator=(double days);
  oqcDateTimeSpan& operator=(const oqcDateTimeSpan& other);
  // Invalid (span 0) when either operand is invalid; otherwise the sum or difference, range-checked.
  oqcDateTimeSpan operator+(const oqcDateTimeSpan& other) const;
  oqcDateTimeSpan operator-(const oqcDateTimeSpan& other) const;
  oqcDateTimeSpan& operator+=(const oqcDateTimeSpan& other);
  oqcDateTimeSpan& operator-=(const oqcDateTimeSpan& other);

  double GetSpan() const;
  void SetSpan(double days);
  oqeDateTimeSpanStatus GetStatus() const;
  void SetStatus(oqeDateTimeSpanStatus status);

  // Marks the span invalid when it lies outside +-3615897 days.
  void CheckRange();

  // The span as text. The pattern passes the same check as a date's pattern. %d gives the day count
  // (no padding), %H, %M and %S the two-digit hours, minutes and seconds (with a '-' for a negative
  // span); %Y, %m, %A and %B give nothing, and "%#c" stands for "%A, %B %d, %Y, %H:%M:%S".
  // "" for an invalid span, a refused pattern or a text longer than 127 bytes.
  oqString Format(const oqString& pattern) const;
  // The same; a null pattern gives "".
  oqString Format(const char* pattern) const;

 private:
  oqcDateTimeSpanImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq

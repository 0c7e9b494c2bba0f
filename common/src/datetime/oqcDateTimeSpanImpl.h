// State and arithmetic of oqcDateTimeSpan.
#pragma once

#include "oq/cmn/oqcDateTimeSpan.h"

namespace oq {
namespace cmn {

class oqcDateTimeSpanImpl {
 public:
  // Whole days, hours, minutes and seconds of a span, each with the span's sign.
  struct Parts {
    oqInt32 days = 0;
    oqInt32 hours = 0;
    oqInt32 minutes = 0;
    oqInt32 seconds = 0;
  };

  oqcDateTimeSpanImpl() = default;
  virtual ~oqcDateTimeSpanImpl() = default;
  oqcDateTimeSpanImpl(const oqcDateTimeSpanImpl& other) = default;
  oqcDateTimeSpanImpl& operator=(const oqcDateTimeSpanImpl& other) = default;

  void SetDateTimeSpan(oqInt32 days, oqInt32 hours, oqInt32 minutes, oqInt32 seconds);
  // All zero for a span too long to count in 32-bit days.
  Parts GetParts() const;

  // this = left + sign * right, range-checked; invalid (span 0) when either is invalid. Either operand
  // may be this object.
  void AssignSum(const oqcDateTimeSpanImpl& left, const oqcDateTimeSpanImpl& right, int sign);

  double GetSpan() const { return m_span; }
  void SetSpan(double days) { m_span = days; }
  oqeDateTimeSpanStatus GetStatus() const { return m_status; }
  void SetStatus(oqeDateTimeSpanStatus status) { m_status = status; }

  void CheckRange();
  oqString Format(const oqString& pattern) const;

 private:
  double m_span = 0.0;
  oqeDateTimeSpanStatus m_status = DATETIMESPAN_INVALID;
};

}  // namespace cmn
}  // namespace oq

#include "oqcDateTimeSpanImpl.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "oqcDateTimeUtilImpl.h"

namespace oq {
namespace cmn {

namespace {

constexpr double kMaxSpanDays = 3615897.0;

// Two digits of the magnitude, with a '-' in front of a negative value.
oqString TwoDigits(oqInt32 value) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%s%02d", value < 0 ? "-" : "", std::abs(value));
  return buffer;
}

}  // namespace

void oqcDateTimeSpanImpl::SetDateTimeSpan(oqInt32 days, oqInt32 hours, oqInt32 minutes, oqInt32 seconds) {
  if (hours < -23 || hours > 23 || minutes < -59 || minutes > 59 || seconds < -59 || seconds > 59) {
    m_span = 0.0;
    m_status = DATETIMESPAN_INVALID;
    return;
  }
  m_span = days + (hours * 3600 + minutes * 60 + seconds) / 86400.0;
  m_status = DATETIMESPAN_VALID;
}

oqcDateTimeSpanImpl::Parts oqcDateTimeSpanImpl::GetParts() const {
  Parts parts;
  // Keeps the truncation to int defined (NaN fails the test too).
  if (!(std::fabs(m_span) < 2147483647.0)) return parts;
  parts.days = static_cast<oqInt32>(m_span);
  const double fraction = m_span - parts.days;
  const oqInt32 total = static_cast<oqInt32>(fraction * 86400.0);
  parts.hours = total / 3600;
  parts.minutes = total / 60 - (total / 3600) * 60;
  parts.seconds = total % 60;
  return parts;
}

void oqcDateTimeSpanImpl::AssignSum(const oqcDateTimeSpanImpl& left, const oqcDateTimeSpanImpl& right, int sign) {
  if (left.m_status != DATETIMESPAN_VALID || right.m_status != DATETIMESPAN_VALID) {
    m_span = 0.0;
    m_status = DATETIMESPAN_INVALID;
    return;
  }
  m_span = sign < 0 ? left.m_span - right.m_span : left.m_span + right.m_span;
  m_status = DATETIMESPAN_VALID;
  CheckRange();
}

void oqcDateTimeSpanImpl::CheckRange() {
  if (!(m_span >= -kMaxSpanDays && m_span <= kMaxSpanDays)) m_status = DATETIMESPAN_INVALID;
}

oqString oqcDateTimeSpanImpl::Format(const oqString& pattern) const {
  if (m_status != DATETIMESPAN_VALID || !oqcDateTimeUtilImpl::IsValidPattern(pattern)) return oqString();
  const Parts parts = GetParts();
  const oqString expanded = oqcDateTimeUtilImpl::ExpandPattern(pattern);
  oqString text;
  for (size_t i = 0; i < expanded.size(); ++i) {
    if (expanded[i] != '%' || i + 1 >= expanded.size()) {
      text += expanded[i];
      continue;
    }
    // The pattern check leaves only single-letter tokens after the expansion; the calendar ones
    // (%Y %m %A %B) have no meaning for a length of time and give nothing.
    switch (expanded[++i]) {
      case 'd': text += std::to_string(parts.days); break;
      case 'H': text += TwoDigits(parts.hours); break;
      case 'M': text += TwoDigits(parts.minutes); break;
      case 'S': text += TwoDigits(parts.seconds); break;
      default: break;
    }
  }
  // Same limit as a formatted date: the text must fit 128 bytes with its terminating NUL.
  if (text.size() >= oqcDateTimeUtilImpl::kFormatBufferSize) return oqString();
  return text;
}

}  // namespace cmn
}  // namespace oq

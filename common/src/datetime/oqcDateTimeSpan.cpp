/*
 * Holds a length of time as a signed number of days plus a status, in an implementation object
 * that each span allocates, owns and deletes. Copying duplicates that state and does not share the
 * pointer. Sums and differences go through AssignSum, which gives span 0 and invalid when either
 * side is invalid and otherwise checks the range of the result.
 */
#include "oq/cmn/oqcDateTimeSpan.h"

#include "oqcDateTimeSpanImpl.h"

namespace oq {
namespace cmn {

oqcDateTimeSpan::oqcDateTimeSpan() : m_pImpl(new oqcDateTimeSpanImpl()) {}

// SetSpan stores only the number and a new implementation starts out invalid, so the status must
// be set as well.
oqcDateTimeSpan::oqcDateTimeSpan(double days) : m_pImpl(new oqcDateTimeSpanImpl()) {
  m_pImpl->SetSpan(days);
  m_pImpl->SetStatus(DATETIMESPAN_VALID);
}

oqcDateTimeSpan::oqcDateTimeSpan(const oqcDateTimeSpan& other) : m_pImpl(new oqcDateTimeSpanImpl(*other.m_pImpl)) {}

// 1 day and 6 hours give 1 + 21600 / 86400 = 1.25. Hours beyond 23, or minutes or seconds beyond
// 59, of either sign, give span 0 and invalid.
oqcDateTimeSpan::oqcDateTimeSpan(oqInt32 days, oqInt32 hours, oqInt32 minutes, oqInt32 seconds)
    : m_pImpl(new oqcDateTimeSpanImpl()) {
  m_pImpl->SetDateTimeSpan(days, hours, minutes, seconds);
}

oqcDateTimeSpan::~oqcDateTimeSpan() { oqfSafeDelete(m_pImpl); }

void oqcDateTimeSpan::SetDateTimeSpan(oqInt32 days, oqInt32 hours, oqInt32 minutes, oqInt32 seconds) {
  m_pImpl->SetDateTimeSpan(days, hours, minutes, seconds);
}

double oqcDateTimeSpan::GetTotalDays() const { return m_pImpl->GetParts().days; }

// What is left below a full hour is dropped: 1.25 days give 1 * 24 + 6 = 30.
double oqcDateTimeSpan::GetTotalHours() const {
  const auto parts = m_pImpl->GetParts();
  return parts.days * 24.0 + parts.hours;
}

double oqcDateTimeSpan::GetTotalMinutes() const {
  const auto parts = m_pImpl->GetParts();
  return parts.days * 1440.0 + parts.hours * 60.0 + parts.minutes;
}

double oqcDateTimeSpan::GetTotalSeconds() const {
  const auto parts = m_pImpl->GetParts();
  return parts.days * 86400.0 + parts.hours * 3600.0 + parts.minutes * 60.0 + parts.seconds;
}

// These four return the separate parts, not totals: a span of -1.25 has days -1 and hours -6.
oqInt32 oqcDateTimeSpan::GetDays() const { return m_pImpl->GetParts().days; }
oqInt32 oqcDateTimeSpan::GetHours() const { return m_pImpl->GetParts().hours; }
oqInt32 oqcDateTimeSpan::GetMinutes() const { return m_pImpl->GetParts().minutes; }
oqInt32 oqcDateTimeSpan::GetSeconds() const { return m_pImpl->GetParts().seconds; }

oqcDateTimeSpan& oqcDateTimeSpan::operator=(double days) {
  m_pImpl->SetSpan(days);
  m_pImpl->SetStatus(DATETIMESPAN_VALID);
  return *this;
}

oqcDateTimeSpan& oqcDateTimeSpan::operator=(const oqcDateTimeSpan& other) {
  if (this != &other) *m_pImpl = *other.m_pImpl;
  return *this;
}

oqcDateTimeSpan oqcDateTimeSpan::operator+(const oqcDateTimeSpan& other) const {
  oqcDateTimeSpan result;
  result.m_pImpl->AssignSum(*m_pImpl, *other.m_pImpl, +1);
  return result;
}

oqcDateTimeSpan oqcDateTimeSpan::operator-(const oqcDateTimeSpan& other) const {
  oqcDateTimeSpan result;
  result.m_pImpl->AssignSum(*m_pImpl, *other.m_pImpl, -1);
  return result;
}

oqcDateTimeSpan& oqcDateTimeSpan::operator+=(const oqcDateTimeSpan& other) {
  m_pImpl->AssignSum(*m_pImpl, *other.m_pImpl, +1);
  return *this;
}

oqcDateTimeSpan& oqcDateTimeSpan::operator-=(const oqcDateTimeSpan& other) {
  m_pImpl->AssignSum(*m_pImpl, *other.m_pImpl, -1);
  return *this;
}

double oqcDateTimeSpan::GetSpan() const { return m_pImpl->GetSpan(); }
// Leaves the status alone, so a default-constructed span stays invalid, whereas assigning a number
// makes it valid.
void oqcDateTimeSpan::SetSpan(double days) { m_pImpl->SetSpan(days); }
oqeDateTimeSpanStatus oqcDateTimeSpan::GetStatus() const { return m_pImpl->GetStatus(); }
void oqcDateTimeSpan::SetStatus(oqeDateTimeSpanStatus status) { m_pImpl->SetStatus(status); }
// Can only turn the status to invalid, never back to valid.
void oqcDateTimeSpan::CheckRange() { m_pImpl->CheckRange(); }
oqString oqcDateTimeSpan::Format(const oqString& pattern) const { return m_pImpl->Format(pattern); }
oqString oqcDateTimeSpan::Format(const char* pattern) const {
  // A null pattern is caught here, before it would be turned into an oqString.
  return pattern == nullptr ? oqString() : m_pImpl->Format(pattern);
}

}  // namespace cmn
}  // namespace oq


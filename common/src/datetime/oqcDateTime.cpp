/*
 * A date value with its own heap-allocated implementation, which stores a count of days as a
 * double together with a status and a kind (local or UTC, for example). Constructors and setters
 * fill that record, the getters and Format read calendar fields from it, and the operators compare
 * or shift it. Failures are not thrown: they show as an invalid status, a failure value from a
 * getter, an empty string or a comparison that is false. Callers therefore check GetStatus before
 * they rely on a result.
 */
#include "oq/cmn/oqcDateTime.h"

#include "oq/cmn/oqcDateTimeUtil.h"
#include "oqcDateTimeImpl.h"

namespace oq {
namespace cmn {

namespace {
// 100-ns intervals from 1601-01-01 to 1970-01-01, and per second.
constexpr oqUInt64 kFileTimeEpochOffset = 116444736000000000ULL;
constexpr oqUInt64 kFileTimeTicksPerSecond = 10000000ULL;
}  // namespace

// The clock is read in whole seconds.
oqcDateTime oqcDateTime::GetCurrentTime() { return oqcDateTime(std::time(nullptr), DATETIME_KIND_LOCAL); }

bool oqcDateTime::StringToDateTime(const oqString& text, oqcDateTime& dateTime) {
  return oqcDateTimeUtil::StringToDateTime(text, dateTime);
}

bool oqcDateTime::GetBootTime(oqcDateTime& /*dateTime*/) { return false; }

oqcDateTime::oqcDateTime(oqeDateTimeKind kind) : m_pImpl(new oqcDateTimeImpl(kind)) {}

// SetTime also decides the status: a time it cannot convert leaves day count 0 and
// DATETIME_INVALID.
oqcDateTime::oqcDateTime(std::time_t time, oqeDateTimeKind kind) : m_pImpl(new oqcDateTimeImpl(kind)) {
  m_pImpl->SetTime(time, kind);
}

// The number is marked valid as given; CheckRange is the call that rejects a value outside the
// supported range.
oqcDateTime::oqcDateTime(double date, oqeDateTimeKind kind) : m_pImpl(new oqcDateTimeImpl(kind)) {
  m_pImpl->SetDate(date);
  m_pImpl->SetStatus(DATETIME_VALID);
}

// Copies the record and not the pointer, so each object deletes its own implementation.
oqcDateTime::oqcDateTime(const oqcDateTime& other) : m_pImpl(new oqcDateTimeImpl(*other.m_pImpl)) {}

oqcDateTime::oqcDateTime(oqInt32 year, oqInt32 month, oqInt32 day, oqInt32 hour, oqInt32 minute, oqInt32 second,
                         oqeDateTimeKind kind)
    : m_pImpl(new oqcDateTimeImpl(kind)) {
  m_pImpl->SetDateTime(year, month, day, hour, minute, second);
}

oqcDateTime::oqcDateTime(const oqsFILETIME& fileTime, oqeDateTimeKind kind) : m_pImpl(new oqcDateTimeImpl(kind)) {
  // The high half counts units of 2^32: high 1 and low 5 give 4294967301. In the conversion below,
  // 10000000 ticks after the 1970 offset give 1 second, and 15000000 ticks before it give -1. The
  // larger value is the one subtracted from in both branches, because the arithmetic is unsigned.
  const oqUInt64 ticks = (static_cast<oqUInt64>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
  // A file time before 1970 gives a negative POSIX time (truncated toward zero), never a wrapped one.
  const oqInt64 seconds = ticks >= kFileTimeEpochOffset
                              ? static_cast<oqInt64>((ticks - kFileTimeEpochOffset) / kFileTimeTicksPerSecond)
                              : -static_cast<oqInt64>((kFileTimeEpochOffset - ticks) / kFileTimeTicksPerSecond);
  m_pImpl->SetTime(static_cast<std::time_t>(seconds), kind);
}

oqcDateTime::~oqcDateTime() { oqfSafeDelete(m_pImpl); }

// These getters give the fields in the time of the object's own kind. They return 0 on failure,
// which for the hour, minute and second is also an ordinary value, so only GetStatus can tell an
// invalid date from midnight.
oqInt32 oqcDateTime::GetYear() const { return m_pImpl->GetField(oqcDateTimeImpl::kYear, false); }
oqInt32 oqcDateTime::GetMonth() const { return m_pImpl->GetField(oqcDateTimeImpl::kMonth, false); }
oqInt32 oqcDateTime::GetDay() const { return m_pImpl->GetField(oqcDateTimeImpl::kDay, false); }
oqInt32 oqcDateTime::GetHour() const { return m_pImpl->GetField(oqcDateTimeImpl::kHour, false); }
oqInt32 oqcDateTime::GetMinute() const { return m_pImpl->GetField(oqcDateTimeImpl::kMinute, false); }
oqInt32 oqcDateTime::GetSecond() const { return m_pImpl->GetField(oqcDateTimeImpl::kSecond, false); }
oqInt32 oqcDateTime::GetDayOfWeek() const { return m_pImpl->GetField(oqcDateTimeImpl::kDayOfWeek, false); }
// Fails with -1, unlike the other fields.
oqInt32 oqcDateTime::GetDayOfYear() const { return m_pImpl->GetField(oqcDateTimeImpl::kDayOfYear, false); }

// The _UTC getters start from the same stored date but break it down as UTC, whatever the kind.
oqInt32 oqcDateTime::GetYear_UTC() const { return m_pImpl->GetField(oqcDateTimeImpl::kYear, true); }
oqInt32 oqcDateTime::GetMonth_UTC() const { return m_pImpl->GetField(oqcDateTimeImpl::kMonth, true); }
oqInt32 oqcDateTime::GetDay_UTC() const { return m_pImpl->GetField(oqcDateTimeImpl::kDay, true); }
oqInt32 oqcDateTime::GetHour_UTC() const { return m_pImpl->GetField(oqcDateTimeImpl::kHour, true); }
oqInt32 oqcDateTime::GetMinute_UTC() const { return m_pImpl->GetField(oqcDateTimeImpl::kMinute, true); }
oqInt32 oqcDateTime::GetSecond_UTC() const { return m_pImpl->GetField(oqcDateTimeImpl::kSecond, true); }
oqInt32 oqcDateTime::GetDayOfWeek_UTC() const { return m_pImpl->GetField(oqcDateTimeImpl::kDayOfWeek, true); }
oqInt32 oqcDateTime::GetDayOfYear_UTC() const { return m_pImpl->GetField(oqcDateTimeImpl::kDayOfYear, true); }

oqcDateTime& oqcDateTime::operator=(const oqcDateTime& other) {
  // Copies status and kind along with the date; each object keeps its own implementation.
  if (this != &other) *m_pImpl = *other.m_pImpl;
  return *this;
}

oqcDateTime& oqcDateTime::operator=(std::time_t time) {
  // The kind becomes local even if the object was UTC before.
  m_pImpl->SetTime(time, DATETIME_KIND_LOCAL);
  return *this;
}

oqcDateTime& oqcDateTime::operator=(double date) {
  // No kind is passed here, unlike in the assignment from time_t.
  m_pImpl->SetDate(date);
  m_pImpl->SetStatus(DATETIME_VALID);
  return *this;
}

// Compare fails when either side has no POSIX time, and each of the six comparison operators then
// returns false, != included. So !(a == b) does not mean the same as a != b, and a sort must not
// be given such dates.
bool oqcDateTime::operator==(const oqcDateTime& other) const {
  int order = 0;
  return m_pImpl->Compare(*other.m_pImpl, order) && order == 0;
}

bool oqcDateTime::operator!=(const oqcDateTime& other) const {
  int order = 0;
  return m_pImpl->Compare(*other.m_pImpl, order) && order != 0;
}

bool oqcDateTime::operator<(const oqcDateTime& other) const {
  int order = 0;
  return m_pImpl->Compare(*other.m_pImpl, order) && order < 0;
}

bool oqcDateTime::operator>(const oqcDateTime& other) const {
  int order = 0;
  return m_pImpl->Compare(*other.m_pImpl, order) && order > 0;
}

bool oqcDateTime::operator<=(const oqcDateTime& other) const {
  int order = 0;
  return m_pImpl->Compare(*other.m_pImpl, order) && order <= 0;
}

bool oqcDateTime::operator>=(const oqcDateTime& other) const {
  int order = 0;
  return m_pImpl->Compare(*other.m_pImpl, order) && order >= 0;
}

oqcDateTime oqcDateTime::operator+(const oqcDateTimeSpan& span) const {
  // The result is a new object, so this date stays unchanged. An invalid date or span makes it
  // invalid with day count 0, and so does leaving the supported range, though the day count is
  // then kept.
  oqcDateTime result(GetKind());
  result.m_pImpl->AssignShifted(*m_pImpl, span.GetSpan(), span.GetStatus() == DATETIMESPAN_VALID);
  return result;
}

oqcDateTime oqcDateTime::operator-(const oqcDateTimeSpan& span) const {
  oqcDateTime result(GetKind());
  // Subtraction is a shift by the negated span: 1.5 days becomes -1.5.
  result.m_pImpl->AssignShifted(*m_pImpl, -span.GetSpan(), span.GetStatus() == DATETIMESPAN_VALID);
  return result;
}

oqcDateTime& oqcDateTime::operator+=(const oqcDateTimeSpan& span) {
  // Source and target are the same object here, which AssignShifted allows for.
  m_pImpl->AssignShifted(*m_pImpl, span.GetSpan(), span.GetStatus() == DATETIMESPAN_VALID);
  return *this;
}

oqcDateTime& oqcDateTime::operator-=(const oqcDateTimeSpan& span) {
  m_pImpl->AssignShifted(*m_pImpl, -span.GetSpan(), span.GetStatus() == DATETIMESPAN_VALID);
  return *this;
}

oqcDateTimeSpan oqcDateTime::operator-(const oqcDateTime& other) const {
  // An invalid operand gives a default-constructed span.
  if (GetStatus() != DATETIME_VALID || other.GetStatus() != DATETIME_VALID) return oqcDateTimeSpan();
  // The raw day counts are subtracted, so 10.5 minus 9.0 is 1.5 days. Both dates should be of the
  // same kind, since nothing is converted to a common time as it is in the comparisons.
  return oqcDateTimeSpan(GetDate() - other.GetDate());
}

oqeDateTimeStatus oqcDateTime::SetDateTime(oqInt32 year, oqInt32 month, oqInt32 day, oqInt32 hour,
                                           oqInt32 minute, oqInt32 second) {
  // The returned status is also stored, so GetStatus gives the same answer afterwards.
  return m_pImpl->SetDateTime(year, month, day, hour, minute, second);
}

double oqcDateTime::GetDate() const { return m_pImpl->GetDate(); }
// The constructor and the assignment from double follow this call with SetStatus(DATETIME_VALID).
void oqcDateTime::SetDate(double date) { m_pImpl->SetDate(date); }
oqeDateTimeStatus oqcDateTime::GetStatus() const { return m_pImpl->GetStatus(); }
void oqcDateTime::SetStatus(oqeDateTimeStatus status) { m_pImpl->SetStatus(status); }
oqeDateTimeKind oqcDateTime::GetKind() const { return m_pImpl->GetKind(); }
void oqcDateTime::SetKind(oqeDateTimeKind kind) { m_pImpl->SetKind(kind); }
oqUInt16 oqcDateTime::GetMilSeconds() const { return m_pImpl->GetMilSeconds(); }
bool oqcDateTime::IsUTCTime() const { return GetKind() == DATETIME_KIND_UTC; }
bool oqcDateTime::IsLocalTime() const { return GetKind() == DATETIME_KIND_LOCAL; }
// Can only turn the status invalid; a date back in range does not become valid through it.
void oqcDateTime::CheckRange() { m_pImpl->CheckRange(); }

// An invalid date or a pattern that is not accepted gives an empty string.
oqString oqcDateTime::Format(const oqString& pattern) const { return m_pImpl->Format(pattern, false); }
oqString oqcDateTime::Format_UTC(const oqString& pattern) const { return m_pImpl->Format(pattern, true); }
oqString oqcDateTime::Format(const char* pattern) const {
  // Null has to be caught before the pattern is converted to an oqString.
  return pattern == nullptr ? oqString() : m_pImpl->Format(pattern, false);
}
oqString oqcDateTime::Format_UTC(const char* pattern) const {
  return pattern == nullptr ? oqString() : m_pImpl->Format(pattern, true);
}

}  // namespace cmn
}  // namespace oq

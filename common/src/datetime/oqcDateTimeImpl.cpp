/*
 * Keeps a date as a fractional day count with separate milliseconds, a kind and a status. Setting
 * goes from calendar fields to the day count; reading goes back through ToTimeT to a POSIX time
 * and then to a std::tm, so fields, text and comparisons share that one conversion. The kind takes
 * part in it, so the same day count can mean different moments.
 */
#include "oqcDateTimeImpl.h"

#include "oqcDateTimeUtilImpl.h"

namespace oq {
namespace cmn {

using Util = oqcDateTimeUtilImpl;

oqcDateTimeImpl::oqcDateTimeImpl(oqeDateTimeKind kind) : m_kind(kind) {}

void oqcDateTimeImpl::SetTime(std::time_t time, oqeDateTimeKind kind) {
  m_kind = kind;
  // Invalid with day count 0 until the conversion succeeds, so the early return needs no cleanup.
  m_date = 0.0;
  m_status = DATETIME_INVALID;
  // A kind that converts nothing leaves the zeroed record, which no calendar check accepts.
  std::tm tm{};
  if (!Util::TimeTToStandardTM(time, tm, kind)) return;
  // std::tm counts years from 1900 and months from 0, while DateFromCurTime takes calendar
  // numbers, as SetDateTime also passes them.
  Util::ConvertToCurrentTM(tm);
  double date = 0.0;
  if (Util::DateFromCurTime(tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, date)) {
    m_date = date;
    m_status = DATETIME_VALID;
  }
}

oqeDateTimeStatus oqcDateTimeImpl::SetDateTime(oqInt32 year, oqInt32 month, oqInt32 day, oqInt32 hour,
                                               oqInt32 minute, oqInt32 second) {
  m_status = Util::DateFromCurTime(year, month, day, hour, minute, second, m_date) ? DATETIME_VALID
                                                                                     : DATETIME_INVALID;
  return m_status;
}

bool oqcDateTimeImpl::ToTimeT(std::time_t& time) const {
  // Only the two kinds have a relation to POSIX time.
  if (m_kind != DATETIME_KIND_LOCAL && m_kind != DATETIME_KIND_UTC) return false;
  return Util::DateToTimeT(m_date, m_kind, time);
}

oqInt32 oqcDateTimeImpl::GetField(Field field, bool utc) const {
  // The day of the year reports failure as -1, the other fields as 0.
  const oqInt32 failure = field == kDayOfYear ? -1 : 0;
  std::time_t time = 0;
  if (m_status != DATETIME_VALID || !ToTimeT(time)) return failure;
  std::tm tm{};
  if (!(utc ? Util::GmTime(&tm, &time) : Util::TimeTToStandardTM(time, tm, m_kind))) return failure;
  Util::ConvertToCurrentTM(tm);
  switch (field) {
    case kYear: return tm.tm_year;
    case kMonth: return tm.tm_mon;
    case kDay: return tm.tm_mday;
    case kHour: return tm.tm_hour;
    case kMinute: return tm.tm_min;
    case kSecond: return tm.tm_sec;
    case kDayOfWeek: return tm.tm_wday;
    case kDayOfYear: return tm.tm_yday;
  }
  // Reached only with a value outside the enumeration.
  return failure;
}

bool oqcDateTimeImpl::Compare(const oqcDateTimeImpl& other, int& order) const {
  std::time_t mine = 0;
  std::time_t theirs = 0;
  // On failure order is not written, so callers must test the result first.
  if (!ToTimeT(mine) || !other.ToTimeT(theirs)) return false;
  if (mine != theirs) {
    order = mine < theirs ? -1 : 1;
  } else {
    // Milliseconds decide only within the same second: 250 against 100 gives 150. Callers use just
    // the sign.
    order = static_cast<int>(m_milliseconds) - static_cast<int>(other.m_milliseconds);
  }
  return true;
}

void oqcDateTimeImpl::AssignShifted(const oqcDateTimeImpl& from, double days, bool spanValid) {
  // Validity and the new date are computed before any member is written, because from may be this
  // very object, as in the += and -= operators.
  const bool valid = from.m_status == DATETIME_VALID && spanValid;
  const double date = from.m_date + days;
  m_kind = from.m_kind;
  m_date = valid ? date : 0.0;
  m_status = valid ? DATETIME_VALID : DATETIME_INVALID;
  CheckRange();
}

void oqcDateTimeImpl::CheckRange() {
  // Written as a negated range test so that NaN, which fails both comparisons, also becomes
  // invalid.
  if (!(m_date >= Util::kMinDate && m_date <= Util::kMaxDate)) m_status = DATETIME_INVALID;
}

oqString oqcDateTimeImpl::Format(const oqString& pattern, bool utc) const {
  if (!Util::IsValidPattern(pattern) || m_status != DATETIME_VALID) return oqString();
  std::time_t time = 0;
  if (!ToTimeT(time)) return oqString();
  std::tm tm{};
  // strftime needs the plain std::tm counting, so ConvertToCurrentTM is not applied here as it is
  // in GetField.
  if (!(utc ? Util::GmTime(&tm, &time) : Util::LocalTime(&tm, &time))) return oqString();
  char buffer[Util::kFormatBufferSize];
  const size_t length = strftime(buffer, sizeof(buffer), Util::ExpandPattern(pattern).c_str(), &tm);
  // strftime returns 0 when the text does not fit, and the buffer contents are then unspecified,
  // so they are not used.
  return length == 0 ? oqString() : oqString(buffer, length);
}

}  // namespace cmn
}  // namespace oq

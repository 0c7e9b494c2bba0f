/*
 * Public entry points that hand each call to the function of the same name in oqcDateTimeUtilImpl
 * and keep no state. They lead from a stored date to a tm in current form (full year, months and
 * weekdays counted from 1), from there to the C library's standard form, and on to a POSIX time or
 * a system-time record.
 */
#include "oq/cmn/oqcDateTimeUtil.h"

#include "oqcDateTimeUtilImpl.h"

namespace oq {
namespace cmn {

bool oqcDateTimeUtil::StringToDateTime(const oqString& text, oqcDateTime& dateTime) {
  return oqcDateTimeUtilImpl::StringToDateTime(text, dateTime);
}

bool oqcDateTimeUtil::DateFromCurTime(oqInt32 year, oqInt32 month, oqInt32 day, oqInt32 hour, oqInt32 minute,
                                      oqInt32 second, double& date) {
  return oqcDateTimeUtilImpl::DateFromCurTime(year, month, day, hour, minute, second, date);
}

bool oqcDateTimeUtil::CurTimeFromDate(double date, std::tm& tm) {
  return oqcDateTimeUtilImpl::CurTimeFromDate(date, tm);
}

// Must come before StandardTMToTimeT when the tm was filled by CurTimeFromDate.
void oqcDateTimeUtil::ConvertToStandardTM(std::tm& tm) { oqcDateTimeUtilImpl::ConvertToStandardTM(tm); }

void oqcDateTimeUtil::ConvertToCurrentTM(std::tm& tm) { oqcDateTimeUtilImpl::ConvertToCurrentTM(tm); }

bool oqcDateTimeUtil::StandardTMToTimeT(const std::tm& tm, std::time_t& time, oqeDateTimeKind kind) {
  return oqcDateTimeUtilImpl::StandardTMToTimeT(tm, time, kind);
}

bool oqcDateTimeUtil::TimeTToStandardTM(std::time_t time, std::tm& tm, oqeDateTimeKind kind) {
  return oqcDateTimeUtilImpl::TimeTToStandardTM(time, tm, kind);
}

// time becomes 0 when the conversion fails.
bool oqcDateTimeUtil::SystemTimeToTimeT(const oqsSYSTEMTIME& systemTime, std::time_t& time, oqeDateTimeKind kind) {
  return oqcDateTimeUtilImpl::SystemTimeToTimeT(systemTime, time, kind);
}

bool oqcDateTimeUtil::TimeTToSystemTime(std::time_t time, oqsSYSTEMTIME& systemTime, oqeDateTimeKind kind) {
  return oqcDateTimeUtilImpl::TimeTToSystemTime(time, systemTime, kind);
}

}  // namespace cmn
}  // namespace oq

// Calendar time: OLE dates, spans, conversions and formatting, checked against the C library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "oq/cmn/oqcDateTime.h"
#include "oq/cmn/oqcDateTimeSpan.h"
#include "oq/cmn/oqcDateTimeUtil.h"
#include "oq/cmn/oqcFileFind.h"
#include "support/TestSupport.h"

using namespace oq::cmn;

namespace {

// Sets TZ for the lifetime of the object and restores the previous setting afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* previous = std::getenv("TZ");
    if (previous != nullptr) previous_ = previous;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

std::tm GmTime(std::time_t t) {
  std::tm tm{};
  EXPECT_NE(gmtime_r(&t, &tm), nullptr);
  return tm;
}

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  EXPECT_NE(localtime_r(&t, &tm), nullptr);
  return tm;
}

std::time_t TimeGm(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

// The eight getters against a C-library broken-down time (standard form).
void ExpectFields(const oqcDateTime& dt, const std::tm& tm, bool utc) {
  EXPECT_EQ(utc ? dt.GetYear_UTC() : dt.GetYear(), tm.tm_year + 1900);
  EXPECT_EQ(utc ? dt.GetMonth_UTC() : dt.GetMonth(), tm.tm_mon + 1);
  EXPECT_EQ(utc ? dt.GetDay_UTC() : dt.GetDay(), tm.tm_mday);
  EXPECT_EQ(utc ? dt.GetHour_UTC() : dt.GetHour(), tm.tm_hour);
  EXPECT_EQ(utc ? dt.GetMinute_UTC() : dt.GetMinute(), tm.tm_min);
  EXPECT_EQ(utc ? dt.GetSecond_UTC() : dt.GetSecond(), tm.tm_sec);
  EXPECT_EQ(utc ? dt.GetDayOfWeek_UTC() : dt.GetDayOfWeek(), tm.tm_wday + 1);
  EXPECT_EQ(utc ? dt.GetDayOfYear_UTC() : dt.GetDayOfYear(), tm.tm_yday);
}

// All comparison operators at once, so that a test can state the full expected outcome.
struct Ordering {
  bool eq, ne, lt, gt, le, ge;
  bool operator==(const Ordering& o) const {
    return eq == o.eq && ne == o.ne && lt == o.lt && gt == o.gt && le == o.le && ge == o.ge;
  }
};
Ordering Compare(const oqcDateTime& a, const oqcDateTime& b) {
  return {a == b, a != b, a < b, a > b, a <= b, a >= b};
}
constexpr Ordering kEqual{true, false, false, false, true, true};
constexpr Ordering kLess{false, true, true, false, true, false};
constexpr Ordering kGreater{false, true, false, true, false, true};
constexpr Ordering kIncomparable{false, false, false, false, false, false};

std::ostream& operator<<(std::ostream& os, const Ordering& o) {
  return os << "{== " << o.eq << ", != " << o.ne << ", < " << o.lt << ", > " << o.gt << ", <= " << o.le
            << ", >= " << o.ge << "}";
}

}  // namespace

// --- Calendar input -------------------------------------------------------------------------------

TEST(DateTimeCalendar, DateFromCurTimeAcceptsOnlyRealDatesOfTheRange) {
  struct Case {
    int y, mo, d, h, mi, s;
    bool valid;
    double date;  // checked when valid and not NaN
  };
  const double kAny = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {1970, 1, 1, 0, 0, 0, true, 25569.0},
      {2000, 1, 1, 12, 0, 0, true, 36526.5},
      {2024, 2, 29, 0, 0, 0, true, 45351.0},
      {2000, 2, 29, 0, 0, 0, true, 36585.0},  // divisible by 400: leap
      {2024, 3, 1, 0, 0, 0, true, 45352.0},
      {2024, 1, 31, 6, 0, 0, true, 45322.25},
      {3000, 12, 31, 23, 59, 59, true, 402134.0 - 1.0 / 86400.0},
      {2023, 2, 29, 0, 0, 0, false, kAny},
      {2100, 2, 29, 0, 0, 0, false, kAny},  // divisible by 100 only: common
      {1969, 12, 31, 23, 59, 59, false, kAny},
      {3001, 1, 1, 0, 0, 0, false, kAny},
      {2024, 4, 31, 0, 0, 0, false, kAny},
      {2024, 0, 1, 0, 0, 0, false, kAny},
      {2024, 13, 1, 0, 0, 0, false, kAny},
      {2024, 1, 0, 0, 0, 0, false, kAny},
      {2024, 1, 32, 0, 0, 0, false, kAny},
      {2024, 1, 1, 24, 0, 0, false, kAny},
      {2024, 1, 1, 0, 60, 0, false, kAny},
      {2024, 1, 1, 0, 0, 60, false, kAny},
      {2024, 1, 1, -1, 0, 0, false, kAny},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s);
    double date = -7.0;
    EXPECT_EQ(oqcDateTimeUtil::DateFromCurTime(c.y, c.mo, c.d, c.h, c.mi, c.s, date), c.valid);
    if (!c.valid) {
      EXPECT_EQ(date, -7.0) << "a refused date must not be written";
    } else if (!std::isnan(c.date)) {
      EXPECT_NEAR(date, c.date, 1e-9);
    }
    const oqcDateTime dt(c.y, c.mo, c.d, c.h, c.mi, c.s, DATETIME_KIND_UTC);
    EXPECT_EQ(dt.GetStatus(), c.valid ? DATETIME_VALID : DATETIME_INVALID);
    if (!c.valid) {
      EXPECT_EQ(dt.GetDate(), 0.0);
    }
  }
}

TEST(DateTimeCalendar, CurTimeFromDateCoversExactlyTheValidRange) {
  std::tm tm{};
  ASSERT_TRUE(oqcDateTimeUtil::CurTimeFromDate(25569.0, tm));
  EXPECT_EQ(tm.tm_year, 1970);
  EXPECT_EQ(tm.tm_mon, 1);
  EXPECT_EQ(tm.tm_mday, 1);
  EXPECT_EQ(tm.tm_wday, 5);  // Thursday, Sunday being 1
  EXPECT_EQ(tm.tm_yday, 1);  // counted from 1 in the current form

  ASSERT_TRUE(oqcDateTimeUtil::CurTimeFromDate(402134.0, tm));
  EXPECT_EQ(tm.tm_year, 3001);
  EXPECT_EQ(tm.tm_mon, 1);
  EXPECT_EQ(tm.tm_mday, 1);
  EXPECT_EQ(tm.tm_hour, 0);

  ASSERT_TRUE(oqcDateTimeUtil::CurTimeFromDate(36526.5, tm));
  EXPECT_EQ(tm.tm_year, 2000);
  EXPECT_EQ(tm.tm_hour, 12);
  EXPECT_EQ(tm.tm_min, 0);
  EXPECT_EQ(tm.tm_sec, 0);

  // 2024-12-31, a leap year's last day.
  ASSERT_TRUE(oqcDateTimeUtil::CurTimeFromDate(45657.0, tm));
  EXPECT_EQ(tm.tm_mon, 12);
  EXPECT_EQ(tm.tm_mday, 31);
  EXPECT_EQ(tm.tm_yday, 366);

  for (double outside : {25568.999, 402134.0001, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(outside);
    std::tm untouched{};
    untouched.tm_year = 77;
    EXPECT_FALSE(oqcDateTimeUtil::CurTimeFromDate(outside, untouched));
    EXPECT_EQ(untouched.tm_year, 77);
  }
}

TEST(DateTimeCalendar, CurTimeFromDateRoundsToTheNearestSecond) {
  std::tm tm{};
  // 23:59:59.6 on 2024-01-31 rounds into the next day.
  ASSERT_TRUE(oqcDateTimeUtil::CurTimeFromDate(45322.0 + 86399.6 / 86400.0, tm));
  EXPECT_EQ(tm.tm_mon, 2);
  EXPECT_EQ(tm.tm_mday, 1);
  EXPECT_EQ(tm.tm_hour, 0);
  EXPECT_EQ(tm.tm_sec, 0);
  EXPECT_EQ(tm.tm_wday, 5);  // Thursday 2024-02-01
  // 08:05:09.4 stays at 08:05:09.
  ASSERT_TRUE(oqcDateTimeUtil::CurTimeFromDate(45322.0 + (8 * 3600 + 5 * 60 + 9.4) / 86400.0, tm));
  EXPECT_EQ(tm.tm_mday, 31);
  EXPECT_EQ(tm.tm_hour, 8);
  EXPECT_EQ(tm.tm_min, 5);
  EXPECT_EQ(tm.tm_sec, 9);
}

// Dates spread over the whole range, each checked against timegm/gmtime of the C library.
TEST(DateTimeCalendar, AgreesWithTheCLibraryAcrossTheWholeRange) {
  const std::time_t last = TimeGm(3000, 12, 31, 23, 59, 59);
  ASSERT_GT(last, 0);
  std::vector<std::time_t> times = {
      0,
      TimeGm(1970, 12, 31, 23, 59, 59),
      TimeGm(1972, 2, 29, 12, 0, 0),
      TimeGm(1999, 12, 31, 23, 59, 59),
      TimeGm(2000, 2, 29, 6, 7, 8),
      TimeGm(2000, 3, 1),
      TimeGm(2038, 1, 19, 3, 14, 8),  // past 32-bit time_t
      TimeGm(2100, 2, 28, 23, 59, 59),
      TimeGm(2100, 3, 1),
      TimeGm(2400, 2, 29, 1, 2, 3),
      TimeGm(2400, 12, 31, 12, 0, 0),
      TimeGm(2800, 2, 29),
      TimeGm(2900, 3, 1),
      last,
  };
  // Plus a deterministic spread over the range (linear congruential steps).
  std::uint64_t state = 12345;
  for (int i = 0; i < 400; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    times.push_back(static_cast<std::time_t>((state >> 11) % static_cast<std::uint64_t>(last + 1)));
  }

  for (const std::time_t t : times) {
    SCOPED_TRACE(testing::Message() << "time_t " << t);
    const std::tm expected = GmTime(t);
    const double independentDate = 25569.0 + static_cast<double>(t) / 86400.0;

    double date = 0.0;
    ASSERT_TRUE(oqcDateTimeUtil::DateFromCurTime(expected.tm_year + 1900, expected.tm_mon + 1, expected.tm_mday,
                                                 expected.tm_hour, expected.tm_min, expected.tm_sec, date));
    EXPECT_NEAR(date, independentDate, 1e-8);

    std::tm current{};
    ASSERT_TRUE(oqcDateTimeUtil::CurTimeFromDate(independentDate, current));
    EXPECT_EQ(current.tm_year, expected.tm_year + 1900);
    EXPECT_EQ(current.tm_mon, expected.tm_mon + 1);
    EXPECT_EQ(current.tm_mday, expected.tm_mday);
    EXPECT_EQ(current.tm_hour, expected.tm_hour);
    EXPECT_EQ(current.tm_min, expected.tm_min);
    EXPECT_EQ(current.tm_sec, expected.tm_sec);
    EXPECT_EQ(current.tm_wday, expected.tm_wday + 1);
    EXPECT_EQ(current.tm_yday, expected.tm_yday + 1);

    oqcDateTimeUtil::ConvertToStandardTM(current);
    std::time_t back = -5;
    ASSERT_TRUE(oqcDateTimeUtil::StandardTMToTimeT(current, back, DATETIME_KIND_UTC));
    EXPECT_EQ(back, t);

    const oqcDateTime dt(t, DATETIME_KIND_UTC);
    ASSERT_EQ(dt.GetStatus(), DATETIME_VALID);
    EXPECT_NEAR(dt.GetDate(), independentDate, 1e-8);
    ExpectFields(dt, expected, false);
    ExpectFields(dt, expected, true);

    // The same instant as a file time.
    const std::uint64_t ticks = static_cast<std::uint64_t>(t) * 10000000ULL + 116444736000000000ULL + 9999999ULL;
    const oqsFILETIME fileTime{static_cast<oqUInt32>(ticks), static_cast<oqUInt32>(ticks >> 32)};
    EXPECT_EQ(oqcDateTime(fileTime, DATETIME_KIND_UTC).GetDate(), dt.GetDate());
  }
}

TEST(DateTimeCalendar, FileTimesBefore1970AreInvalid) {
  const oqsFILETIME zero{0, 0};
  EXPECT_EQ(oqcDateTime(zero, DATETIME_KIND_UTC).GetStatus(), DATETIME_INVALID);
  const std::uint64_t justBefore = 116444736000000000ULL - 10000000ULL;
  const oqsFILETIME before{static_cast<oqUInt32>(justBefore), static_cast<oqUInt32>(justBefore >> 32)};
  EXPECT_EQ(oqcDateTime(before, DATETIME_KIND_UTC).GetStatus(), DATETIME_INVALID);
  const std::uint64_t epoch = 116444736000000000ULL;
  const oqsFILETIME atEpoch{static_cast<oqUInt32>(epoch), static_cast<oqUInt32>(epoch >> 32)};
  const oqcDateTime dt(atEpoch, DATETIME_KIND_UTC);
  EXPECT_EQ(dt.GetStatus(), DATETIME_VALID);
  EXPECT_EQ(dt.GetDate(), 25569.0);
}

TEST(DateTimeCalendar, BrokenDownFormsConvertByTheirOffsets) {
  std::tm tm{};
  tm.tm_year = 2024;
  tm.tm_mon = 1;
  tm.tm_wday = 1;
  tm.tm_yday = 40;
  oqcDateTimeUtil::ConvertToStandardTM(tm);
  EXPECT_EQ(tm.tm_year, 124);
  EXPECT_EQ(tm.tm_mon, 0);
  EXPECT_EQ(tm.tm_wday, 0);
  EXPECT_EQ(tm.tm_yday, 40);
  oqcDateTimeUtil::ConvertToCurrentTM(tm);
  EXPECT_EQ(tm.tm_year, 2024);
  EXPECT_EQ(tm.tm_mon, 1);
  EXPECT_EQ(tm.tm_wday, 1);
  EXPECT_EQ(tm.tm_yday, 40);
}

TEST(DateTimeCalendar, PosixConversionsReportFailuresAndIgnoreUnknownKinds) {
  // One second before the epoch is the time_t -1, which the C library cannot tell from failure.
  std::tm tm{};
  tm.tm_year = 69;
  tm.tm_mon = 11;
  tm.tm_mday = 31;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 59;
  std::time_t time = 42;
  EXPECT_FALSE(oqcDateTimeUtil::StandardTMToTimeT(tm, time, DATETIME_KIND_UTC));
  EXPECT_EQ(time, 42);

  const auto unknown = static_cast<oqeDateTimeKind>(7);
  EXPECT_TRUE(oqcDateTimeUtil::StandardTMToTimeT(tm, time, unknown));
  EXPECT_EQ(time, 42);
  std::tm untouched{};
  untouched.tm_year = 99;
  EXPECT_TRUE(oqcDateTimeUtil::TimeTToStandardTM(0, untouched, unknown));
  EXPECT_EQ(untouched.tm_year, 99);
  // A date-time of an unknown kind converts nothing and stays invalid.
  EXPECT_EQ(oqcDateTime(std::time_t{0}, unknown).GetStatus(), DATETIME_INVALID);

  // A time beyond what a broken-down year can hold.
  EXPECT_FALSE(oqcDateTimeUtil::TimeTToStandardTM(std::numeric_limits<std::time_t>::max(), untouched,
                                                  DATETIME_KIND_UTC));
  EXPECT_EQ(untouched.tm_year, 99);
}

// --- Local and UTC kinds under real time zones --------------------------------------------------

class DateTimeZones : public testing::TestWithParam<const char*> {
 protected:
  ScopedTimeZone zone_{GetParam()};
};

TEST_P(DateTimeZones, LocalAndUtcGettersFollowTheCLibrary) {
  // Winter, summer, and just after the spring and autumn changes (not inside the repeated autumn
  // hour, whose wall-clock times name two instants each).
  const std::time_t times[] = {TimeGm(2024, 1, 15, 12, 0, 0), TimeGm(2024, 7, 1, 12, 0, 0),
                               TimeGm(2024, 3, 31, 1, 30, 0), TimeGm(2024, 11, 3, 7, 30, 0),
                               TimeGm(1999, 12, 31, 23, 30, 0), TimeGm(2950, 6, 30, 22, 0, 0)};
  for (const std::time_t t : times) {
    SCOPED_TRACE(testing::Message() << "time_t " << t);
    const oqcDateTime local(t, DATETIME_KIND_LOCAL);
    ASSERT_EQ(local.GetStatus(), DATETIME_VALID);
    EXPECT_TRUE(local.IsLocalTime());
    ExpectFields(local, LocalTime(t), false);
    ExpectFields(local, GmTime(t), true);

    const oqcDateTime utc(t, DATETIME_KIND_UTC);
    ExpectFields(utc, GmTime(t), false);
    ExpectFields(utc, GmTime(t), true);

    // Both name the same instant.
    EXPECT_EQ(Compare(local, utc), kEqual);
    EXPECT_EQ(Compare(local, oqcDateTime(t + 1, DATETIME_KIND_UTC)), kLess);
    EXPECT_EQ(Compare(oqcDateTime(t + 1, DATETIME_KIND_LOCAL), utc), kGreater);

    // Format always shows local time, Format_UTC always UTC, whatever the kind.
    char expectedLocal[64];
    char expectedUtc[64];
    const std::tm lt = LocalTime(t);
    const std::tm gt = GmTime(t);
    strftime(expectedLocal, sizeof(expectedLocal), "%Y-%m-%d %H:%M:%S", &lt);
    strftime(expectedUtc, sizeof(expectedUtc), "%Y-%m-%d %H:%M:%S", &gt);
    for (const oqcDateTime* dt : {&local, &utc}) {
      EXPECT_EQ(dt->Format("%Y-%m-%d %H:%M:%S"), expectedLocal);
      EXPECT_EQ(dt->Format_UTC("%Y-%m-%d %H:%M:%S"), expectedUtc);
    }

    oqsSYSTEMTIME record{1, 1, 77, 1, 1, 1, 1, 555};
    ASSERT_TRUE(oqcDateTimeUtil::TimeTToSystemTime(t, record, DATETIME_KIND_LOCAL));
    EXPECT_EQ(record.wYear, lt.tm_year + 1900);
    EXPECT_EQ(record.wMonth, lt.tm_mon + 1);
    EXPECT_EQ(record.wDay, lt.tm_mday);
    EXPECT_EQ(record.wHour, lt.tm_hour);
    EXPECT_EQ(record.wMinute, lt.tm_min);
    EXPECT_EQ(record.wSecond, lt.tm_sec);
    EXPECT_EQ(record.wDayOfWeek, 77);
    EXPECT_EQ(record.wMilliseconds, 555);
    std::time_t back = 0;
    ASSERT_TRUE(oqcDateTimeUtil::SystemTimeToTimeT(record, back, DATETIME_KIND_LOCAL));
    EXPECT_EQ(back, t);

    ASSERT_TRUE(oqcDateTimeUtil::TimeTToSystemTime(t, record, DATETIME_KIND_UTC));
    EXPECT_EQ(record.wHour, gt.tm_hour);
    ASSERT_TRUE(oqcDateTimeUtil::SystemTimeToTimeT(record, back, DATETIME_KIND_UTC));
    EXPECT_EQ(back, t);
  }
}

TEST_P(DateTimeZones, CalendarFieldsOfLocalKindMeanLocalWallClock) {
  // Summer and winter: the offset to UTC comes from the zone's own rules for that date.
  for (const auto& [month, day] : {std::pair{1, 15}, std::pair{7, 1}}) {
    SCOPED_TRACE(testing::Message() << "month " << month);
    const oqcDateTime local(2024, month, day, 12, 0, 0, DATETIME_KIND_LOCAL);
    std::tm wall{};
    wall.tm_year = 124;
    wall.tm_mon = month - 1;
    wall.tm_mday = day;
    wall.tm_hour = 12;
    wall.tm_isdst = -1;
    const std::time_t instant = mktime(&wall);
    ExpectFields(local, LocalTime(instant), false);
    ExpectFields(local, GmTime(instant), true);
    EXPECT_EQ(local.Format("%H:%M"), "12:00");
    EXPECT_EQ(Compare(local, oqcDateTime(instant, DATETIME_KIND_UTC)), kEqual);

    const oqcDateTime utc(2024, month, day, 12, 0, 0, DATETIME_KIND_UTC);
    EXPECT_EQ(utc.GetHour(), 12);
    EXPECT_EQ(utc.Format_UTC("%H:%M"), "12:00");
    const std::time_t utcInstant = TimeGm(2024, month, day, 12);
    char expected[16];
    const std::tm lt = LocalTime(utcInstant);
    strftime(expected, sizeof(expected), "%H:%M", &lt);
    EXPECT_EQ(utc.Format("%H:%M"), expected);
  }
}

TEST_P(DateTimeZones, EpochIsValidOnlyWhereItsLocalDateIsIn1970) {
  const std::tm lt = LocalTime(0);
  const oqcDateTime local(std::time_t{0}, DATETIME_KIND_LOCAL);
  EXPECT_EQ(local.GetStatus(), lt.tm_year >= 70 ? DATETIME_VALID : DATETIME_INVALID);
  EXPECT_EQ(local.GetKind(), DATETIME_KIND_LOCAL);
  EXPECT_EQ(oqcDateTime(std::time_t{0}, DATETIME_KIND_UTC).GetStatus(), DATETIME_VALID);
}

INSTANTIATE_TEST_SUITE_P(Zones, DateTimeZones,
                         testing::Values("Europe/Berlin", "America/New_York", "Asia/Kolkata", "UTC"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '/') c = '_';
                           }
                           return name;
                         });

TEST(DateTimeZonesFixed, EpochInNewYorkIsBefore1970AndInvalid) {
  ScopedTimeZone zone("America/New_York");
  EXPECT_EQ(oqcDateTime(std::time_t{0}, DATETIME_KIND_LOCAL).GetStatus(), DATETIME_INVALID);
  // 1970-01-01 00:00 New York is 05:00 UTC.
  const oqcDateTime firstLocal(1970, 1, 1, 0, 0, 0, DATETIME_KIND_LOCAL);
  EXPECT_EQ(firstLocal.GetHour_UTC(), 5);
  EXPECT_EQ(firstLocal.Format_UTC("%Y-%m-%d %H"), "1970-01-01 05");
}

TEST(DateTimeZonesFixed, CurrentTimeIsNowInLocalKind) {
  ScopedTimeZone zone("Asia/Kolkata");
  const std::time_t before = std::time(nullptr);
  const oqcDateTime now = oqcDateTime::GetCurrentTime();
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(now.IsLocalTime());
  ASSERT_EQ(now.GetStatus(), DATETIME_VALID);
  EXPECT_TRUE(now >= oqcDateTime(before, DATETIME_KIND_UTC));
  EXPECT_TRUE(now <= oqcDateTime(after, DATETIME_KIND_UTC));
}

TEST(DateTimeZonesFixed, SummerTimeIsAppliedToLocalCalendarInput) {
  ScopedTimeZone zone("Europe/Berlin");
  EXPECT_EQ(oqcDateTime(2024, 7, 1, 12, 0, 0, DATETIME_KIND_LOCAL).GetHour_UTC(), 10);
  EXPECT_EQ(oqcDateTime(2024, 1, 15, 12, 0, 0, DATETIME_KIND_LOCAL).GetHour_UTC(), 11);
  EXPECT_EQ(oqcDateTime(2024, 7, 1, 12, 0, 0, DATETIME_KIND_UTC).Format("%H"), "14");
  // The getters go through POSIX time, so a wall-clock time skipped by the change to summer time
  // comes back as the time the clock shows after the change.
  EXPECT_EQ(oqcDateTime(2024, 3, 31, 2, 30, 0, DATETIME_KIND_LOCAL).GetHour(), 3);
}

// --- Comparisons and arithmetic -------------------------------------------------------------------

TEST(DateTimeCompare, OrdersByWholeSecondsAndRefusesOutOfRangeDates) {
  const oqcDateTime a(2024, 1, 31, 8, 5, 9, DATETIME_KIND_UTC);
  const oqcDateTime b(2024, 1, 31, 8, 5, 10, DATETIME_KIND_UTC);
  EXPECT_EQ(Compare(a, b), kLess);
  EXPECT_EQ(Compare(b, a), kGreater);
  EXPECT_EQ(Compare(a, oqcDateTime(a)), kEqual);
  // 0.3 s apart: the same second.
  EXPECT_EQ(Compare(a, oqcDateTime(a.GetDate() + 0.3 / 86400.0, DATETIME_KIND_UTC)), kEqual);

  // The status is not consulted; the range is.
  oqcDateTime invalidButInRange(a);
  invalidButInRange.SetStatus(DATETIME_INVALID);
  EXPECT_EQ(Compare(invalidButInRange, a), kEqual);
  for (double outside : {0.0, 25568.5, 402134.5}) {
    SCOPED_TRACE(outside);
    const oqcDateTime out(outside, DATETIME_KIND_UTC);
    EXPECT_EQ(Compare(out, a), kIncomparable);
    EXPECT_EQ(Compare(a, out), kIncomparable);
    EXPECT_EQ(Compare(out, out), kIncomparable);
  }
  // The range ends themselves compare.
  EXPECT_EQ(Compare(oqcDateTime(25569.0, DATETIME_KIND_UTC), oqcDateTime(402134.0, DATETIME_KIND_UTC)), kLess);
}

TEST(DateTimeArithmetic, SpansMoveDatesAndInvalidityPropagates) {
  const oqcDateTime start(2024, 2, 28, 12, 0, 0, DATETIME_KIND_UTC);
  const oqcDateTime later = start + oqcDateTimeSpan(1, 12, 0, 0);
  EXPECT_EQ(later.GetStatus(), DATETIME_VALID);
  EXPECT_TRUE(later.IsUTCTime());
  EXPECT_EQ(later.Format_UTC("%Y-%m-%d %H:%M:%S"), "2024-03-01 00:00:00");
  EXPECT_EQ((later - oqcDateTimeSpan(1, 12, 0, 0)).Format_UTC("%Y-%m-%d %H:%M:%S"), "2024-02-28 12:00:00");
  EXPECT_DOUBLE_EQ((later - start).GetSpan(), 1.5);
  EXPECT_EQ((later - start).GetStatus(), DATETIMESPAN_VALID);
  EXPECT_DOUBLE_EQ((start - later).GetSpan(), -1.5);

  oqcDateTime moving(start);
  moving += oqcDateTimeSpan(2.0);
  EXPECT_EQ(moving.Format_UTC("%d %H"), "01 12");
  moving -= oqcDateTimeSpan(0.5);
  EXPECT_EQ(moving.Format_UTC("%d %H"), "01 00");

  // Leaving the range makes the result invalid.
  const oqcDateTime last(3000, 12, 31, 0, 0, 0, DATETIME_KIND_UTC);
  EXPECT_EQ((last + oqcDateTimeSpan(1.0)).GetStatus(), DATETIME_VALID);  // 3001-01-01 00:00 is the end
  EXPECT_EQ((last + oqcDateTimeSpan(1.5)).GetStatus(), DATETIME_INVALID);
  EXPECT_EQ((oqcDateTime(1970, 1, 1, 0, 0, 0) - oqcDateTimeSpan(0.1)).GetStatus(), DATETIME_INVALID);

  // Invalid operands give invalid results.
  EXPECT_EQ((start + oqcDateTimeSpan()).GetStatus(), DATETIME_INVALID);
  const oqcDateTime invalid(DATETIME_KIND_UTC);
  EXPECT_EQ((invalid + oqcDateTimeSpan(1.0)).GetStatus(), DATETIME_INVALID);
  EXPECT_EQ((invalid + oqcDateTimeSpan(1.0)).GetKind(), DATETIME_KIND_UTC);
  EXPECT_EQ((start - invalid).GetStatus(), DATETIMESPAN_INVALID);
  EXPECT_EQ((invalid - start).GetStatus(), DATETIMESPAN_INVALID);
  oqcDateTime stays(start);
  stays += oqcDateTimeSpan(1, 25, 0, 0);
  EXPECT_EQ(stays.GetStatus(), DATETIME_INVALID);
  stays += oqcDateTimeSpan(1.0);
  EXPECT_EQ(stays.GetStatus(), DATETIME_INVALID);
}

TEST(DateTimeValue, ConstructionAssignmentAndRangeCheck) {
  const oqcDateTime empty;
  EXPECT_EQ(empty.GetStatus(), DATETIME_INVALID);
  EXPECT_EQ(empty.GetDate(), 0.0);
  EXPECT_TRUE(empty.IsLocalTime());
  EXPECT_EQ(empty.Format("%Y"), "");
  EXPECT_EQ(empty.GetYear(), 0);
  EXPECT_EQ(empty.GetDayOfYear(), -1);
  EXPECT_EQ(empty.GetDayOfYear_UTC(), -1);
  EXPECT_EQ(empty.GetMilSeconds(), 0);

  // An OLE date is taken as given, without a range check, until CheckRange.
  oqcDateTime raw(5.0, DATETIME_KIND_UTC);
  EXPECT_EQ(raw.GetStatus(), DATETIME_VALID);
  EXPECT_EQ(raw.GetYear(), 0) << "outside the range no calendar field converts";
  raw.CheckRange();
  EXPECT_EQ(raw.GetStatus(), DATETIME_INVALID);
  raw = 36526.5;
  EXPECT_EQ(raw.GetStatus(), DATETIME_VALID);
  EXPECT_TRUE(raw.IsUTCTime()) << "assigning a date keeps the kind";
  raw.CheckRange();
  EXPECT_EQ(raw.GetStatus(), DATETIME_VALID);
  EXPECT_EQ(raw.GetHour(), 12);

  oqcDateTime copy(DATETIME_KIND_LOCAL);
  copy = raw;
  EXPECT_EQ(copy.GetDate(), 36526.5);
  EXPECT_EQ(copy.GetStatus(), DATETIME_VALID);
  EXPECT_TRUE(copy.IsUTCTime());

  copy = TimeGm(2024, 1, 31);
  EXPECT_TRUE(copy.IsLocalTime()) << "assigning a time_t makes the value local";
  EXPECT_EQ(copy.GetStatus(), DATETIME_VALID);

  oqcDateTime set(DATETIME_KIND_UTC);
  EXPECT_EQ(set.SetDateTime(2024, 2, 29, 23, 59, 59), DATETIME_VALID);
  EXPECT_EQ(set.GetDay(), 29);
  EXPECT_EQ(set.SetDateTime(2023, 2, 29, 0, 0, 0), DATETIME_INVALID);
  EXPECT_EQ(set.GetStatus(), DATETIME_INVALID);

  oqcDateTime boot(36526.5);
  EXPECT_FALSE(oqcDateTime::GetBootTime(boot));
  EXPECT_EQ(boot.GetDate(), 36526.5);
}

// --- Text -----------------------------------------------------------------------------------------

TEST(DateTimeFormat, PatternCheckAcceptsOnlyTheKnownTokens) {
  const oqcDateTime dt(2024, 1, 31, 8, 5, 9, DATETIME_KIND_UTC);
  const oqcDateTimeSpan span(1, 2, 3, 4);
  struct Case {
    const char* pattern;
    const char* dateText;  // nullptr: refused
  };
  const Case cases[] = {
      {"%Y-%m-%d", "2024-01-31"},
      {"%H:%M:%S", "08:05:09"},
      {"%A %B", "Wednesday January"},
      {"%#c", "Wednesday, January 31, 2024, 08:05:09"},
      {"at %#c!%#c", "at Wednesday, January 31, 2024, 08:05:09!Wednesday, January 31, 2024, 08:05:09"},
      {"day %d of 31", "day 31 of 31"},
      {"", nullptr},
      {"no tokens", nullptr},
      {"%y", nullptr},
      {"%Y %y", nullptr},
      {"%%", nullptr},
      {"100%", nullptr},
      {"%Y%", nullptr},
      {"%#", nullptr},
      {"%#x", nullptr},
      {"%c", nullptr},
      {"%Z", nullptr},
      {"%e", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(dt.Format_UTC(c.pattern), c.dateText ? c.dateText : "");
    if (c.dateText == nullptr) {
      EXPECT_EQ(dt.Format(c.pattern), "");
      EXPECT_EQ(span.Format(c.pattern), "");
    } else {
      EXPECT_NE(span.Format(c.pattern), "") << "a pattern accepted for dates is accepted for spans";
    }
  }
  const char* const null = nullptr;
  EXPECT_EQ(dt.Format(null), "");
  EXPECT_EQ(dt.Format_UTC(null), "");
  EXPECT_EQ(span.Format(null), "");
}

TEST(DateTimeFormat, ClassicLocaleTextAndTheBufferLimit) {
  ASSERT_STREQ(std::setlocale(LC_TIME, nullptr), "C");
  ScopedTimeZone zone("UTC");
  const oqcDateTime dt(2024, 1, 31, 0, 0, 0);
  EXPECT_EQ(dt.Format("%Y-%m-%d"), "2024-01-31");
  EXPECT_EQ(dt.Format("%#c"), "Wednesday, January 31, 2024, 00:00:00");
  EXPECT_EQ(oqcDateTime(2000, 1, 1, 12, 0, 0).Format("%#c"), "Saturday, January 01, 2000, 12:00:00");
  EXPECT_EQ(oqcDateTime(402134.0).Format("%Y-%m-%d %H:%M:%S"), "3001-01-01 00:00:00");

  // 127 bytes of text fit the 128-byte buffer with its terminating NUL; 128 do not.
  const std::string fits = "%Y" + std::string(123, 'x');
  EXPECT_EQ(dt.Format(fits), "2024" + std::string(123, 'x'));
  EXPECT_EQ(dt.Format(fits + "x"), "");
  EXPECT_EQ(dt.Format_UTC(fits + "x"), "");
}

TEST(DateTimeParse, ReadsFixedPlacesOfNineteenCharacters) {
  struct Case {
    const char* text;
    bool result;
    bool valid;
    const char* formatted;
  };
  const Case cases[] = {
      {"2024-01-31T08:05:09", true, true, "2024-01-31 08:05:09"},
      {"2024-01-31 08:05:09", true, true, "2024-01-31 08:05:09"},
      {"2024/01/31_08.05.09", true, true, "2024-01-31 08:05:09"},
      {"2024-02-29 23:59:59", true, true, "2024-02-29 23:59:59"},
      {"2023-02-29 00:00:00", true, false, ""},
      {"1969-12-31 23:59:59", true, false, ""},
      {"2024-1x-31 08:05:09", true, false, ""},  // the month reads as 0
      {"2024-01-31 08:05:0", false, false, ""},
      {"2024-01-31 08:05:099", false, false, ""},
      {"", false, false, ""},
  };
  ScopedTimeZone zone("UTC");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    oqcDateTime dt(36526.5);
    EXPECT_EQ(oqcDateTime::StringToDateTime(c.text, dt), c.result);
    EXPECT_EQ(oqcDateTimeUtil::StringToDateTime(c.text, dt), c.result);
    if (!c.result) {
      EXPECT_EQ(dt.GetDate(), 36526.5) << "a refused text sets nothing";
      continue;
    }
    EXPECT_EQ(dt.GetStatus(), c.valid ? DATETIME_VALID : DATETIME_INVALID);
    EXPECT_EQ(dt.Format("%Y-%m-%d %H:%M:%S"), c.formatted);
  }
}

// --- Spans ----------------------------------------------------------------------------------------

TEST(DateTimeSpan, PartsTruncateTowardZero) {
  struct Case {
    int d, h, m, s;
    bool valid;
    int days, hours, minutes, seconds;
    double totalHours, totalSeconds;
  };
  const Case cases[] = {
      {1, 12, 0, 0, true, 1, 12, 0, 0, 36, 36 * 3600},
      // 45015/86400 of a day times 86400 comes out just below 45015 and is truncated.
      {1, 12, 30, 15, true, 1, 12, 30, 14, 36, 36 * 3600 + 30 * 60 + 14},
      {0, 0, 0, 1, true, 0, 0, 0, 1, 0, 1},
      {2, 0, 0, 0, true, 2, 0, 0, 0, 48, 2 * 86400},
      {-1, -12, 0, 0, true, -1, -12, 0, 0, -36, -36 * 3600},
      {0, -23, -59, -59, true, 0, -23, -59, -59, -23, -(23 * 3600 + 59 * 60 + 59)},
      {1, 25, 0, 0, false, 0, 0, 0, 0, 0, 0},
      {0, 0, 60, 0, false, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, -60, false, 0, 0, 0, 0, 0, 0},
      {0, -24, 0, 0, false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.d << " " << c.h << ":" << c.m << ":" << c.s);
    const oqcDateTimeSpan span(c.d, c.h, c.m, c.s);
    EXPECT_EQ(span.GetStatus(), c.valid ? DATETIMESPAN_VALID : DATETIMESPAN_INVALID);
    if (!c.valid) {
      EXPECT_EQ(span.GetSpan(), 0.0);
    }
    EXPECT_EQ(span.GetDays(), c.days);
    EXPECT_EQ(span.GetHours(), c.hours);
    EXPECT_EQ(span.GetMinutes(), c.minutes);
    EXPECT_EQ(span.GetSeconds(), c.seconds);
    EXPECT_EQ(span.GetTotalDays(), c.days);
    EXPECT_EQ(span.GetTotalHours(), c.totalHours);
    EXPECT_EQ(span.GetTotalMinutes(), c.days * 1440.0 + c.hours * 60.0 + c.minutes);
    EXPECT_EQ(span.GetTotalSeconds(), c.totalSeconds);

    oqcDateTimeSpan set(3.0);
    set.SetDateTimeSpan(c.d, c.h, c.m, c.s);
    EXPECT_EQ(set.GetStatus(), span.GetStatus());
    EXPECT_EQ(set.GetSpan(), span.GetSpan());
  }
}

TEST(DateTimeSpan, ArithmeticRangeAndInvalidity) {
  const oqcDateTimeSpan defaulted;
  EXPECT_EQ(defaulted.GetStatus(), DATETIMESPAN_INVALID);
  EXPECT_EQ(defaulted.GetSpan(), 0.0);

  const oqcDateTimeSpan a(1.25);
  const oqcDateTimeSpan b(0.5);
  EXPECT_DOUBLE_EQ((a + b).GetSpan(), 1.75);
  EXPECT_DOUBLE_EQ((b - a).GetSpan(), -0.75);
  EXPECT_EQ((a + b).GetStatus(), DATETIMESPAN_VALID);
  EXPECT_EQ((a + defaulted).GetStatus(), DATETIMESPAN_INVALID);
  EXPECT_EQ((defaulted - a).GetStatus(), DATETIMESPAN_INVALID);

  oqcDateTimeSpan running(a);
  running += b;
  running -= oqcDateTimeSpan(0.25);
  EXPECT_DOUBLE_EQ(running.GetSpan(), 1.5);
  running += defaulted;
  EXPECT_EQ(running.GetStatus(), DATETIMESPAN_INVALID);
  running = 2.0;
  EXPECT_EQ(running.GetStatus(), DATETIMESPAN_VALID);

  // The range ends are +-3615897 days.
  const oqcDateTimeSpan top(3615896.0);
  EXPECT_EQ((top + oqcDateTimeSpan(1.0)).GetStatus(), DATETIMESPAN_VALID);
  EXPECT_EQ((top + oqcDateTimeSpan(1.5)).GetStatus(), DATETIMESPAN_INVALID);
  EXPECT_EQ((oqcDateTimeSpan(-3615896.0) - oqcDateTimeSpan(1.5)).GetStatus(), DATETIMESPAN_INVALID);
  oqcDateTimeSpan far(4000000.0);
  EXPECT_EQ(far.GetStatus(), DATETIMESPAN_VALID) << "no range check until CheckRange";
  far.CheckRange();
  EXPECT_EQ(far.GetStatus(), DATETIMESPAN_INVALID);
  oqcDateTimeSpan copy;
  copy = far;
  EXPECT_EQ(copy.GetStatus(), DATETIMESPAN_INVALID);
  EXPECT_EQ(copy.GetSpan(), 4000000.0);
}

TEST(DateTimeSpan, FormatShowsTheLengthItself) {
  struct Case {
    oqcDateTimeSpan span;
    const char* pattern;
    const char* text;
  };
  const Case cases[] = {
      {oqcDateTimeSpan(1, 12, 30, 15), "%d %H:%M:%S", "1 12:30:14"},
      // The fraction of 400 days and 5 seconds is a hair below 5 seconds, like 1 12:30:15 above.
      {oqcDateTimeSpan(400, 0, 0, 5), "%d days, %S s", "400 days, 04 s"},
      {oqcDateTimeSpan(-2, -3, -4, -5), "%d %H:%M:%S", "-2 -03:-04:-05"},
      {oqcDateTimeSpan(1, 12, 30, 15), "[%Y][%m][%A][%B]", "[][][][]"},
      {oqcDateTimeSpan(0, 6, 0, 0), "%#c", ",  0, , 06:00:00"},
      {oqcDateTimeSpan(), "%d", ""},
      {oqcDateTimeSpan(1, 25, 0, 0), "%d", ""},
      {oqcDateTimeSpan(1.0), "%y", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(c.span.Format(c.pattern), c.text);
  }
  // The same 128-byte limit as dates.
  EXPECT_EQ(oqcDateTimeSpan(1.0).Format("%d" + std::string(126, 'x')), "1" + std::string(126, 'x'));
  EXPECT_EQ(oqcDateTimeSpan(1.0).Format("%d" + std::string(127, 'x')), "");
}

// --- Entry times of a directory search ----------------------------------------------------------

TEST(DateTimeFileTimes, EntryTimesOfRealFiles) {
  ScopedTimeZone zone("Europe/Berlin");
  tvgtest::TempDir dir;
  struct Expected {
    std::time_t accessed, modified;
    const char* accessedText;  // "%#c" in Berlin time
    const char* modifiedText;
  };
  // Sub-second parts are dropped: the times are whole seconds.
  const std::map<std::string, Expected> files = {
      {"a.txt", {TimeGm(2021, 5, 6, 7, 8, 9), TimeGm(2022, 12, 24, 18, 30, 1),
                 "Thursday, May 06, 2021, 09:08:09", "Saturday, December 24, 2022, 19:30:01"}},
      {"b.txt", {TimeGm(1999, 12, 31, 23, 0, 0), TimeGm(2038, 1, 19, 3, 14, 8),
                 "Saturday, January 01, 2000, 00:00:00", "Tuesday, January 19, 2038, 04:14:08"}},
  };
  std::map<std::string, struct stat> status;
  for (const auto& [name, expected] : files) {
    tvgtest::WriteFile(dir / name, name);
    const struct timespec times[2] = {{expected.accessed, 999999999}, {expected.modified, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
    ASSERT_EQ(stat((dir / name).c_str(), &status[name]), 0);
  }

  oqcFileFind find;
  oqcDateTime dt(DATETIME_KIND_UTC);
  oqString text = "untouched";
  const auto expectNoTimes = [&] {
    EXPECT_FALSE(find.GetCreationTime(dt));
    EXPECT_FALSE(find.GetLastAccessTime(dt));
    EXPECT_FALSE(find.GetLastWriteTime(dt));
    EXPECT_FALSE(find.GetCreationTime(text));
    EXPECT_FALSE(find.GetLastAccessTime(text));
    EXPECT_FALSE(find.GetLastWriteTime(text));
    EXPECT_TRUE(dt.IsUTCTime());
    EXPECT_EQ(dt.GetStatus(), DATETIME_INVALID);
    EXPECT_EQ(text, "untouched");
  };
  expectNoTimes();

  int seen = 0;
  for (bool found = find.FindFirst(dir / "*.txt"); found; found = find.FindNext()) {
    const std::string name = find.GetFileName();
    SCOPED_TRACE(name);
    ASSERT_EQ(files.count(name), 1u);
    const Expected& expected = files.at(name);
    ++seen;

    ASSERT_TRUE(find.GetLastWriteTime(dt));
    EXPECT_TRUE(dt.IsLocalTime());
    EXPECT_EQ(Compare(dt, oqcDateTime(expected.modified, DATETIME_KIND_UTC)), kEqual);
    ExpectFields(dt, LocalTime(expected.modified), false);
    ASSERT_TRUE(find.GetLastAccessTime(dt));
    EXPECT_EQ(Compare(dt, oqcDateTime(expected.accessed, DATETIME_KIND_UTC)), kEqual);
    ASSERT_TRUE(find.GetCreationTime(dt));
    EXPECT_EQ(Compare(dt, oqcDateTime(status[name].st_ctime, DATETIME_KIND_UTC)), kEqual);

    ASSERT_TRUE(find.GetLastWriteTime(text));
    EXPECT_EQ(text, expected.modifiedText);
    ASSERT_TRUE(find.GetLastAccessTime(text));
    EXPECT_EQ(text, expected.accessedText);
    ASSERT_TRUE(find.GetCreationTime(text));
    EXPECT_EQ(text, oqcDateTime(status[name].st_ctime).Format("%#c"));
  }
  EXPECT_EQ(seen, 2);

  // The search ran out and closed itself; the times are gone with it.
  dt = oqcDateTime(DATETIME_KIND_UTC);
  text = "untouched";
  expectNoTimes();
}

/*
 * Checks the conversions from stored numbers to microsecond timestamps: day counts, microsecond
 * counts since 1970 and fractional shifts. Results must lie in the years 1 to 9999, and values
 * outside that range, NaN and infinities throw ValueError. Fractions of a microsecond round half
 * to even, while truncated_integer cuts toward zero.
 */
#include "wqb_reader/file_readers/wqb_file/time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "wqb_reader/file_readers/wqb_file/errors.h"

namespace wqb::wqb_file {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

Timestamp at(year_month_day day, microseconds since_midnight = 0us) { return sys_days{day} + since_midnight; }

TEST(DataFileTimes, DayCountsCountLinearlyFrom1899_12_30) {
  // Negative counts run straight back: -1.25 is 30 hours before the zero day, so December 28,
  // 18:00. Delphi's own reading takes the fraction as time of day and would give December 29,
  // 06:00.
  const std::pair<double, Timestamp> cases[] = {
      {0.0, at(1899y / December / 30)},        {1.5, at(1899y / December / 31, 12h)},
      {45000.0, at(2023y / March / 15)},       {45000.5, at(2023y / March / 15, 12h)},
      {-1.25, at(1899y / December / 28, 18h)}, {25569.0, at(1970y / January / 1)},
      {-693593.0, at(1y / January / 1)},  // the first day of year 1
  };
  for (const auto& [days, expected] : cases) EXPECT_EQ(DelphiDateTimeToDateTime(days), expected) << days;
  // 1.5 microseconds of a day past midnight, rounded half to even.
  EXPECT_EQ(DelphiDateTimeToDateTime(0.5 / 86400e6), at(1899y / December / 30));
}

TEST(DataFileTimes, MicrosecondCountsSince1970) {
  EXPECT_EQ(time_from_unix_microseconds(0), Timestamp{});
  EXPECT_EQ(time_from_unix_microseconds(86'400'000'000 + 123456), at(1970y / January / 2, 123456us));
  EXPECT_EQ(time_from_unix_microseconds(1'678'881'600'000'000), at(2023y / March / 15, 12h));
  EXPECT_EQ(time_from_unix_microseconds(253'402'300'799'000'000), at(9999y / December / 31, 23h + 59min + 59s));
}

TEST(DataFileTimes, ValuesWithoutACalendarDateAreValueErrors) {
  // -693594 is the day before year 1 and 2958466 the first day of year 10000, each one step past
  // the range.
  for (double days : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                      -693594.0, 2958466.0, 1e300, -1e300}) {
    EXPECT_THROW(DelphiDateTimeToDateTime(days), ValueError) << days;
  }
  for (std::uint64_t us :
       {std::uint64_t{1} << 63, std::numeric_limits<std::uint64_t>::max(), std::uint64_t{253'402'300'800'000'000}}) {
    EXPECT_THROW(time_from_unix_microseconds(us), ValueError) << us;
  }
  // 1e18 microseconds still fit in 64 bits but reach some 31,700 years past 1970.
  for (double shift : {std::nan(""), std::numeric_limits<double>::infinity(), 1e18, -1e300}) {
    EXPECT_THROW(shifted_time(Timestamp{}, shift), ValueError) << shift;
  }
  EXPECT_THROW(shifted_time(latest_time(), 1.0), ValueError);
  for (double v : {std::nan(""), 9.3e18, -9.3e18, std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(truncated_integer(v), ValueError) << v;
  }
  EXPECT_EQ(truncated_integer(-2.7), -2);
  EXPECT_EQ(truncated_integer(2.9), 2);
}

TEST(DataFileTimes, ShiftsRoundHalvesToEven) {
  // Rounding halves away from zero would turn 0.5 into 1 and 2.5 into 3; here they give 0 and 2.
  const std::pair<double, std::int64_t> cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-1.5, -2}, {-0.4, 0}, {3.6, 4}};
  for (const auto& [shift, us] : cases) {
    EXPECT_EQ(shifted_time(Timestamp{}, shift).time_since_epoch().count(), us) << shift;
  }
}

}  // namespace
}  // namespace wqb::wqb_file

// Times of data files: UTC instants at microsecond resolution, limited to
// the calendar years 1 to 9999. Every conversion into this range checks its
// input and throws ValueError instead of converting out of range.
#pragma once

#include <chrono>
#include <cstdint>

namespace wqb::wqb_file {

using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

// 0001-01-01T00:00:00 and 9999-12-31T23:59:59.999999 UTC.
Timestamp earliest_time();
Timestamp latest_time();

// 1899-12-30T00:00:00 UTC plus `delphiDateTime` days, counted linearly (sign
// and fraction included) and rounded to the microsecond, halves to even.
// Throws ValueError for a day count that is not finite or leaves the range.
Timestamp DelphiDateTimeToDateTime(double delphiDateTime);

// The instant `microseconds` after 1970-01-01T00:00:00 UTC, taken through
// seconds as a 64-bit float and back to the nearest microsecond (exact for
// dates before the 23rd century). Throws ValueError beyond the range.
Timestamp time_from_unix_microseconds(std::uint64_t microseconds);

// `time` moved by `microseconds` rounded to the nearest whole microsecond
// (halves to even). Throws ValueError for a shift that is not finite or a
// result outside the range.
Timestamp shifted_time(Timestamp time, double microseconds);

// Seconds since 1970-01-01T00:00:00 UTC, as a 64-bit float.
double posix_seconds(Timestamp time);

// The value truncated toward zero; ValueError when it is not finite or
// outside the signed 64-bit range.
std::int64_t truncated_integer(double value);

}  // namespace wqb::wqb_file

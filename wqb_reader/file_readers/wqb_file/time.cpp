/*
 * Converts day counts, Unix microseconds and shifts into range-limited timestamps, and timestamps
 * or doubles back into plain numbers. The conversions into timestamps first bound the input so
 * that the integer arithmetic cannot overflow, then pass the resulting count to checked, which
 * applies the exact calendar limits. All functions are stateless.
 */
#include "wqb_reader/file_readers/wqb_file/time.h"

#include <cmath>
#include <string>

#include "wqb_reader/file_readers/protocol/number_text.h"
#include "wqb_reader/file_readers/wqb_file/errors.h"

namespace wqb::wqb_file {
namespace {

using std::chrono::microseconds;
using namespace std::chrono_literals;

constexpr std::int64_t kMicrosecondsPerDay = 86'400'000'000;

// Both limits are inclusive. `what` starts the error message, so it must read as the subject of a
// sentence.
Timestamp checked(std::int64_t count_since_1970, const std::string& what) {
  const Timestamp t{microseconds(count_since_1970)};
  if (t < earliest_time() || t > latest_time()) throw ValueError(what + " lies outside the years 1 to 9999.");
  return t;
}

// Microseconds of a time span that must stay within the representable years
// (about 3.2e17); a finite double below this bound converts safely.
constexpr double kSpanBound = 4.0e17;

}  // namespace

Timestamp earliest_time() { return std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1}; }

Timestamp latest_time() {
  return Timestamp{std::chrono::sys_days{std::chrono::year{9999} / std::chrono::December / 31} + 24h - 1us};
}

Timestamp DelphiDateTimeToDateTime(double delphiDateTime) {
  const std::string what = "The day count " + wqb::protocol::format_double(delphiDateTime);
  // A coarse bound: 1e7 days are 8.64e17 microseconds, well inside 64 bits, and the exact limits
  // follow in checked.
  if (!std::isfinite(delphiDateTime) || std::fabs(delphiDateTime) > 1.0e7) {
    throw ValueError(what + " is no time between the years 1 and 9999.");
  }
  double whole = 0.0;
  // Both parts keep the sign, so -1.25 splits into -1 and -0.25 and gives 1899-12-28T18:00.
  const double fraction = std::modf(delphiDateTime, &whole);
  // Whole days exactly, the fraction rounded once (halves to even).
  const std::int64_t count =
      static_cast<std::int64_t>(whole) * kMicrosecondsPerDay +
      static_cast<std::int64_t>(std::nearbyint(fraction * static_cast<double>(kMicrosecondsPerDay)));
  const Timestamp base = std::chrono::sys_days{std::chrono::year{1899} / std::chrono::December / 30};
  return checked(base.time_since_epoch().count() + count, what);
}

Timestamp time_from_unix_microseconds(std::uint64_t count) {
  const std::string what = "The time of " + std::to_string(count) + " microseconds since 1970";
  if (count >= (std::uint64_t{1} << 63)) throw ValueError(what + " lies outside the years 1 to 9999.");
  const double seconds = static_cast<double>(count) / 1000000.0;
  double whole = 0.0;
  double fraction = std::nearbyint(std::modf(seconds, &whole) * 1e6);
  // Carries a full second so that fraction stays below 1e6: 5 s and 1000000 become 6 s and 0, the
  // same instant.
  if (fraction >= 1e6) {
    whole += 1.0;
    fraction -= 1e6;
  }
  if (whole > kSpanBound / 1e6) throw ValueError(what + " lies outside the years 1 to 9999.");
  return checked(static_cast<std::int64_t>(whole) * 1000000 + static_cast<std::int64_t>(fraction), what);
}

Timestamp shifted_time(Timestamp time, double us) {
  // isfinite is needed for NaN, which compares false with any bound and would reach the cast.
  if (!std::isfinite(us) || std::fabs(us) > kSpanBound) {
    throw ValueError("A time shift of " + wqb::protocol::format_double(us) +
                     " microseconds leaves the years 1 to 9999.");
  }
  // Under the default rounding mode a shift of 2.5 moves the time by 2 microseconds and 3.5 by 4.
  return checked(time.time_since_epoch().count() + static_cast<std::int64_t>(std::nearbyint(us)),
                 "A time shifted by " + wqb::protocol::format_double(us) + " microseconds");
}

// Counts up to 2^53, about the year 2255, become doubles exactly; beyond that the count itself may
// round before the division.
double posix_seconds(Timestamp time) { return static_cast<double>(time.time_since_epoch().count()) / 1e6; }

std::int64_t truncated_integer(double value) {
  // The bounds differ on purpose: -2^63 fits the type, while 2^63 is one past its maximum.
  if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) {
    throw ValueError("The value " + wqb::protocol::format_double(value) + " does not fit a 64-bit integer.");
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace wqb::wqb_file

// Number text of system files: reading integers and decimals the way the
// file format's reference reader does, and the shortest decimal text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wqb::protocol {

// Decimal integer: white space around it, an optional sign, digits with single
// "_" between them. Throws ValueError for any other text and for a value
// outside the signed 64-bit range.
std::int64_t parse_int(std::string_view text);

// As parse_int, but a value outside the signed 64-bit range throws
// OverflowError instead of ValueError.
std::int64_t parse_int_or_overflow(std::string_view text);

// Decimal or exponent number with white space around it, or "inf",
// "infinity", "nan" in any case with an optional sign. Throws ValueError
// otherwise. Out-of-range magnitudes give infinity or zero.
double parse_float(std::string_view text);

// Shortest text that reads back to the same double; whole values keep ".0";
// exponent form ("1e-05", "1.5e+20") when the decimal exponent is below -4 or
// at least 16; "inf", "-inf", "nan".
std::string format_double(double value);

// Formats one number by a format specification
// [[fill]align][sign][0][width][,|_][.precision][type]. Float types: e E f F
// g G % and none; integer types: d n and none, plus the float types.
// Throws ValueError for a specification that does not fit the number.
std::string format_with_spec(double value, std::string_view spec);
std::string format_with_spec(std::int64_t value, std::string_view spec);

}  // namespace wqb::protocol

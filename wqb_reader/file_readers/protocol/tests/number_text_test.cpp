/*
 * Pins down the conversion between numbers and their text in protocol files, in both directions.
 * Formatting must give the shortest text that reads back to the same double, parsing must accept a
 * fixed set of spellings and raise ValueError for others, and format specifications must produce
 * exact padding, signs and exponents. The cases sit mostly at the edges, where a standard library
 * conversion used directly could give another result.
 */
#include "wqb_reader/file_readers/protocol/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "wqb_reader/file_readers/protocol/errors.h"

namespace wqb::protocol {
namespace {

// The cases fix where the form changes: 0.0001 is still plain and 1e-05 has an exponent,
// 9999999999999998.0 is plain and 1e16 becomes "1e+16". Plain whole numbers keep ".0", and
// exponents have a sign and at least two digits.
TEST(NumberText, ShortestTextFollowsTheFileForm) {
  const std::pair<double, const char*> cases[] = {
      {4.0, "4.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {12.5, "12.5"},
      {0.05, "0.05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1.3021e-05, "1.3021e-05"},
      {1e16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1.5e20, "1.5e+20"},
      {1.2345678901234568e+17, "1.2345678901234568e+17"},
      {123456.0, "123456.0"},
      {-250000.0, "-250000.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  // Comparing text instead of values lets the nan case work and tells -0.0 from 0.0, which are
  // equal as doubles.
  for (const auto& [value, text] : cases) EXPECT_EQ(format_double(value), text) << text;
}

// Exact equality is intended here; a tolerance would hide a lost last digit.
TEST(NumberText, ShortestTextReadsBackExactly) {
  for (double v : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-7, 6.02214076e23, 299792458.0, -1.0 / 7.0}) {
    EXPECT_EQ(parse_float(format_double(v)), v);
  }
}

// Blanks around the number, a carriage return included, are dropped, but an underscore must stand
// between two digits.
TEST(NumberText, IntegersTakeSignBlanksAndSingleUnderscores) {
  EXPECT_EQ(parse_int(" 20 "), 20);
  EXPECT_EQ(parse_int("+5"), 5);
  EXPECT_EQ(parse_int("-3\r"), -3);
  EXPECT_EQ(parse_int("0005"), 5);
  EXPECT_EQ(parse_int("1_000"), 1000);
  EXPECT_EQ(parse_int("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  for (const char* bad : {"", " ", "2.5", "20.0", "5 ; stacks", "1__0", "_1", "1_", "0x10", "1e3", "--1", "true"}) {
    EXPECT_THROW(parse_int(bad), ValueError) << bad;
  }
  // This is 2^63, one above the largest 64-bit value. parse_int reports it as ValueError, while
  // parse_int_or_overflow lets callers tell a number that is too large from text that is no
  // number.
  EXPECT_THROW(parse_int("9223372036854775808"), ValueError);
  EXPECT_THROW(parse_int_or_overflow("9223372036854775808"), OverflowError);
  EXPECT_THROW(parse_int_or_overflow("x"), ValueError);
}

// Values out of range are not errors: 1e999 becomes infinity and 1e-999 becomes zero.
TEST(NumberText, DecimalsTakeEveryNumberFormAndNothingElse) {
  EXPECT_EQ(parse_float("1.3021e-05"), 1.3021e-05);
  EXPECT_EQ(parse_float(" .5 "), 0.5);
  EXPECT_EQ(parse_float("5."), 5.0);
  EXPECT_EQ(parse_float("1E+2"), 100.0);
  EXPECT_EQ(parse_float("1_000.5"), 1000.5);
  EXPECT_EQ(parse_float("-Infinity"), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(parse_float("nan")));
  EXPECT_EQ(parse_float("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_float("1e-999"), 0.0);
  for (const char* bad : {"", ".", "e5", "1e", "0x1p3", "1,5", "abc", "nan(1)", "1.0.0", "infinite"}) {
    EXPECT_THROW(parse_float(bad), ValueError) << bad;
  }
}

// Without a type letter the precision counts significant digits, so 123.0 with ".2" gives
// "1.2e+02", yet 1.0 keeps its ".0". In "+08.2f" the zeros go between sign and digits up to width
// 8. In "*^6" the two characters of -7 leave four fill characters, two on each side.
TEST(NumberText, FormatSpecificationsOfFloatsAndIntegers) {
  EXPECT_EQ(format_with_spec(1.0, ".2f"), "1.00");
  EXPECT_EQ(format_with_spec(-3.0, ".2f"), "-3.00");
  EXPECT_EQ(format_with_spec(1.0, "10.3f"), "     1.000");
  EXPECT_EQ(format_with_spec(2.5, ""), "2.5");
  EXPECT_EQ(format_with_spec(1.0, ".2"), "1.0");
  EXPECT_EQ(format_with_spec(123.0, ".2"), "1.2e+02");
  EXPECT_EQ(format_with_spec(0.000123, "e"), "1.230000e-04");
  EXPECT_EQ(format_with_spec(1234.5, "<10g") + "|", "1234.5    |");
  EXPECT_EQ(format_with_spec(5.0, "+08.2f"), "+0005.00");
  EXPECT_EQ(format_with_spec(1234567.0, ",.1f"), "1,234,567.0");
  EXPECT_EQ(format_with_spec(0.25, ".0%"), "25%");
  EXPECT_EQ(format_with_spec(std::int64_t{300000}, "10"), "    300000");
  EXPECT_EQ(format_with_spec(std::int64_t{300000}, ">12"), "      300000");
  EXPECT_EQ(format_with_spec(std::int64_t{5}, "f"), "5.000000");
  EXPECT_EQ(format_with_spec(std::int64_t{-7}, "*^6"), "**-7**");
  // An integer takes a precision just with a float type: "f" is accepted above, a bare ".3" is
  // not.
  EXPECT_THROW(format_with_spec(std::int64_t{5}, ".3"), ValueError);
  EXPECT_THROW(format_with_spec(1.0, "d"), ValueError);
  EXPECT_THROW(format_with_spec(1.0, ".f"), ValueError);
}

}  // namespace
}  // namespace wqb::protocol

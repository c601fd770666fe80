/*
 * Checks the exact text that string_format produces from a format and its arguments, and calls two
 * parts of that work directly: FormatArgumentAt formats one element of an argument array by index,
 * and FormatValue formats one value by a specification. Most cases sit in tables of input and
 * expected text, so a change in scanning, numbering, rounding or padding shows up as a differing
 * string. One test swaps the process-wide locale and restores it before comparing, so that later
 * tests run under the locale they expect.
 */
#include "engine/logging/string_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <locale>
#include <stdexcept>
#include <string>
#include <string_view>

namespace inversion {
namespace {

struct ScanCase {
  const char* format;
  const char* expected;
};

// Two text literals "a", "b" and the integers 1, 2 as arguments of every case.
TEST(StringFormat, ScanNumberingAndEscapes) {
  // An explicit index does not move the automatic counter: in "{0}{}" the second field still takes
  // argument 0, giving "aa". An opening brace is escaped by doubling, but a closing one is not:
  // "{{}}" gives "{" and then copies "}}" unchanged. An opening brace with no closing one after it
  // is copied as text together with what follows.
  const ScanCase cases[] = {
      {"{1}{0}", "ba"},
      {"{}{}", "ab"},
      {"{0}{}", "aa"},
      {"{}{}{0}", "aba"},
      {"{3}{2}", "21"},
      {"{003}", "2"},
      {"{{}}", "{}}"},
      {"{{{}}", "{a}"},
      {"x{", "x{"},
      {"a{{", "a{"},
      {"Value {:.2f", "Value {:.2f"},
      {"}", "}"},
      {"a}}b", "a}}b"},
      {"{}}", "a}"},
      {"", ""},
      {"no fields {{ here", "no fields { here"},
      {"{ {} }", "a }"},  // the field "{ {}" is automatic; its specification " {" is ignored
  };
  const int one = 1, two = 2;
  for (const auto& c : cases) {
    EXPECT_EQ(string_format(c.format, "a", "b", one, two), c.expected) << c.format;
  }
}

TEST(StringFormat, ExplicitIndexKeepsSpecificationAfterDigits) {
  const int value = 42;
  EXPECT_EQ(string_format("{:>5}", value), "   42");
  EXPECT_EQ(string_format("{0:>5}", value), "   42");
  // The digits are read as index 7 with leading zeros, not as a zero-padded width, so the eighth
  // argument is printed bare.
  EXPECT_EQ(string_format("{007}", 0, 1, 2, 3, 4, 5, 6, 7), "7");
}

TEST(StringFormat, BytesOtherThanBracesAndDigitsAreCopied) {
  // The length 6 is given because the text holds a null byte, at which a plain C string would end.
  const std::string format("\xC3\xA9{}\0z", 6);
  // The expected literal is split before the 3, since "\xA93" would be read as one hexadecimal
  // escape. The result is five bytes: two for the accented letter, then "3", the null and "z".
  EXPECT_EQ(string_format(format, 3), std::string("\xC3\xA9"
                                                  "3\0z",
                                                  5));
}

TEST(StringFormat, IndexErrors) {
  // With two arguments the valid indexes are 0 and 1. 4294967295 still fits 32 bits and fails as
  // an index; one more fails already as a number, with the other message.
  const struct {
    const char* format;
    const char* message;
  } cases[] = {
      {"{2}", "string_format: argument index out of range"},
      {"{}{}{}", "string_format: argument index out of range"},
      {"{4294967295}", "string_format: argument index out of range"},
      {"{4294967296}", "stoul argument out of range"},
      {"{99999999999999999999999}", "stoul argument out of range"},
  };
  for (const auto& c : cases) {
    try {
      (void)string_format(c.format, 1, 2);
      // A non-fatal failure, so the remaining formats are still tried.
      ADD_FAILURE() << c.format << " did not throw";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), c.message) << c.format;
    }
  }
}

TEST(StringFormat, FormatArgumentAtGuardsItsIndex) {
  const int value = 5;
  const FormatArgument args[] = {MakeFormatArgument(value)};
  EXPECT_EQ(FormatArgumentAt(args, 0, ">3"), "  5");
  // Index 1 is one past the single element and must throw instead of reading beyond the array.
  EXPECT_THROW(FormatArgumentAt(args, 1, "{}"), std::out_of_range);
}

// Every value kind the engine passes, and every placeholder its messages use.
TEST(FormatValue, SpecificationTable) {
  // A precision without a type means fixed decimals (".2" gives 3.14), while ".2g" counts
  // significant digits (3.1). Types other than e, f and g, capitals included, leave the number in
  // its default form, and a precision does not shorten text or change integers.
  const struct {
    // Serves as a label in the failure message; some rows hold a remark such as "u32" instead of
    // the specification used.
    std::string spec;
    // Computed while the table is built, so an exception from one row ends the test before any
    // comparison.
    std::string got;
    // Centring puts the odd space on the right: "ab" in width 7 has 5 to spare, 2 before and 3
    // after. A width without an alignment sets numbers to the right, and a value longer than the
    // width is kept whole.
    const char* expected;
  } cases[] = {
      {"{}", FormatValue("{}", 0.1), "0.1"},
      {"", FormatValue("", 1e-7), "1e-07"},
      {":", FormatValue(":", 1234567.0), "1.23457e+06"},
      {"{}", FormatValue("{}", 100.0), "100"},
      {"{}", FormatValue("{}", 123456.0), "123456"},
      {"{}", FormatValue("{}", true), "1"},
      {"{}", FormatValue("{}", false), "0"},
      {".2", FormatValue(".2", 3.14159), "3.14"},
      {":.2", FormatValue(":.2", 3.14159), "3.14"},
      {".2g", FormatValue(".2g", 3.14159), "3.1"},
      {".", FormatValue(".", 3.14159), "3"},
      {".", FormatValue(".", 2.7), "3"},
      {"10.3e", FormatValue("10.3e", 3.14159), " 3.142e+00"},
      {"e", FormatValue("e", 3.14159), "3.141590e+00"},
      {"f", FormatValue("f", 3.14159), "3.14159"},
      {"g", FormatValue("g", 3.14159), "3.14159"},
      {".2x", FormatValue(".2x", 3.14159), "3.14159"},
      {".3E", FormatValue(".3E", 3.14159), "3.14159"},
      {".3F", FormatValue(".3F", 3.14159), "3.14159"},
      {".3g", FormatValue(".3g", 1234.5), "1.23e+03"},
      {".6e", FormatValue(".6e", 0.000123456789), "1.234568e-04"},
      {".4e", FormatValue(".4e", -2.5e10), "-2.5000e+10"},
      {".1f", FormatValue(".1f", 0.05), "0.1"},
      {".5f", FormatValue(".5f", 1.0 / 3.0), "0.33333"},
      {"<11.2f", FormatValue("<11.2f", 12.3456), "12.35      "},
      {"<10.2f", FormatValue("<10.2f", -0.004), "-0.00     "},
      {"<11.4f", FormatValue("<11.4f", 1.0), "1.0000     "},
      {"^7", FormatValue("^7", "ab"), "  ab   "},
      {"^6", FormatValue("^6", std::string("abc")), " abc  "},
      {"x^8", FormatValue("x^8", 3.14159), "3.14159x"},
      {"*<6", FormatValue("*<6", 42), "42****"},
      {"0>5", FormatValue("0>5", 42), "00042"},
      {"08", FormatValue("08", 42), "      42"},
      {"::>5", FormatValue("::>5", 42), ":::42"},
      {"<>3", FormatValue("<>3", 7), "<<7"},
      {"10", FormatValue("10", -5), "        -5"},
      {"10 (int64)", FormatValue("10", std::int64_t{-5}), "        -5"},
      {"10<", FormatValue("10<", 42), "        42"},
      {"<", FormatValue("<", 42), "42"},
      {">", FormatValue(">", 42), "42"},
      {"^", FormatValue("^", 42), "42"},
      {"*<", FormatValue("*<", 42), "42"},
      {"5", FormatValue("5", "abcdefg"), "abcdefg"},
      {".2", FormatValue(".2", std::string("abcdef")), "abcdef"},
      {"^3", FormatValue("^3", true), " 1 "},
      {".3f", FormatValue(".3f", 7), "7"},
      {".3f (uint64)", FormatValue(".3f", std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {"u32", FormatValue("", std::uint32_t{4294967295u}), "4294967295"},
      {"empty view", FormatValue("{}", std::string_view()), ""},
      {"empty view >3", FormatValue(">3", std::string_view()), "   "},
      {"view", FormatValue("<4", std::string_view("abcdef", 2)), "ab  "},
      {"char*", FormatValue("", static_cast<const char*>("txt")), "txt"},
      {"<10 literal", FormatValue("<10", "Iteration"), "Iteration "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << "spec " << c.spec;
}

// The letter takes two bytes in UTF-8, so width 4 adds two spaces, although three columns are seen
// on screen.
TEST(FormatValue, WidthCountsBytes) { EXPECT_EQ(FormatValue(">4", "\xC3\xA9"), "  \xC3\xA9"); }

// A locale with a decimal comma and digit grouping must not leak into any message.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(FormatValue, IgnoresTheGlobalLocale) {
  // The locale owns the new facet and deletes it, so no delete is needed here. A stream following
  // this locale would write 1234567 as "1.234.567".
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  const std::string text = string_format("{} {:.2f} {}", 1234567, 1234.5, 0.25);
  std::locale::global(previous);
  EXPECT_EQ(text, "1234567 1234.50 0.25");
}

TEST(StringFormat, IterationTableLines) {
  const std::string_view indent = "  ";
  // The heading and the row below use the same widths, which keeps the columns aligned. Numbers
  // need the explicit "<" because they would otherwise go to the right.
  EXPECT_EQ(string_format("{}{:<10}{:<10}{:<11}{:<11}{:<11}{:<11}{:<10}{:<10}", indent, "Iteration", "Data", "Priori",
                          "Vertical", "Lateral", "RelChange", "TotalAbs", "Time(s)"),
            "  Iteration Data      Priori     Vertical   Lateral    RelChange  TotalAbs  Time(s)   ");
  EXPECT_EQ(string_format("{}{:<10}{:<10.2f}{:<11.2f}{:<11.2f}{:<11.2f}{:<11.4f}{:<11.2f}{:<10.2f}", indent, 3, 1.234,
                          0.0, 2.5, 0.0, 0.13397, 1.7320508, 0.5),
            "  3         1.23      0.00       2.50       0.00       0.1340     1.73       0.50      ");
}

}  // namespace
}  // namespace inversion

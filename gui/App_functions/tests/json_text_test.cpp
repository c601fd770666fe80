/*
 * Covers the JSON writer DumpJsonText and the reader ParseGuardedJson. The writer is held to exact
 * text for numbers, layout and escapes, and it must refuse a real that JSON cannot express. The
 * reader must refuse a number too large for a double and say where it starts, yet accept one that
 * rounds to zero.
 */
#include "gui/App_functions/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quarvel {
namespace {

using nlohmann::ordered_json;

TEST(JsonText, NumbersKeepTheirKindAndShortestText) {
  const struct {
    ordered_json value;
    const char* text;
  } cases[] = {
      {ordered_json(80.0), "80.0"},
      {ordered_json(0.0), "0.0"},
      {ordered_json(1e-05), "1e-05"},
      {ordered_json(2.5e-05), "2.5e-05"},
      {ordered_json(0.0001), "0.0001"},
      {ordered_json(0.03), "0.03"},
      {ordered_json(1e16), "1e+16"},
      {ordered_json(10 * 1e-06), "9.999999999999999e-06"},
      {ordered_json(200 * 1e-06), "0.00019999999999999998"},
      {ordered_json(600), "600"},
      {ordered_json(-1), "-1"},
      {ordered_json(true), "true"},
      {ordered_json(nullptr), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(DumpJsonText(c.value, 2), c.text);
}

TEST(JsonText, LayoutOfNestedContainers) {
  // The keys go in as b, a, c and must come out in that order, not sorted.
  ordered_json v = ordered_json::object();
  v["b"] = ordered_json::array({1.0, 2});
  v["a"] = ordered_json::array();
  v["c"] = ordered_json::object();
  EXPECT_EQ(DumpJsonText(v, 2), "{\n  \"b\": [\n    1.0,\n    2\n  ],\n  \"a\": [],\n  \"c\": {}\n}");
}

TEST(JsonText, TextIsAsciiWithPythonEscapes) {
  EXPECT_EQ(DumpJsonText(ordered_json("a\"b\\c\nd\te\x01"), 0), "\"a\\\"b\\\\c\\nd\\te\\u0001\"");
  // U+1F600 lies beyond 16 bits and is written as a surrogate pair: 0x1F600 - 0x10000 = 0xF600
  // gives d83d and de00. DEL is escaped as well.
  EXPECT_EQ(DumpJsonText(ordered_json("\xCE\xA9m \xF0\x9F\x98\x80\x7f"), 0), "\"\\u03a9m \\ud83d\\ude00\\u007f\"");
}

TEST(JsonText, NonFiniteRealFailsNamingItsKey) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    ordered_json v = {{"Time_Cen", {1.0, bad}}};
    try {
      DumpJsonText(v, 2);
      // FAIL returns from the test without throwing, so the handler below cannot mistake it for
      // the expected exception.
      FAIL() << "no failure";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("'Time_Cen'"), std::string::npos) << e.what();
    }
  }
}

// The library's own overflow message names neither line nor column; the
// reason names where the number starts.
TEST(JsonText, ANumberNoDoubleHoldsIsNamedByItsLineAndColumn) {
  const auto reason = [](const std::string& number, const std::string& at) {
    return "it holds the number " + number + " at line " + at +
           ", which is beyond the range of a double (about 1.8e308)";
  };
  // A plain integer of 400 digits overflows too; the message quotes its first 32 characters and
  // then dots.
  const std::string digits(400, '9');
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {"1e400", reason("1e400", "1, column 1")},
      {"{\"a\": 1,\n  \"b\": [2, -1.5e999]}", reason("-1.5e999", "2, column 12")},
      // The line feed right behind the number is not yet its line.
      {"[\n1E+309\n]", reason("1E+309", "2, column 1")},
      {"[" + digits + "]", reason(digits.substr(0, 32) + "...", "1, column 2")},
  };
  for (const auto& c : cases) {
    try {
      ParseGuardedJson(c.text);
      ADD_FAILURE() << c.text.substr(0, 40);
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.reason) << c.text.substr(0, 40);
    }
  }
  // Within range, and below it (a number that rounds to zero), numbers read as before.
  EXPECT_EQ(ParseGuardedJson("[1.7e308, 1e-400, " + std::string(30, '9') + "]").size(), 3u);
}

}  // namespace
}  // namespace quarvel

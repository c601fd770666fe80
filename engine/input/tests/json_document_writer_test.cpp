/*
 * Pins JSON output at two levels: single doubles through FormatJsonDouble and whole documents
 * through WriteJsonDocument. Number tests go from fixed texts to pseudo-random values, where
 * strtod, snprintf and the library's own dump act as judges, and SignificantDigits and Shape
 * reduce a text to what may be compared. Document tests compare with dump or with literal text
 * where key order, non-finite values or UTF-8 matter.
 */
#include "engine/input/json_document_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace inversion {
namespace {

using nlohmann::json;

TEST(JsonFloatText, Table) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows straddle the switches of notation: 0.0001 stays plain but 1e-5 becomes 1e-05, and
  // 123456789012345.0 stays plain but 1e15 becomes 1e+15. Whole values in plain notation keep
  // ".0", so they read back as floats.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-3.0, "-3.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::round(7.77 * 100) * 0.01, "7.7700000000000005"},
      {123456.789, "123456.789"},
      {1e14, "100000000000000.0"},
      {123456789012345.0, "123456789012345.0"},
      {1e15, "1e+15"},
      {9007199254740992.0, "9.007199254740992e+15"},
      {1e-4, "0.0001"},
      {1.25e-4, "0.000125"},
      {1e-5, "1e-05"},
      {-2.5e-7, "-2.5e-07"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatJsonDouble(c.value), c.text) << c.text;
}

// Counts digits from the first to the last nonzero one, ignoring the exponent: "0.000125" gives 3,
// "100.0" gives 1.
int SignificantDigits(const std::string& text) {
  const std::string mantissa = text.substr(0, text.find('e'));
  std::string digits;
  for (char ch : mantissa) {
    if (ch >= '0' && ch <= '9') digits += ch;
  }
  const size_t first = digits.find_first_not_of('0');
  // Zero has no nonzero digit; it counts as one, which also keeps it out of the shorter-text
  // check.
  if (first == std::string::npos) return 1;
  digits = digits.substr(first);
  const size_t last = digits.find_last_not_of('0');
  return static_cast<int>(last + 1);
}

// The text with every digit replaced by 'd': the layout of a number.
std::string Shape(std::string text) {
  for (char& ch : text) {
    if (ch >= '0' && ch <= '9') ch = 'd';
  }
  return text;
}

// Every text reads back to the same double, no shorter digit string would, and the layout is the JSON library's
// whenever the library found the shortest digits as well (a tie may end in another last digit).
TEST(JsonFloatText, ShortestRoundTripInTheLibraryLayout) {
  std::mt19937_64 random(20261221);
  for (int i = 0; i < 200000; ++i) {
    double value;
    const uint64_t bits = random();
    // Raw bit patterns reach the whole exponent range, subnormals included; NaN and infinity are
    // skipped because their text is "null".
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    // Odd rounds use an integer below 1e8 divided by a power of two up to 2^39, such as 3 / 4 =
    // 0.75, since random bits seldom land in the plain-notation range.
    if (i % 2) value = std::ldexp(static_cast<double>(random() % 100000000), -static_cast<int>(random() % 40));
    const std::string text = FormatJsonDouble(value);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    const int digits = SignificantDigits(text);
    if (digits > 1) {
      char shorter[64];
      // "%.*e" prints one digit before the point, so precision digits - 2 gives one significant
      // digit fewer: 0.125 has 3 and is tried as 1.2e-01.
      std::snprintf(shorter, sizeof shorter, "%.*e", digits - 2, value);
      ASSERT_NE(std::strtod(shorter, nullptr), value) << text << " is not the shortest";
    }
    const std::string library = json(value).dump();
    if (SignificantDigits(library) == digits) {
      ASSERT_EQ(Shape(text), Shape(library)) << text << " vs " << library;
    } else {
      ASSERT_LT(digits, SignificantDigits(library)) << text << " vs " << library;
    }
  }
}

TEST(JsonDocumentText, LayoutMatchesTheLibraryForPrettyAndCompact) {
  const json document = json::parse(R"({
    "b": [1, -2, true, null, "x", [], {}, [3, {"z": [4]}]],
    "a": {"nested": {"deep": "text"}, "empty": []},
    "n": 18446744073709551615, "m": -9223372036854775808, "f": 0.5
  })");
  EXPECT_EQ(WriteJsonDocument(document, 2), document.dump(2));
  // An indent of -1 means compact, which is also the default of dump.
  EXPECT_EQ(WriteJsonDocument(document, -1), document.dump());
  EXPECT_EQ(WriteJsonDocument(document, 4), document.dump(4));
  EXPECT_EQ(WriteJsonDocument(json::object(), 2), "{}");
  EXPECT_NE(WriteJsonDocument(document, 2).back(), '\n');
}

TEST(JsonDocumentText, KeysInByteOrderAtEveryLevel) {
  json document;
  document["DataSet"] = 1;
  document["a"] = 1;
  document["\xc3\xa9"] = 1;  // é sorts after every ASCII key
  document["DOI_IP_Cha"] = 1;
  document["_"] = 1;
  document["DataFit"] = 1;
  document["DOI"] = json{{"b", 1}, {"B", 2}, {"_x", 3}};
  // Bytes order uppercase before '_' before lowercase, so "DOI" precedes "DataFit", and a prefix
  // precedes its extension.
  EXPECT_EQ(WriteJsonDocument(document, -1),
            "{\"DOI\":{\"B\":2,\"_x\":3,\"b\":1},\"DOI_IP_Cha\":1,\"DataFit\":1,\"DataSet\":1,\"_\":1,\"a\":1,"
            "\"\xc3\xa9\":1}");
}

TEST(JsonDocumentText, NonFiniteAsNullAndFloatsWithPoint) {
  const json document = {
      {"nan", std::nan("")}, {"list", {1.0, std::numeric_limits<double>::infinity(), 2.5, 7}}, {"whole", 100.0}};
  // The integer 7 stays without a point while 1.0 keeps it.
  EXPECT_EQ(WriteJsonDocument(document, -1), R"({"list":[1.0,null,2.5,7],"nan":null,"whole":100.0})");
}

TEST(JsonDocumentText, Utf8UnescapedAndInvalidUtf8Rejected) {
  EXPECT_EQ(WriteJsonDocument(json{{"unit", "\xce\xa9m"}, {"quote", "a\"b\n"}}, -1),
            "{\"quote\":\"a\\\"b\\n\",\"unit\":\"\xce\xa9m\"}");
  EXPECT_THROW(WriteJsonDocument(json{{"bad", "\xff"}}, 2), json::type_error);
  // Keys are checked like values: 0xC3 opens a two-byte sequence that never continues.
  EXPECT_THROW(WriteJsonDocument(json{{"\xc3", 1}}, 2), json::type_error);
}

}  // namespace
}  // namespace inversion

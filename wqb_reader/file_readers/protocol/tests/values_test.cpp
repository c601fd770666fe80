/*
 * Pins how the number types and the sequence writer turn text into values and back. Parsing is
 * checked for its results and for its exact error texts, because the order of converting and
 * counting decides which message comes out. Formatting, arithmetic and equality follow, with the
 * cases where a filter behaves differently from a plain pair of numbers.
 */
#include "wqb_reader/file_readers/protocol/values.h"

#include <gtest/gtest.h>

#include "wqb_reader/file_readers/protocol/errors.h"

namespace wqb::protocol {
namespace {

TEST(Values, VectorsReadTheirCommaSeparatedText) {
  EXPECT_EQ(Vector3::from_string("1, 2, 3"), (Vector3{1, 2, 3}));
  // Blanks on either side of a part are accepted, so " 1.5 " reads as 1.5.
  EXPECT_EQ(Vector3::from_string(" 1.5 ,2,3 "), (Vector3{1.5, 2, 3}));
  EXPECT_EQ(Vector2::from_string("40, 40"), (Vector2{40, 40}));
  const LPFilter f = LPFilter::from_string("1, 300000");
  EXPECT_EQ(f.Order(), 1.0);
  EXPECT_EQ(f.CutOff(), 300000.0);
  EXPECT_EQ(f.to_string(), "1.0, 300000.0");

  // Gives back the message of a ValueError, or "no error" when parse succeeds. An exception of
  // another type is not caught here and fails the test.
  auto message_of = [](auto parse) {
    try {
      parse();
    } catch (const ValueError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const std::string exactly3 = "string does not contain exactly 3 comma seperated values";
  EXPECT_EQ(message_of([] { Vector3::from_string("1, 2"); }), exactly3);
  EXPECT_EQ(message_of([] { Vector3::from_string("1, 2, 3, 4"); }), exactly3);
  EXPECT_EQ(message_of([] { Vector2::from_string("1"); }), "string does not contain exactly 2 comma seperated values");
  // A part that does not convert fails before the count is tested.
  EXPECT_EQ(message_of([] { Vector3::from_string("1, 2, x"); }), "could not convert string to float: ' x'");
  // This text has a bad part and also too few parts. The conversion error wins.
  EXPECT_EQ(message_of([] { Vector3::from_string("x, 2"); }), "could not convert string to float: 'x'");
  // Empty text still counts as one part, so it fails in conversion and not on the count.
  EXPECT_EQ(message_of([] { Vector3::from_string(""); }), "could not convert string to float: ''");
}

TEST(Values, TextFormsAndFormatting) {
  EXPECT_EQ(Vector3{}.to_string(), "0.0, 0.0, 0.0");
  EXPECT_EQ((Vector3{1.0, 2.5, -3.0}).to_string(), "1.0, 2.5, -3.0");
  EXPECT_EQ((Vector3{1.0, 2.5, -3.0}).format(".2f"), "1.00 2.50 -3.00");
  EXPECT_EQ((Vector3{1.0, 2.5, -3.0}).format(""), "1.0 2.5 -3.0");
  EXPECT_EQ((Vector2{1, 2}).format(".2f"), "1.00 2.00");
  // The order uses the whole spec. The cut-off uses it only up to the end of the first digit run,
  // here "10", so 300000 is padded to ten characters.
  EXPECT_EQ(LPFilter(1.0, 300000.0).format("10.3f"), "     1.000     300000");
  EXPECT_EQ(LPFilter(1.0, 450000.9).format(""), "1.0 450000");
  // The cut spec is ".2", a precision, which the integer formatting refuses.
  EXPECT_THROW(LPFilter(1, 450000).format(".2f"), ValueError);
  EXPECT_THROW(LPFilter(1, 1.0 / 0.0).format("f"), ValueError);
  const std::array<double, 3> components = (Vector3{1, 2, 3}).values();
  EXPECT_EQ(components, (std::array<double, 3>{1.0, 2.0, 3.0}));
}

TEST(Values, ArithmeticGivesPlainVectors) {
  const Vector3 v{1, 2, 3};
  EXPECT_EQ(v * 2.0, (Vector3{2, 4, 6}));
  EXPECT_EQ(2.0 * v, (Vector3{2, 4, 6}));
  EXPECT_EQ((v * Vector3{2, 3, 4}), (Vector3{2, 6, 12}));
  EXPECT_EQ(v / 2.0, (Vector3{0.5, 1.0, 1.5}));
  EXPECT_EQ(v, (Vector3{1, 2, 3}));
  EXPECT_THROW(v / 0.0, ZeroDivisionError);
  EXPECT_THROW((v / Vector3{1, 0, 1}), ZeroDivisionError);
  EXPECT_EQ((Vector2{2, 3}) * 2.0, (Vector2{4, 6}));
  EXPECT_EQ((2.0 * Vector2{2, 3}), (Vector2{4, 6}));
  EXPECT_EQ((Vector2{2, 3} * Vector2{2, 0.5}), (Vector2{4, 1.5}));
  // The filter is multiplied as its Vector2 base, so the product is a plain pair and can equal
  // one.
  const Vector2 scaled = LPFilter(1, 100) * 2.0;
  EXPECT_EQ(scaled, (Vector2{2, 200}));
  // An LPFilter never equals a Vector2 of the same numbers.
  EXPECT_FALSE(LPFilter(1, 100) == (Vector2{1, 100}));
  EXPECT_FALSE((Vector2{1, 100}) == LPFilter(1, 100));
  EXPECT_TRUE(LPFilter(1, 100) == LPFilter(1, 100));
}

TEST(Values, SequenceText) {
  EXPECT_EQ(array_to_string(std::vector<std::int64_t>{0, 0, 0, 0}), "0, 0, 0, 0");
  EXPECT_EQ(array_to_string(std::vector<double>{0.5, 1e-05}), "0.5, 1e-05");
  EXPECT_EQ(array_to_string(std::vector<double>{0.5, 2.0}), "0.5, 2.0");
  EXPECT_EQ(array_to_string(std::vector<bool>{true, false, true}), "1, 0, 1");
  EXPECT_EQ(array_to_string(std::vector<std::int64_t>{1, 0, 1}), "1, 0, 1");
  EXPECT_EQ(array_to_string(std::vector<double>{}), "");
  // One element that is not a bool is enough to turn true from "1" into "True".
  EXPECT_EQ(array_to_string(std::vector<SequenceElement>{true, std::int64_t{2}, 0.5}), "True, 2, 0.5");
}

}  // namespace
}  // namespace wqb::protocol

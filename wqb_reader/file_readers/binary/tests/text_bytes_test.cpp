/*
 * Checks the two text helpers with tables and literals: is_valid_utf8 at the edges of what the
 * encoding allows, and bytes_literal for its escapes and its choice of quote.
 */
#include "wqb_reader/file_readers/binary/text_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace wqb::binary {
namespace {

TEST(Utf8, StrictDecoderAcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {std::string("N\0", 2), true},
      {"\xEF\xBB\xBF", true},      // byte-order mark
      {"\xC3\xA9", true},          // é
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xFF", false},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x80\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // cut sequence
      {"\x80", false},              // lone continuation byte
      {"a\xC3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, BytesLiteralEscapesLikeTheByteStringNotation) {
  EXPECT_EQ(bytes_literal("$$$$$$$\xFF"), "b'$$$$$$$\\xff'");
  EXPECT_EQ(bytes_literal(std::string("\0\t\n\r\\", 5)), "b'\\x00\\t\\n\\r\\\\'");
  // A single quote alone switches the delimiter to double quotes and needs no escape; with both
  // kinds present, as in the next check, single quotes stay and the inner one is escaped.
  EXPECT_EQ(bytes_literal("it's"), "b\"it's\"");
  EXPECT_EQ(bytes_literal("'\"\x7F"), "b'\\'\"\\x7f'");
}

}  // namespace
}  // namespace wqb::binary

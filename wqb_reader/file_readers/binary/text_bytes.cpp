/*
 * Decides whether bytes are well-formed UTF-8 and renders bytes as a printable b'...' literal.
 * Both functions only look at the view they are given, and neither depends on the other.
 */
#include "wqb_reader/file_readers/binary/text_bytes.h"

namespace wqb::binary {

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  auto continuation = [&](std::size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    unsigned char low = 0x80;  // allowed range of the second byte
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;   // no overlong form
      if (c == 0xED) high = 0x9F;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;   // no overlong form
      if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    // The second byte carries the special limits: for ED A0 80, `high` is 0x9F, so A0 is refused
    // as a surrogate. Later bytes need only be continuations.
    if (i + 1 >= n || byte(i + 1) < low || byte(i + 1) > high) return false;
    for (std::size_t k = 2; k <= extra; ++k) {
      if (!continuation(i + k)) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string bytes_literal(std::string_view bytes) {
  const bool has_single = bytes.find('\'') != std::string_view::npos;
  // Double quotes are used only when the bytes hold a single quote and no double quote.
  const char quote = has_single && bytes.find('"') == std::string_view::npos ? '"' : '\'';
  static const char* hex = "0123456789abcdef";
  std::string out = "b";
  out += quote;
  for (const char ch : bytes) {
    // char may be signed, so without the cast 0xFF would be negative and unusable for the range
    // test and the hex index.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += ch;
    }
  }
  out += quote;
  return out;
}

}  // namespace wqb::binary

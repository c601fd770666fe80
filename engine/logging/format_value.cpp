/*
 * Turns the text of one field into a FormatSpec and applies it in two steps: stream state before
 * the value is written, padding after it. ParseFormatSpec walks the text once from left to right.
 * The width is never given to the stream; PadToWidth handles it, so it covers the whole rendered
 * text.
 */
#include "engine/logging/format_value.h"

#include <climits>
#include <ios>
#include <locale>

namespace inversion {
namespace {

bool IsAlign(char c) { return c == '<' || c == '>' || c == '^'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits from pos on; saturates at INT32_MAX instead of overflowing.
std::int32_t ReadDigits(std::string_view s, std::size_t& pos) {
  long long value = 0;
  while (pos < s.size() && IsDigit(s[pos])) {
    value = value * 10 + (s[pos] - '0');
    // Clamping at each digit keeps value * 10 + 9 far inside long long, however long the run is.
    if (value > INT_MAX) value = INT_MAX;
    ++pos;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

FormatSpec ParseFormatSpec(std::string_view spec) {
  FormatSpec out;
  if (spec.empty() || spec == "{}") return out;
  out.present = true;
  if (spec.front() == ':') spec.remove_prefix(1);
  std::size_t pos = 0;
  // The two-character form is tried first, so an alignment sign can itself be the fill: "<<5"
  // fills with '<'. ":*>8.2f" gives fill '*', align '>', width 8, precision 2 and letter 'f'.
  if (spec.size() >= 2 && IsAlign(spec[1])) {
    out.fill = spec[0];
    out.align = spec[1];
    pos = 2;
  } else if (!spec.empty() && IsAlign(spec[0])) {
    out.align = spec[0];
    pos = 1;
  }
  out.width = ReadDigits(spec, pos);
  if (pos < spec.size() && spec[pos] == '.') {
    ++pos;
    // A '.' with no digits after it gives precision 0, not the absent value -1.
    out.precision = ReadDigits(spec, pos);
  }
  if (pos < spec.size() && spec[pos] != '\0') out.letter = spec[pos];
  return out;
}

void ApplyFormatSpec(std::ostringstream& stream, const FormatSpec& spec) {
  stream.imbue(std::locale::classic());
  if (!spec.present) return;
  const char letter = spec.letter;
  if (spec.precision >= 0) {
    if (letter == 0 || letter == 'f') {
      stream.precision(spec.precision);
      stream.setf(std::ios_base::fixed, std::ios_base::floatfield);
    } else if (letter == 'e') {
      stream.precision(spec.precision);
      stream.setf(std::ios_base::scientific, std::ios_base::floatfield);
    } else if (letter == 'g') {
      stream.precision(spec.precision);
    }
    // Any other letter drops the precision as well: the stream keeps its defaults.
  } else if (letter == 'e') {
    stream.setf(std::ios_base::scientific, std::ios_base::floatfield);
  }
}

std::string PadToWidth(std::string text, const FormatSpec& spec) {
  if (spec.width <= 0 || text.size() >= static_cast<std::size_t>(spec.width)) return text;
  const std::size_t pad = static_cast<std::size_t>(spec.width) - text.size();
  if (spec.align == '<') return text.append(pad, spec.fill);
  if (spec.align == '^') {
    // An odd count puts the extra fill on the right: a pad of 5 becomes 2 left and 3 right.
    const std::size_t left = pad / 2;
    return std::string(left, spec.fill).append(text).append(pad - left, spec.fill);
  }
  // With no alignment given, text is right-aligned just like numbers.
  return std::string(pad, spec.fill).append(text);
}

}  // namespace inversion

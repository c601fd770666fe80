// Rendering of one value under a "{}" field's specification: [[fill]align][width][.precision][letter].
// Values go through a fresh standard stream in the classic locale; whatever the grammar does not expect is
// ignored, so no specification is ever rejected. Texts are never cut; padding is counted in bytes.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace inversion {

// The parsed form of one specification. align is 0 (none), '<', '>' or '^'; precision -1 means absent.
struct FormatSpec {
  bool present = false;
  char fill = ' ';
  char align = 0;
  std::int32_t width = 0;
  std::int32_t precision = -1;
  char letter = 0;
};

// Parses a specification as string_format hands it over: empty or "{}" mean none; one leading ':' is skipped.
FormatSpec ParseFormatSpec(std::string_view spec);

// Puts a fresh stream into the state the specification asks for (classic locale, precision, notation).
void ApplyFormatSpec(std::ostringstream& stream, const FormatSpec& spec);

// Pads an already rendered value to the specification's width with its fill and alignment.
std::string PadToWidth(std::string text, const FormatSpec& spec);

template <class T>
std::string FormatValue(std::string_view spec_text, const T& value) {
  const FormatSpec spec = ParseFormatSpec(spec_text);
  std::ostringstream stream;
  ApplyFormatSpec(stream, spec);
  stream << value;
  return PadToWidth(std::move(stream).str(), spec);
}

}  // namespace inversion

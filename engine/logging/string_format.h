// The engine's "{}" formatter. Dialect: "{{" gives one '{'; a '}' outside a field is plain text; a '{' with no
// later '}' leaves the rest literal; a field may start with an explicit argument index (decimal digits) and
// explicit and automatic numbering may be mixed. Each field's remaining text goes to FormatValue.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/logging/format_value.h"

namespace inversion {

// One argument held by reference for the duration of a call, with the formatter of its kind.
struct FormatArgument {
  const void* value;
  std::string (*format)(std::string_view spec, const void* value);
};

template <class T>
FormatArgument MakeFormatArgument(const T& value) {
  return {&value, [](std::string_view spec, const void* p) { return FormatValue(spec, *static_cast<const T*>(p)); }};
}

// What FormatValue makes of spec and argument index; throws std::out_of_range
// "string_format: argument index out of range" for an index past the last argument.
std::string FormatArgumentAt(std::span<const FormatArgument> args, std::uint64_t index, std::string_view spec);

// The scan of the format text over a list of arguments (see string_format).
std::string FormatArguments(std::string_view format, std::span<const FormatArgument> args);

// Throws std::out_of_range for a field whose argument does not exist ("string_format: argument index out of
// range") or whose explicit index exceeds 32 bits ("stoul argument out of range").
template <class... Args>
std::string string_format(std::string_view format, const Args&... args) {
  const std::array<FormatArgument, sizeof...(Args)> list{MakeFormatArgument(args)...};
  return FormatArguments(format, list);
}

}  // namespace inversion

/*
 * Scans a format text from left to right, copying plain text and replacing fields by their
 * rendered arguments. FormatArguments finds a field and its argument index, then FormatArgumentAt
 * calls the function stored with that argument, passing the rest of the field as the
 * specification.
 */
#include "engine/logging/string_format.h"

#include <limits>
#include <stdexcept>

namespace inversion {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Converts a run of decimal digits as an unsigned 32-bit number.
std::uint64_t ParseIndex(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit product cannot overflow: 4294967295 passes and
    // 4294967296 throws.
    if (value > std::numeric_limits<std::uint32_t>::max()) throw std::out_of_range("stoul argument out of range");
  }
  return value;
}

}  // namespace

std::string FormatArgumentAt(std::span<const FormatArgument> args, std::uint64_t index, std::string_view spec) {
  if (index >= args.size()) throw std::out_of_range("string_format: argument index out of range");
  return args[index].format(spec, args[index].value);
}

std::string FormatArguments(std::string_view format, std::span<const FormatArgument> args) {
  std::string out;
  out.reserve(format.size());
  std::uint64_t automatic = 0;
  std::size_t p = 0;
  const std::size_t n = format.size();
  while (p < n) {
    const std::size_t q = format.find('{', p);
    if (q == std::string_view::npos) {
      out.append(format.substr(p));
      break;
    }
    out.append(format.substr(p, q - p));
    if (q + 1 < n && format[q + 1] == '{') {
      out.push_back('{');
      p = q + 2;
      continue;
    }
    // The first '}' ends the field, so '}' cannot serve as a fill character.
    const std::size_t r = format.find('}', q + 1);
    if (r == std::string_view::npos) {
      out.append(format.substr(q));
      break;
    }
    std::string_view field = format.substr(q + 1, r - q - 1);
    std::uint64_t index = 0;
    if (!field.empty() && IsDigit(field.front())) {
      std::size_t digits = 0;
      while (digits < field.size() && IsDigit(field[digits])) ++digits;
      index = ParseIndex(field.substr(0, digits));
      field.remove_prefix(digits);
    } else {
      // Explicit indexes do not advance the counter: "{} {1} {}" takes arguments 0, 1 and 1.
      index = automatic++;
    }
    if (index >= args.size()) throw std::out_of_range("string_format: argument index out of range");
    // "{0}" leaves an empty field, passed on as "{}", which ParseFormatSpec reads as no
    // specification.
    out.append(FormatArgumentAt(args, index, field.empty() ? std::string_view("{}") : field));
    p = r + 1;
  }
  return out;
}

}  // namespace inversion

/*
 * Turns a JSON tree into text, compact or indented, in one recursive walk that appends to a single
 * string. The walk lays out objects and arrays itself, passes strings to the library for escaping,
 * and leaves null, booleans and integers to the library's dump. Floats go through
 * FormatJsonDouble, which takes the shortest digits that read back as the same double and places
 * the decimal point or exponent itself.
 */
#include "engine/entry/json_document_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace inversion {

namespace {

using nlohmann::json;

// Fixed notation for decimal exponents in (-5, 15], as the JSON library lays its numbers out.
constexpr int kMinFixedExponent = -4;
// Both limits are compared with n, the exponent plus one: 1e14 (n = 15) is still written in fixed
// notation and 1e15 (n = 16) is not; 0.0001 (n = -3) is and 0.00001 (n = -4) is not.
constexpr int kMaxFixedExponent = 15;

// The sign is always written and the exponent has at least two digits: 5 gives "e+05", -120 gives
// "e-120".
void AppendExponent(std::string& out, int exponent) {
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  const int k = std::abs(exponent);
  if (k < 10) out += '0';
  out += std::to_string(k);
}

// Text that is not valid UTF-8 throws json::type_error, which abandons the whole document.
void AppendString(std::string& out, const std::string& text) {
  // The library's own escaping and UTF-8 check; ensure_ascii off keeps UTF-8 as it is.
  out += json(text).dump(-1, ' ', false, json::error_handler_t::strict);
}

// level is the depth of the value itself: members go on lines at level + 1 and the closing bracket
// at level. A negative indent gives compact text; 0 still breaks lines but adds no spaces.
void AppendValue(std::string& out, const json& value, int indent, int level) {
  const bool pretty = indent >= 0;
  const auto newline = [&](int depth) {
    out += '\n';
    out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth), ' ');
  };
  switch (value.type()) {
    case json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(level + 1);
        AppendString(out, key);
        out += pretty ? ": " : ":";
        AppendValue(out, member, indent, level + 1);
      }
      if (pretty) newline(level);
      out += '}';
      return;
    }
    case json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const json& element : value) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(level + 1);
        AppendValue(out, element, indent, level + 1);
      }
      if (pretty) newline(level);
      out += ']';
      return;
    }
    case json::value_t::string:
      AppendString(out, value.get_ref<const json::string_t&>());
      return;
    case json::value_t::number_float:
      out += FormatJsonDouble(value.get<double>());
      return;
    case json::value_t::discarded:
      return;
    default:  // null, boolean, integers, binary: the library's own text
      out += value.dump();
      return;
  }
}

}  // namespace

std::string FormatJsonDouble(double value) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits: "[-]d[.ddd]e[+-]XX".
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;  // cannot fail: the buffer holds any double
  const std::string_view text(buffer, static_cast<size_t>(end - buffer));
  const size_t e_pos = text.find('e');
  std::string out;
  size_t pos = 0;
  if (text[0] == '-') {
    out += '-';
    pos = 1;
  }
  std::string digits;
  for (size_t i = pos; i < e_pos; ++i) {
    if (text[i] != '.') digits += text[i];
  }
  // atoi accepts the leading '+' that to_chars writes, so "+03" reads as 3.
  const int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // position of the decimal point relative to the first digit

  // 1500 has digits "15", k = 2 and n = 4, so two zeros are added to give "1500.0". The ".0" keeps
  // a whole value a float for readers that tell the two apart.
  if (k <= n && n <= kMaxFixedExponent) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= kMaxFixedExponent) {
    // 1234.5 has digits "12345" and n = 4, giving "1234" and "5" around the point.
    out.append(digits, 0, static_cast<size_t>(n));
    out += '.';
    out.append(digits, static_cast<size_t>(n));
  } else if (kMinFixedExponent < n && n <= 0) {
    // 0.0025 has digits "25" and n = -2, so two zeros follow "0.".
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    // 1.5e20 has digits "15" and n = 21, giving "1.5e+20"; a single digit gets no point, as in
    // "1e+20".
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    AppendExponent(out, n - 1);
  }
  return out;
}

std::string WriteJsonDocument(const json& document, int indent) {
  std::string out;
  AppendValue(out, document, indent, 0);
  return out;
}

}  // namespace inversion

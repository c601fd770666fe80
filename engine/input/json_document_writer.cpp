/*
 * Walks a JSON value recursively and appends its text to one string that all levels share.
 * Containers place commas, line breaks and indentation, while strings and the remaining scalars
 * use the JSON library's own text. Floats are laid out here from their shortest digits, and the
 * same routine serves the public single-number function, so both give identical text.
 */
#include "engine/input/json_document_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace inversion {

namespace {

using nlohmann::json;

// Fixed notation for decimal exponents in (-5, 15], as the JSON library lays its numbers out.
constexpr int kMinFixedExponent = -4;
// Both limits are compared with n, the exponent plus one: 1e14 has n = 15 and stays fixed, 1e15
// has n = 16 and takes the exponent form.
constexpr int kMaxFixedExponent = 15;

// Pads the exponent to at least two digits: -6 gives "e-06", 100 gives "e+100".
void AppendExponent(std::string& out, int exponent) {
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  const int k = std::abs(exponent);
  if (k < 10) out += '0';
  out += std::to_string(k);
}

// Appends the float text of the document rules to out.
void AppendJsonDouble(std::string& out, double value) {
  // Must come before the digit scan below, which runs until it meets an 'e'; the text of an
  // infinity or NaN has none.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits: "[-]d[.ddd]e[+-]XX".
  char buffer[32];
  const char* const end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const char* p = buffer;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  // A double needs at most 17 significant digits to read back exactly, so 20 places are enough.
  char digits[20];
  int k = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  ++p;  // past 'e'
  const bool negative_exponent = *p == '-';
  int exponent = 0;
  // Starts after the exponent's sign. to_chars writes no terminating zero, so the end pointer has
  // to stop the loop.
  for (++p; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;
  const int n = exponent + 1;  // position of the decimal point relative to the first digit

  // Whole number, with zeros filling up to the decimal point: 1500 has digits "15", k = 2 and n =
  // 4, giving "15" + "00" + ".0".
  if (k <= n && n <= kMaxFixedExponent) {
    out.append(digits, static_cast<size_t>(k));
    out.append(static_cast<size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= kMaxFixedExponent) {
    // The point falls inside the digits: 12.5 has digits "125" and n = 2, giving "12" + "." + "5".
    out.append(digits, static_cast<size_t>(n));
    out += '.';
    out.append(digits + n, static_cast<size_t>(k - n));
  } else if (kMinFixedExponent < n && n <= 0) {
    // Small fraction: 0.00012 has digits "12" and n = -3, so three zeros follow "0.".
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out.append(digits, static_cast<size_t>(k));
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits + 1, static_cast<size_t>(k - 1));
    }
    AppendExponent(out, n - 1);
  }
}

void AppendString(std::string& out, const std::string& text) {
  // The library's own escaping and UTF-8 check; ensure_ascii off keeps UTF-8 as it is.
  out += json(text).dump(-1, ' ', false, json::error_handler_t::strict);
}

// The level is the depth of the value itself: members are indented one level deeper and the
// closing bracket returns to this level.
void AppendValue(std::string& out, const json& value, int indent, int level) {
  const bool pretty = indent >= 0;
  // Called only when pretty is set; a negative indent cast to size_t would ask for an enormous run
  // of blanks.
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
      AppendJsonDouble(out, value.get<double>());
      return;
    default:  // null, boolean, integers: the library's own text
      out += value.dump();
      return;
  }
}

}  // namespace

std::string FormatJsonDouble(double value) {
  std::string out;
  AppendJsonDouble(out, value);
  return out;
}

std::string WriteJsonDocument(const json& document, int indent) {
  std::string out;
  AppendValue(out, document, indent, 0);
  return out;
}

}  // namespace inversion

/*
 * Converts comma-separated option text to number types and back, and does their arithmetic. Both
 * vector parsers share one splitter, and the filter parses through Vector2. Number texts come from
 * shared helpers, so vectors and sequences print alike. Division goes through one checked helper
 * that throws on a zero divisor.
 */
#include "wqb_reader/file_readers/protocol/values.h"

#include <cmath>

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/number_text.h"

namespace wqb::protocol {
namespace {

// Every part converts before the count is tested.
std::vector<double> split_numbers(std::string_view text, std::size_t expected) {
  std::vector<double> out;
  std::size_t start = 0;
  // The text after the last comma is always a part, even when empty: "" gives one part and "1,"
  // gives two. For "1, 2" the parts are "1" and " 2", and the blank is left to parse_float.
  while (true) {
    const std::size_t comma = text.find(',', start);
    out.push_back(parse_float(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out.size() != expected) {
    throw ValueError("string does not contain exactly " + std::to_string(expected) + " comma seperated values");
  }
  return out;
}

double divide(double a, double b) {
  // Plain floating-point division would quietly give infinity or NaN here. Negative zero compares
  // equal to 0.0 and is refused too.
  if (b == 0.0) throw ZeroDivisionError("float division by zero");
  return a / b;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before each part but the first, so one part stands alone and an empty
    // list gives empty text.
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out;
}

}  // namespace

Vector3 Vector3::from_string(std::string_view inputString) {
  const std::vector<double> v = split_numbers(inputString, 3);
  return Vector3{v[0], v[1], v[2]};
}

std::string Vector3::to_string() const { return join({format_double(x), format_double(y), format_double(z)}); }

std::string Vector3::format(std::string_view fmt) const {
  return format_with_spec(x, fmt) + " " + format_with_spec(y, fmt) + " " + format_with_spec(z, fmt);
}

Vector2 Vector2::from_string(std::string_view inputString) {
  const std::vector<double> v = split_numbers(inputString, 2);
  return Vector2{v[0], v[1]};
}

std::string Vector2::to_string() const { return join({format_double(x), format_double(y)}); }

std::string Vector2::format(std::string_view fmt) const {
  return format_with_spec(x, fmt) + " " + format_with_spec(y, fmt);
}

LPFilter LPFilter::from_string(std::string_view inputString) {
  // A wrong count is therefore reported in the words of Vector2, as not exactly 2 values.
  const Vector2 v = Vector2::from_string(inputString);
  return LPFilter(v.x, v.y);
}

std::string LPFilter::format(std::string_view fmt) const {
  // Finds where the first digit run ends, to cut the spec for the integer cut-off. "10.3f" stops
  // at the dot and leaves "10", ".2f" leaves ".2", and a spec without digits is kept whole.
  std::size_t end = 0;
  bool seen_digit = false;
  for (; end < fmt.size(); ++end) {
    const bool digit = fmt[end] >= '0' && fmt[end] <= '9';
    if (seen_digit && !digit) break;
    seen_digit = seen_digit || digit;
  }
  // Checked before the cast below, as converting infinity or NaN to an integer is undefined.
  if (!std::isfinite(y)) throw ValueError("cannot convert a non-finite cut-off frequency to an integer");
  const double truncated = std::trunc(y);
  // The limit lies just under 2^63, about 9.223e18, so a value that passes fits into the 64-bit
  // integer.
  if (std::fabs(truncated) >= 9.2e18) throw ValueError("cut-off frequency too large to format as an integer");
  return format_with_spec(x, fmt) + " " + format_with_spec(static_cast<std::int64_t>(truncated), fmt.substr(0, end));
}

bool operator==(const Vector2& a, const Vector2& b) { return a.x == b.x && a.y == b.y; }
bool operator==(const LPFilter& a, const LPFilter& b) { return a.x == b.x && a.y == b.y; }
// Without the two mixed overloads a filter would be compared as its Vector2 base and could equal a
// pair with the same numbers.
bool operator==(const LPFilter&, const Vector2&) { return false; }
bool operator==(const Vector2&, const LPFilter&) { return false; }

Vector3 operator*(const Vector3& a, const Vector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
Vector3 operator*(const Vector3& a, double b) { return {a.x * b, a.y * b, a.z * b}; }
Vector3 operator*(double a, const Vector3& b) { return b * a; }
Vector3 operator/(const Vector3& a, const Vector3& b) { return {divide(a.x, b.x), divide(a.y, b.y), divide(a.z, b.z)}; }
Vector3 operator/(const Vector3& a, double b) { return {divide(a.x, b), divide(a.y, b), divide(a.z, b)}; }
Vector2 operator*(const Vector2& a, const Vector2& b) { return {a.x * b.x, a.y * b.y}; }
// A filter passed to the Vector2 operators binds as its base, so the result is no longer a filter.
Vector2 operator*(const Vector2& a, double b) { return {a.x * b, a.y * b}; }
Vector2 operator*(double a, const Vector2& b) { return b * a; }
Vector2 operator/(const Vector2& a, const Vector2& b) { return {divide(a.x, b.x), divide(a.y, b.y)}; }
Vector2 operator/(const Vector2& a, double b) { return {divide(a.x, b), divide(a.y, b)}; }

std::string array_to_string(const std::vector<SequenceElement>& iterable_array) {
  // This has to be settled before any text is built, because how the first bool is written depends
  // on the elements after it.
  bool all_bool = true;
  for (const SequenceElement& e : iterable_array) {
    if (!std::holds_alternative<bool>(e)) {
      all_bool = false;
      break;
    }
  }
  std::vector<std::string> parts;
  for (const SequenceElement& e : iterable_array) {
    if (const bool* b = std::get_if<bool>(&e)) {
      // {true, false} becomes "1, 0", while {true, 2, 0.5} becomes "True, 2, 0.5".
      parts.push_back(all_bool ? (*b ? "1" : "0") : (*b ? "True" : "False"));
    } else if (const double* d = std::get_if<double>(&e)) {
      parts.push_back(format_double(*d));
    } else {
      parts.push_back(std::to_string(std::get<std::int64_t>(e)));
    }
  }
  return join(parts);
}

std::string array_to_string(const std::vector<std::int64_t>& iterable_array) {
  return array_to_string(std::vector<SequenceElement>(iterable_array.begin(), iterable_array.end()));
}

std::string array_to_string(const std::vector<double>& iterable_array) {
  return array_to_string(std::vector<SequenceElement>(iterable_array.begin(), iterable_array.end()));
}

std::string array_to_string(const std::vector<bool>& iterable_array) {
  std::vector<SequenceElement> elements;
  // Iterating a vector<bool> yields proxy objects; naming the type bool turns each into a real
  // bool, so the element holds that alternative.
  for (bool b : iterable_array) elements.emplace_back(b);
  return array_to_string(elements);
}

}  // namespace wqb::protocol

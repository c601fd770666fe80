// Multi-number option values of system files and the text form of sequences.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wqb::protocol {

// A position (x, y, z), in metres in the records that use it.
struct Vector3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  // Three comma-separated numbers; ValueError otherwise.
  static Vector3 from_string(std::string_view inputString);
  // "x, y, z" in the shortest number text ("0.0, 0.0, 0.0").
  std::string to_string() const;
  // Each component formatted by `fmt`, joined by one blank.
  std::string format(std::string_view fmt) const;
  std::array<double, 3> values() const { return {x, y, z}; }
  bool operator==(const Vector3&) const = default;
};

// Two numbers (x, y): the transmitter loop's side lengths, in metres.
struct Vector2 {
  double x = 0.0;
  double y = 0.0;

  static Vector2 from_string(std::string_view inputString);
  std::string to_string() const;
  std::string format(std::string_view fmt) const;
  std::array<double, 2> values() const { return {x, y}; }
};

// A low-pass filter: order (x) and cut-off frequency in Hz (y). Arithmetic
// on it gives a plain Vector2.
struct LPFilter : Vector2 {
  LPFilter() = default;
  LPFilter(double order, double cutoff) : Vector2{order, cutoff} {}

  static LPFilter from_string(std::string_view inputString);
  double Order() const { return x; }
  void set_Order(double order) { x = order; }
  double CutOff() const { return y; }
  void set_CutOff(double cutoff) { y = cutoff; }
  // The order formatted by `fmt`, one blank, then the cut-off truncated to an
  // integer and formatted by the part of `fmt` up to its first run of digits.
  std::string format(std::string_view fmt) const;
};

// A Vector2 never equals an LPFilter; two values of one type are equal when
// their fields are.
bool operator==(const Vector2& a, const Vector2& b);
bool operator==(const LPFilter& a, const LPFilter& b);
bool operator==(const LPFilter& a, const Vector2& b);
bool operator==(const Vector2& a, const LPFilter& b);

Vector3 operator*(const Vector3& a, const Vector3& b);
Vector3 operator*(const Vector3& a, double b);
Vector3 operator*(double a, const Vector3& b);
Vector3 operator/(const Vector3& a, const Vector3& b);  // ZeroDivisionError for a zero field
Vector3 operator/(const Vector3& a, double b);          // ZeroDivisionError for zero
Vector2 operator*(const Vector2& a, const Vector2& b);
Vector2 operator*(const Vector2& a, double b);
Vector2 operator*(double a, const Vector2& b);
Vector2 operator/(const Vector2& a, const Vector2& b);
Vector2 operator/(const Vector2& a, double b);

// Option text of a sequence: the element texts joined by ", ". Doubles in the
// shortest number text, integers in decimal; a sequence of only bools (also
// an empty one) as 1 and 0, bools of a mixed sequence as "True"/"False".
using SequenceElement = std::variant<std::int64_t, double, bool>;
std::string array_to_string(const std::vector<SequenceElement>& iterable_array);
std::string array_to_string(const std::vector<std::int64_t>& iterable_array);
std::string array_to_string(const std::vector<double>& iterable_array);
std::string array_to_string(const std::vector<bool>& iterable_array);

}  // namespace wqb::protocol

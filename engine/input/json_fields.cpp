/*
 * Looks up keys in JSON objects and converts their values under strict rules, turning the
 * library's type errors into messages that name the key. Everything rests on one lookup that
 * returns a pointer or null, so each reader decides for itself what absence means: a default, an
 * empty result or a fault. Integers pass through one range-checked conversion. The integer and
 * double readers reject a non-object, whereas the array and flag readers treat it as a missing
 * key.
 */
#include "engine/input/json_fields.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/logging/string_format.h"

namespace inversion {
namespace {

using nlohmann::json;

// Integers are accepted and widened to double. Booleans and nulls are not numbers here, and one
// such element rejects the whole array.
std::vector<double> NumbersOf(const json& array, std::string_view key) {
  std::vector<double> values;
  values.reserve(array.size());
  for (const json& element : array) {
    if (!element.is_number()) throw std::runtime_error(string_format("Field '{}' contains non-numeric value.", key));
    values.push_back(element.get<double>());
  }
  return values;
}

// A value of the wrong kind, named by its key: the library's own text says what was found.
[[noreturn]] void ThrowKindError(std::string_view key, const json::exception& e) {
  std::string reason = e.what();
  // Drops the library's tag: "[json.exception.type_error.302] type must be number, but is string"
  // keeps only what follows "] ". Text without that prefix stays whole.
  if (const std::size_t end = reason.find("] "); reason.rfind("[json.exception.", 0) == 0 && end != std::string::npos) {
    reason.erase(0, end + 2);
  }
  throw std::runtime_error(string_format("Field '{}' has the wrong kind: {}.", key, reason));
}

}  // namespace

// The pointer refers into the object itself, so it is valid only while the object lives and the
// member is not removed.
const json* FindMember(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const json* OptionalArrayMember(const json& object, std::string_view key) {
  const json* value = FindMember(object, key);
  if (value == nullptr || value->is_null()) return nullptr;
  if (!value->is_array()) throw std::runtime_error(string_format("Field '{}' must be an array when present.", key));
  return value;
}

const json* OptionalObjectMember(const json& object, std::string_view key) {
  const json* value = FindMember(object, key);
  if (value == nullptr || value->is_null()) return nullptr;
  if (!value->is_object()) throw std::runtime_error(string_format("Field '{}' must be an object when present.", key));
  return value;
}

// Range is tested in a wide type before narrowing, so a large value raises a fault instead of
// wrapping.
std::int32_t NumberToInt32(const json& value, std::string_view key) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  bool in_range = false;
  std::int64_t integer = 0;
  // Must be tested first, since the library also counts unsigned values as integers. Read as
  // signed, a value above the 64-bit signed range would turn negative and could pass the range
  // test.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    in_range = u <= static_cast<std::uint64_t>(kMax);
    integer = in_range ? static_cast<std::int64_t>(u) : 0;
  } else if (value.is_number_integer()) {
    integer = value.get<std::int64_t>();
    in_range = integer >= kMin && integer <= kMax;
  } else {
    // Truncation precedes the range test: 2147483647.9 passes as 2147483647, 2147483648.0 is
    // refused, and -2.7 gives -2. The cast waits for the test because converting an out-of-range
    // double to an integer is undefined.
    const double d = std::trunc(value.get<double>());
    in_range = std::isfinite(d) && d >= static_cast<double>(kMin) && d <= static_cast<double>(kMax);
    integer = in_range ? static_cast<std::int64_t>(d) : 0;
  }
  if (!in_range) {
    throw std::runtime_error(string_format("Field '{}' is outside the range of a 32-bit integer.", key));
  }
  return static_cast<std::int32_t>(integer);
}

std::vector<double> ReadRequiredNumberArray(const json& object, std::string_view key) {
  const json* value = FindMember(object, key);
  if (value == nullptr || !value->is_array()) {
    throw std::runtime_error(string_format("Field '{}' must be an array.", key));
  }
  return NumbersOf(*value, key);
}

std::vector<double> ReadOptionalNumberArray(const json& object, std::string_view key) {
  const json* value = OptionalArrayMember(object, key);
  return value == nullptr ? std::vector<double>{} : NumbersOf(*value, key);
}

// [4.5] reads as 4.5 and [] as no value, while [1, 2], ["x"] and true are faults.
std::optional<double> ReadNumberOrSingleValueArray(const json& object, std::string_view key) {
  const json* value = FindMember(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_array()) {
    if (value->empty()) return std::nullopt;
    if (value->size() == 1 && value->front().is_number()) return value->front().get<double>();
  }
  throw std::runtime_error(string_format("Field '{}' must be numeric or a single-value array.", key));
}

std::int32_t ReadIntegerOrZero(const json& object, std::string_view key) {
  try {
    // The library's own lookup raises its error for a non-object.
    if (!object.is_object()) return object.value(std::string(key), 0);
    const json* value = FindMember(object, key);
    if (value == nullptr) return 0;
    // Handled before the number test because the library does not class booleans as numbers; true
    // gives 1.
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (!value->is_number()) return value->get<std::int32_t>();  // raises the library's type error
    // A range fault is a std::runtime_error, not a library type error, so it passes the handler
    // below with its own text.
    return NumberToInt32(*value, key);
  } catch (const json::type_error& e) {
    ThrowKindError(key, e);
  }
}

double ReadDoubleOrZero(const json& object, std::string_view key) {
  try {
    if (!object.is_object()) return object.value(std::string(key), 0.0);
    const json* value = FindMember(object, key);
    if (value == nullptr) return 0.0;
    if (value->is_boolean()) {
      // The library would convert a boolean; a gate parameter or period given as true/false is a kind error.
      throw json::type_error::create(302, "type must be number, but is boolean", value);
    }
    // Null and strings raise the library's type error here, so only an absent key gives 0.0.
    return value->get<double>();
  } catch (const json::type_error& e) {
    ThrowKindError(key, e);
  }
}

// The fallback covers absence only: an explicit null, or 0 or 1 in place of false or true, is a
// fault.
bool ReadFlagOr(const json& object, std::string_view key, bool fallback) {
  const json* value = FindMember(object, key);
  if (value == nullptr) return fallback;
  try {
    return value->get<bool>();
  } catch (const json::type_error& e) {
    ThrowKindError(key, e);
  }
}

}  // namespace inversion

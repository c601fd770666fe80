// Field readers of the job file. Every fault throws std::runtime_error naming the key; a value of the wrong kind
// for a scalar rule gives "Field '<key>' has the wrong kind: <the JSON library's text>.". Looking a key up in a
// non-object finds nothing.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace inversion {

// read(), with "<context>: " put before the text of any fault it throws (rethrown as std::runtime_error; a failed
// allocation passes unchanged), so a fault deep in a job names the position and dataset it is in.
template <class Read>
auto ReadInContext(const std::string& context, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(context + ": " + e.what());
  }
}

// The member under key; nullptr when absent or when object is not a JSON object.
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view key);

// The member under key when it is an array (or an object); nullptr when absent or null. Any other kind throws
// "Field '<key>' must be an array when present." ("... an object when present.").
const nlohmann::json* OptionalArrayMember(const nlohmann::json& object, std::string_view key);
const nlohmann::json* OptionalObjectMember(const nlohmann::json& object, std::string_view key);

// Missing, null or not an array: "Field '<key>' must be an array."; a non-number element:
// "Field '<key>' contains non-numeric value."
std::vector<double> ReadRequiredNumberArray(const nlohmann::json& object, std::string_view key);

// Missing or null gives an empty vector; another non-array kind: "Field '<key>' must be an array when present."
std::vector<double> ReadOptionalNumberArray(const nlohmann::json& object, std::string_view key);

// A number, or an array of at most one number; missing, null or [] give no value.
std::optional<double> ReadNumberOrSingleValueArray(const nlohmann::json& object, std::string_view key);

// Integer with default 0: a number (truncated toward zero) or a boolean; outside the 32-bit signed range
// throws std::runtime_error naming the key. Lookup on a non-object is a kind error.
std::int32_t ReadIntegerOrZero(const nlohmann::json& object, std::string_view key);

// Double with default 0.0: a number only (booleans and null are kind errors).
double ReadDoubleOrZero(const nlohmann::json& object, std::string_view key);

// A JSON boolean, or fallback when the key is absent; any other kind is a kind error.
bool ReadFlagOr(const nlohmann::json& object, std::string_view key, bool fallback);

// A JSON number converted to a 32-bit signed integer, fraction dropped toward zero; a value outside the range
// throws std::runtime_error "Field '<key>' is outside the range of a 32-bit integer." The value must be a
// number (checked by the caller).
std::int32_t NumberToInt32(const nlohmann::json& value, std::string_view key);

}  // namespace inversion

// Field descriptors of the section records: every record lists its fields
// (name, kind, default, get/set by name) in declaration order. Channel
// copies, option reads by field name and the JSON export walk these tables.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "wqb_reader/file_readers/protocol/values.h"

namespace wqb::protocol {

// A decimal field whose default is a whole number: it equals the double of
// that number but its text form has no ".0" ("4", "41") until a value is set.
class Decimal {
 public:
  Decimal() = default;
  Decimal(double value) : value_(value) {}  // NOLINT: a set value is a plain double
  static Decimal whole(std::int64_t value) {
    Decimal d(static_cast<double>(value));
    d.whole_ = true;
    return d;
  }
  operator double() const { return value_; }  // NOLINT
  double value() const { return value_; }
  bool is_whole_default() const { return whole_; }
  // "4" for a whole default, else the shortest number text ("4.0").
  std::string to_string() const;
  bool operator==(const Decimal& other) const { return value_ == other.value_; }

 private:
  double value_ = 0.0;
  bool whole_ = false;
};

enum class FieldKind { Int, Double, Decimal, Bool, Text, Vector2, Vector3, LPFilter, IntSequence, DoubleSequence };

using FieldValue = std::variant<std::int64_t, double, Decimal, bool, std::string, Vector2, Vector3, LPFilter,
                                std::vector<std::int64_t>, std::vector<double>>;

// The option text of a field value: integers in decimal, doubles in the
// shortest number text, a whole Decimal default without ".0", bools as
// "True"/"False", vectors and sequences in their text forms, texts unchanged.
std::string field_value_text(const FieldValue& value);

template <class Record>
struct FieldDescriptor {
  std::string_view name;
  FieldKind kind;
  std::function<FieldValue(const Record&)> get;
  // Takes a value of the field's own kind; a double also sets a Decimal field.
  std::function<void(Record&, const FieldValue&)> set;
};

namespace detail {
template <class T>
constexpr FieldKind kind_of();
template <>
constexpr FieldKind kind_of<std::int64_t>() {
  return FieldKind::Int;
}
template <>
constexpr FieldKind kind_of<double>() {
  return FieldKind::Double;
}
template <>
constexpr FieldKind kind_of<Decimal>() {
  return FieldKind::Decimal;
}
template <>
constexpr FieldKind kind_of<bool>() {
  return FieldKind::Bool;
}
template <>
constexpr FieldKind kind_of<std::string>() {
  return FieldKind::Text;
}
template <>
constexpr FieldKind kind_of<Vector2>() {
  return FieldKind::Vector2;
}
template <>
constexpr FieldKind kind_of<Vector3>() {
  return FieldKind::Vector3;
}
template <>
constexpr FieldKind kind_of<LPFilter>() {
  return FieldKind::LPFilter;
}
template <>
constexpr FieldKind kind_of<std::vector<std::int64_t>>() {
  return FieldKind::IntSequence;
}
template <>
constexpr FieldKind kind_of<std::vector<double>>() {
  return FieldKind::DoubleSequence;
}

[[noreturn]] void throw_kind_mismatch(std::string_view field);
}  // namespace detail

template <class Record, class T>
FieldDescriptor<Record> field(std::string_view name, T Record::*member) {
  return FieldDescriptor<Record>{name, detail::kind_of<T>(),
                                 [member](const Record& r) { return FieldValue(r.*member); },
                                 [member, name](Record& r, const FieldValue& v) {
                                   if (const T* value = std::get_if<T>(&v)) {
                                     r.*member = *value;
                                     return;
                                   }
                                   if constexpr (std::is_same_v<T, Decimal>) {
                                     if (const double* d = std::get_if<double>(&v)) {
                                       r.*member = Decimal(*d);
                                       return;
                                     }
                                   }
                                   detail::throw_kind_mismatch(name);
                                 }};
}

// The descriptor of `name`, or null.
template <class Record>
const FieldDescriptor<Record>* find_field(std::string_view name) {
  for (const auto& f : Record::fields()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Copies the fields of one receiver channel onto the other: every field whose
// name contains `channel_to_override` ("ChA" or "ChB") takes the value of its
// twin named with the other channel. Any other argument throws ValueError
// before anything changes.
void check_channel(std::string_view channel_to_override);
template <class Record>
void override_channel_fields(Record& record, std::string_view channel_to_override) {
  check_channel(channel_to_override);
  const std::string_view other = channel_to_override == "ChA" ? "ChB" : "ChA";
  for (const auto& f : Record::fields()) {
    const std::size_t at = f.name.find(channel_to_override);
    if (at == std::string_view::npos) continue;
    std::string source(f.name);
    source.replace(at, channel_to_override.size(), other);
    if (const auto* twin = find_field<Record>(source)) f.set(record, twin->get(record));
  }
}

}  // namespace wqb::protocol

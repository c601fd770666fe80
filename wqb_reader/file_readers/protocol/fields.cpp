/*
 * Holds the parts of the field tables that need no template: the text form of a field value, the
 * check of channel names and the error for a value of the wrong kind. field_value_text picks the
 * form by the type held in the variant.
 */
#include "wqb_reader/file_readers/protocol/fields.h"

#include <stdexcept>

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/number_text.h"

namespace wqb::protocol {

std::string Decimal::to_string() const {
  // Only Decimal::whole sets whole_, and it starts from an integer, so the cast drops no fraction.
  return whole_ ? std::to_string(static_cast<std::int64_t>(value_)) : format_double(value_);
}

std::string field_value_text(const FieldValue& value) {
  struct Visitor {
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return format_double(v); }
    // Decimal converts to double by itself, so without this overload a whole default of 4 would
    // not keep its form without ".0".
    std::string operator()(const Decimal& v) const { return v.to_string(); }
    std::string operator()(bool v) const { return v ? "True" : "False"; }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const Vector2& v) const { return v.to_string(); }
    std::string operator()(const Vector3& v) const { return v.to_string(); }
    std::string operator()(const LPFilter& v) const { return v.to_string(); }
    std::string operator()(const std::vector<std::int64_t>& v) const { return array_to_string(v); }
    std::string operator()(const std::vector<double>& v) const { return array_to_string(v); }
  };
  return std::visit(Visitor{}, value);
}

void check_channel(std::string_view channel_to_override) {
  if (channel_to_override != "ChA" && channel_to_override != "ChB") {
    throw ValueError("channel_to_override must be \"ChA\" or \"ChB\", not \"" + std::string(channel_to_override) +
                     "\".");
  }
}

namespace detail {
void throw_kind_mismatch(std::string_view field) {
  // A plain logic_error, so a handler for ValueError does not catch it.
  throw std::logic_error("Field '" + std::string(field) + "' does not take a value of this kind.");
}
}  // namespace detail

}  // namespace wqb::protocol

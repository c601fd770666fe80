/*
 * Moves the gate counts and gate index lists between the "Gate" section and a ProtocolGate record.
 * One list of names, kOrder, drives both reading and writing, so the two directions cover the same
 * options in the same order. A missing section gives a warning and a record of defaults.
 */
#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/protocol_writer.h"
#include "wqb_reader/file_readers/protocol/section_reading.h"

namespace wqb::protocol {
namespace {
constexpr const char* kSection = "Gate";
// Reading and writing order: count, opening and closing indexes per moment
// and channel.
const std::vector<std::string_view> kOrder = {"LM_ChA_GateNum", "LM_ChA_GateIndex0", "LM_ChA_GateIndex1",
                                              "HM_ChA_GateNum", "HM_ChA_GateIndex0", "HM_ChA_GateIndex1",
                                              "LM_ChB_GateNum", "LM_ChB_GateIndex0", "LM_ChB_GateIndex1",
                                              "HM_ChB_GateNum", "HM_ChB_GateIndex0", "HM_ChB_GateIndex1"};
}  // namespace

const std::vector<FieldDescriptor<ProtocolGate>>& ProtocolGate::fields() {
  using R = ProtocolGate;
  // Built once on the first call and returned by reference, so descriptor pointers from find_field
  // stay valid. The order differs from kOrder, which alone decides how the section is written.
  static const std::vector<FieldDescriptor<R>> table{
      field("LM_ChA_GateNum", &R::LM_ChA_GateNum),       field("LM_ChB_GateNum", &R::LM_ChB_GateNum),
      field("HM_ChA_GateNum", &R::HM_ChA_GateNum),       field("HM_ChB_GateNum", &R::HM_ChB_GateNum),
      field("LM_ChA_GateIndex0", &R::LM_ChA_GateIndex0), field("LM_ChA_GateIndex1", &R::LM_ChA_GateIndex1),
      field("LM_ChB_GateIndex0", &R::LM_ChB_GateIndex0), field("LM_ChB_GateIndex1", &R::LM_ChB_GateIndex1),
      field("HM_ChA_GateIndex0", &R::HM_ChA_GateIndex0), field("HM_ChA_GateIndex1", &R::HM_ChA_GateIndex1),
      field("HM_ChB_GateIndex0", &R::HM_ChB_GateIndex0), field("HM_ChB_GateIndex1", &R::HM_ChB_GateIndex1),
  };
  return table;
}

ProtocolGate ProtocolGate::from_protocol(ProtocolParser& protocol) {
  ProtocolGate record;
  if (!protocol.has_section(kSection)) {
    warn_missing_section(kSection);
    return record;
  }
  SectionSummary summary(kSection);
  const Getter integer = getters::getint(protocol);
  const Getter int_array = getters::int_array(protocol);
  for (std::string_view name : kOrder) {
    // The ending of the name picks the getter: "LM_ChA_GateNum" is read as one integer,
    // "LM_ChA_GateIndex0" as an integer array. A new name in kOrder has to fit this split.
    try_set_attribute(record, name, kSection, name.ends_with("GateNum") ? integer : int_array);
  }
  summary.finish();
  return record;
}

void ProtocolGate::add_to_protocol(ProtocolWriter& protocol) const { write_options(protocol, kSection, *this, kOrder); }

// With "ChA", LM_ChA_GateNum takes the value of LM_ChB_GateNum, and the other five ChA fields
// follow in the same way; the ChB fields stay as they are.
void ProtocolGate::override_channel(std::string_view channel_to_override) {
  override_channel_fields(*this, channel_to_override);
}

Label ProtocolGate::field_to_label(std::string_view) { return std::nullopt; }

}  // namespace wqb::protocol

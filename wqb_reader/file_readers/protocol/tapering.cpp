/*
 * Ties the [Tapering] section of a protocol to a record through one static table that pairs option
 * names with member pointers. Reading walks that table and picks a getter by field kind, while
 * writing hands the same section name and the record to write_options. A missing section gives a
 * warning and a record of defaults instead of a failure.
 */
#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/protocol_writer.h"
#include "wqb_reader/file_readers/protocol/section_reading.h"

namespace wqb::protocol {
namespace {
constexpr const char* kSection = "Tapering";
}

const std::vector<FieldDescriptor<ProtocolTapering>>& ProtocolTapering::fields() {
  using R = ProtocolTapering;
  // Built on the first call and shared from then on, so the returned reference stays valid.
  // from_protocol reads just what is listed here: a member without a row keeps its default.
  static const std::vector<FieldDescriptor<R>> table{
      field("LM_ChA_TapStartTime", &R::LM_ChA_TapStartTime),
      field("HM_ChA_TapStartTime", &R::HM_ChA_TapStartTime),
      field("ChA_GatePerDecade", &R::ChA_GatePerDecade),
      field("ChA_GateOverlap", &R::ChA_GateOverlap),
      field("ChA_WinFunc", &R::ChA_WinFunc),
      field("ChA_WinFuncPar1", &R::ChA_WinFuncPar1),
      field("ChA_GateSymLog", &R::ChA_GateSymLog),
      field("LM_ChB_TapStartTime", &R::LM_ChB_TapStartTime),
      field("HM_ChB_TapStartTime", &R::HM_ChB_TapStartTime),
      field("ChB_GatePerDecade", &R::ChB_GatePerDecade),
      field("ChB_GateOverlap", &R::ChB_GateOverlap),
      field("ChB_WinFunc", &R::ChB_WinFunc),
      field("ChB_WinFuncPar1", &R::ChB_WinFuncPar1),
      field("ChB_GateSymLog", &R::ChB_GateSymLog),
  };
  return table;
}

ProtocolTapering ProtocolTapering::from_protocol(ProtocolParser& protocol) {
  ProtocolTapering record;
  // Checked before the summary is created, so a missing section takes the warning path alone.
  if (!protocol.has_section(kSection)) {
    warn_missing_section(kSection);
    return record;
  }
  SectionSummary summary(kSection);
  const Getter integer = getters::getint(protocol);
  const Getter decimal = getters::getfloat(protocol);
  for (const auto& f : fields()) {
    // There are two getters for all kinds: whatever is not FieldKind::Int is read as a float.
    try_set_attribute(record, f.name, kSection, f.kind == FieldKind::Int ? integer : decimal);
  }
  summary.finish();
  return record;
}

void ProtocolTapering::add_to_protocol(ProtocolWriter& protocol) const { write_options(protocol, kSection, *this); }

void ProtocolTapering::override_channel(std::string_view channel_to_override) {
  override_channel_fields(*this, channel_to_override);
}

Label ProtocolTapering::field_to_label(std::string_view field_name) {
  // Matching by suffix lets channels and moments share a label: LM_ChA_TapStartTime and
  // HM_ChB_TapStartTime both give the first one. ChA_WinFuncPar1 does not end with "WinFunc", so
  // the order of these tests does not matter.
  if (field_name.ends_with("TapStartTime")) return "Tapering start time";
  if (field_name.ends_with("GatePerDecade")) return "Gates per decade";
  if (field_name.ends_with("GateOverlap")) return "Gate overlap";
  if (field_name.ends_with("WinFunc")) return "Window function";
  if (field_name.ends_with("WinFuncPar1")) return "Window function parameter";
  if (field_name.ends_with("GateSymLog")) return "Gate sym log";
  return std::nullopt;
}

}  // namespace wqb::protocol

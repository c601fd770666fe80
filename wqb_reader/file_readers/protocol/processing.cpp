/*
 * Converts the [Processing] section to a record and back, and supplies display labels for its
 * fields. kOrder drives both directions, while the table in fields() tells the reader the kind of
 * each field and so which getter applies. A new field therefore needs an entry in both lists: with
 * the table entry alone it is neither read nor passed on in the writing order.
 */
#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/protocol_writer.h"
#include "wqb_reader/file_readers/protocol/section_reading.h"

namespace wqb::protocol {
namespace {
constexpr const char* kSection = "Processing";
// Reading and writing order: declaration order with AutoSignDetection last.
const std::vector<std::string_view> kOrder = {
    "LM_ChA_FiltCof", "HM_ChA_FiltCof",       "LM_ChA_NSkipRawTrans",     "HM_ChA_NSkipRawTrans",
    "LM_ChB_FiltCof", "HM_ChB_FiltCof",       "LM_ChB_NSkipRawTrans",     "HM_ChB_NSkipRawTrans",
    "UniStd",         "PowerLineMonitorFreq", "PowerLineMonitorGateTime", "AutoSignDetection"};
}  // namespace

const std::vector<FieldDescriptor<ProtocolProcessing>>& ProtocolProcessing::fields() {
  using R = ProtocolProcessing;
  static const std::vector<FieldDescriptor<R>> table{
      field("LM_ChA_FiltCof", &R::LM_ChA_FiltCof),
      field("HM_ChA_FiltCof", &R::HM_ChA_FiltCof),
      field("LM_ChA_NSkipRawTrans", &R::LM_ChA_NSkipRawTrans),
      field("HM_ChA_NSkipRawTrans", &R::HM_ChA_NSkipRawTrans),
      field("LM_ChB_FiltCof", &R::LM_ChB_FiltCof),
      field("HM_ChB_FiltCof", &R::HM_ChB_FiltCof),
      field("LM_ChB_NSkipRawTrans", &R::LM_ChB_NSkipRawTrans),
      field("HM_ChB_NSkipRawTrans", &R::HM_ChB_NSkipRawTrans),
      field("AutoSignDetection", &R::AutoSignDetection),
      field("UniStd", &R::UniStd),
      field("PowerLineMonitorFreq", &R::PowerLineMonitorFreq),
      field("PowerLineMonitorGateTime", &R::PowerLineMonitorGateTime),
  };
  return table;
}

ProtocolProcessing ProtocolProcessing::from_protocol(ProtocolParser& protocol) {
  ProtocolProcessing record;
  if (!protocol.has_section(kSection)) {
    warn_missing_section(kSection);
    return record;
  }
  SectionSummary summary(kSection);
  const Getter integer = getters::getint(protocol);
  const Getter decimal = getters::getfloat(protocol);
  const Getter double_array = getters::double_array(protocol);
  // Only this getter has a fallback; the numeric and sequence getters above are made without one.
  const Getter text_or_off = getters::get(protocol, "Off");
  for (const std::string_view name : kOrder) {
    // The lookup result is used unchecked, so every name in kOrder must also stand in fields().
    const FieldKind kind = find_field<ProtocolProcessing>(name)->kind;
    // Refers to one of the four getters above without copying it. A kind other than the three
    // tested is read as text with the "Off" fallback, so a further kind would need its own branch.
    const Getter& getter = kind == FieldKind::DoubleSequence ? double_array
                           : kind == FieldKind::Int          ? integer
                           : kind == FieldKind::Double       ? decimal
                                                             : text_or_off;
    try_set_attribute(record, name, kSection, getter);
  }
  summary.finish();
  return record;
}

void ProtocolProcessing::add_to_protocol(ProtocolWriter& protocol) const {
  write_options(protocol, kSection, *this, kOrder);
}

void ProtocolProcessing::override_channel(std::string_view channel_to_override) {
  override_channel_fields(*this, channel_to_override);
}

Label ProtocolProcessing::field_to_label(std::string_view field_name) {
  // Matching by ending gives LM and HM and both channels the same label: "LM_ChA_FiltCof" and
  // "HM_ChB_FiltCof" share this one.
  if (field_name.ends_with("FiltCof")) return "Filter coefficients";
  if (field_name.ends_with("NSkipRawTrans")) return "Number of raw transients to skip";
  if (field_name == "UniStd") return "Uni std";
  if (field_name == "PowerLineMonitorFreq") return "Power line monitor frequency";
  if (field_name == "PowerLineMonitorGateTime") return "Power line monitor gate time";
  // AutoSignDetection matches none of the tests and ends here without a label, as does an unknown
  // name.
  return std::nullopt;
}

}  // namespace wqb::protocol

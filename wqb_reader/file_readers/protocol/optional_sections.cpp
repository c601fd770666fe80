/*
 * Reads two sections that a system file may lack: instrument details and processed gate times.
 * Both readers start from a default record, return it after a warning of the optional kind when
 * the section is absent, and otherwise set fields by name through try_set_attribute before
 * finishing the summary. They differ in what they ask for: the first requests a fixed list with
 * fallbacks, the second only the fields of the channels named in Aux.
 */
#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/section_reading.h"

namespace wqb::protocol {
namespace {
constexpr WarningKind kOptional = WarningKind::ProtocolOptionalWarning;
// StationStack is reported from parser version 4.3 on.
constexpr double kStationStackVersion = 4.3;
}  // namespace

const std::vector<FieldDescriptor<ProtocolInstrumentInfo>>& ProtocolInstrumentInfo::fields() {
  using R = ProtocolInstrumentInfo;
  static const std::vector<FieldDescriptor<R>> table{
      field("LM_GateTimeShift", &R::LM_GateTimeShift),
      field("LM_DataFactor", &R::LM_DataFactor),
      field("HM_GateTimeShift", &R::HM_GateTimeShift),
      field("HM_DataFactor", &R::HM_DataFactor),
      field("InstrumentID", &R::InstrumentID),
      field("InstrumentType", &R::InstrumentType),
      field("SampleRateInMHz", &R::SampleRateInMHz),
      field("ADC2Volt", &R::ADC2Volt),
      field("LateTimeGateAmpFactor", &R::LateTimeGateAmpFactor),
      field("StationStack", &R::StationStack),
      field("TIRNVersion", &R::TIRNVersion),
      field("ControllerVersion", &R::ControllerVersion),
  };
  return table;
}

// Every option has a fallback equal to its default, so only bad values are
// reported.
ProtocolInstrumentInfo ProtocolInstrumentInfo::from_protocol(ProtocolParser& protocol) {
  const std::string section = "InstrumentInfo";
  ProtocolInstrumentInfo record;
  if (!protocol.has_section(section)) {
    warn_missing_section(section, kOptional);
    return record;
  }
  SectionSummary summary(section, kOptional, kOptional);
  // Builds a getter for each call because the fallback differs from option to option. The
  // fallbacks repeat the record's defaults, so a change of one needs a change of the other.
  auto decimal = [&](const char* name, double fallback) {
    try_set_attribute(record, name, section, getters::getfloat(protocol, fallback));
  };
  auto text = [&](const char* name) { try_set_attribute(record, name, section, getters::get(protocol, "")); };
  decimal("LM_GateTimeShift", 0.0);
  decimal("LM_DataFactor", 1.0);
  decimal("HM_GateTimeShift", 0.0);
  // Versions 4.0 and 4.1 stored the shifts in seconds.
  if (protocol.version() == 4.0 || protocol.version() == 4.1) {
    // Both shifts must have been read by now, and the scaling must run just once: a stored
    // 0.000002 becomes 2. A shift that fell back to 0.0 is unaffected.
    record.LM_GateTimeShift *= 1e6;
    record.HM_GateTimeShift *= 1e6;
  }
  decimal("HM_DataFactor", 1.0);
  text("InstrumentID");
  text("InstrumentType");
  decimal("SampleRateInMHz", 4.0);
  decimal("ADC2Volt", 1.3021e-05);
  decimal("LateTimeGateAmpFactor", 41.0);
  text("TIRNVersion");
  text("ControllerVersion");
  // Passes the first version that has this option together with the version of the file, so that
  // older files can be told apart.
  try_set_attribute(record, "StationStack", section, getters::getint(protocol, 0),
                    VersionCheck{kStationStackVersion, protocol.version()});
  summary.finish();
  return record;
}

const std::vector<FieldDescriptor<ProtocolProcessedGateTimes>>& ProtocolProcessedGateTimes::fields() {
  using R = ProtocolProcessedGateTimes;
  static const std::vector<FieldDescriptor<R>> table{
      field("LM_ChA_OpenTime", &R::LM_ChA_OpenTime),     field("LM_ChA_CenterTime", &R::LM_ChA_CenterTime),
      field("LM_ChA_CloseTime", &R::LM_ChA_CloseTime),   field("HM_ChA_OpenTime", &R::HM_ChA_OpenTime),
      field("HM_ChA_CenterTime", &R::HM_ChA_CenterTime), field("HM_ChA_CloseTime", &R::HM_ChA_CloseTime),
      field("LM_ChB_OpenTime", &R::LM_ChB_OpenTime),     field("LM_ChB_CenterTime", &R::LM_ChB_CenterTime),
      field("LM_ChB_CloseTime", &R::LM_ChB_CloseTime),   field("HM_ChB_OpenTime", &R::HM_ChB_OpenTime),
      field("HM_ChB_CenterTime", &R::HM_ChB_CenterTime), field("HM_ChB_CloseTime", &R::HM_ChB_CloseTime),
  };
  return table;
}

// Reads the channels that Aux names active (Aux is read first, also when this
// section is missing).
ProtocolProcessedGateTimes ProtocolProcessedGateTimes::from_protocol(ProtocolParser& protocol) {
  const std::string section = "ProcessedGateTimes";
  ProtocolProcessedGateTimes record;
  const std::string active_channel = protocol.Aux().ActiveChannel;
  if (!protocol.has_section(section)) {
    warn_missing_section(section, kOptional);
    return record;
  }
  SectionSummary summary(section, kOptional, kOptional);
  const Getter double_array = getters::double_array(protocol);
  // The outer loop fixes the order: "BA" still reads all six fields of channel A before those of
  // B. A text with neither letter reads nothing and leaves the defaults.
  for (const char* channel : {"A", "B"}) {
    if (active_channel.find(channel) == std::string::npos) continue;
    for (const auto& f : fields()) {
      // Selection rests on the field name alone: "LM_ChA_OpenTime" contains "ChA" and belongs to
      // channel A. A field added to the table is read without further change if its name follows
      // this pattern.
      if (f.name.find(std::string("Ch") + channel) != std::string_view::npos) {
        try_set_attribute(record, f.name, section, double_array);
      }
    }
  }
  summary.finish();
  return record;
}

}  // namespace wqb::protocol

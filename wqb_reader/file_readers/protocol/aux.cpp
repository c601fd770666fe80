/*
 * Fills a ProtocolAux record from the auxiliary section of a system file and writes it back in a
 * fixed order. from_protocol finds the section, builds a getter for each shape of value and reads
 * the options by field name; a missing section gives a warning and a record of defaults. The table
 * from fields() ties those names to the members, so a name used for reading or writing has to
 * match a table entry.
 */
#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/protocol_writer.h"
#include "wqb_reader/file_readers/protocol/section_reading.h"

namespace wqb::protocol {
namespace {
// Options of newer files: positions from parser version 4.3, the GPS flag
// from format version 2.
constexpr double kPositionsVersion = 4.3;
constexpr double kGpsFlagFormat = 2.0;
}  // namespace

const std::vector<FieldDescriptor<ProtocolAux>>& ProtocolAux::fields() {
  using R = ProtocolAux;
  static const std::vector<FieldDescriptor<R>> table{
      field("TxOnSequence", &R::TxOnSequence),
      field("MomentSequence", &R::MomentSequence),
      field("SaveStackType", &R::SaveStackType),
      field("ActiveChannel", &R::ActiveChannel),
      field("ActiveMoment", &R::ActiveMoment),
      field("GPS0_XYZPos", &R::GPS0_XYZPos),
      field("GPS1_XYZPos", &R::GPS1_XYZPos),
      field("GPS2_XYZPos", &R::GPS2_XYZPos),
      field("GPS_InUse", &R::GPS_InUse),
      field("AuxDevice1_XYZPos", &R::AuxDevice1_XYZPos),
      field("AuxDevice2_XYZPos", &R::AuxDevice2_XYZPos),
  };
  return table;
}

ProtocolAux ProtocolAux::from_protocol(ProtocolParser& protocol) {
  ProtocolAux record;
  // Both spellings are accepted, and "Aux" wins when the file has both. The spelling found here is
  // passed on to the later reads; an empty text means neither exists.
  const std::string section = protocol.has_section("Aux") ? "Aux" : protocol.has_section("AUX") ? "AUX" : "";
  if (section.empty()) {
    warn_missing_section("Aux");
    return record;
  }
  SectionSummary summary(section);
  const Getter text = getters::get(protocol);
  const Getter int_list = getters::int_list(protocol);
  const Getter integer = getters::getint(protocol);
  const Getter vector3 = getters::vector3(protocol);
  const VersionCheck positions{kPositionsVersion, protocol.version()};
  // The two checks use different numbers: positions go by the parser version, the GPS flag by the
  // major format version alone.
  const VersionCheck gps_flag{kGpsFlagFormat, static_cast<double>(protocol.Meta().Version_Major)};

  try_set_attribute(record, "ActiveChannel", section, text);
  try_set_attribute(record, "MomentSequence", section, int_list);
  try_set_attribute(record, "TxOnSequence", section, int_list);
  try_set_attribute(record, "SaveStackType", section, integer);
  try_set_attribute(record, "ActiveMoment", section, text);
  // The first GPS position may still stand under its older key in [RxTxSpecs];
  // the key of this section, when present, wins.
  try_set_attribute(record, "GPS0_XYZPos", "RxTxSpecs", vector3, {}, true, "GPS_XYZPos");
  try_set_attribute(record, "GPS0_XYZPos", section, vector3, positions);
  try_set_attribute(record, "GPS1_XYZPos", section, vector3, positions);
  try_set_attribute(record, "GPS2_XYZPos", section, vector3, positions);
  try_set_attribute(record, "GPS_InUse", section, integer, gps_flag);
  try_set_attribute(record, "AuxDevice1_XYZPos", section, vector3, positions);
  try_set_attribute(record, "AuxDevice2_XYZPos", section, vector3, positions);
  summary.finish();
  return record;
}

void ProtocolAux::add_to_protocol(ProtocolWriter& protocol) const {
  // The section is written as "Aux" even when it was read as "AUX".
  write_options(protocol, "Aux", *this,
                {"ActiveChannel", "MomentSequence", "TxOnSequence", "SaveStackType", "ActiveMoment", "GPS0_XYZPos",
                 "GPS1_XYZPos", "GPS2_XYZPos", "GPS_InUse", "AuxDevice1_XYZPos", "AuxDevice2_XYZPos"});
}

// No field name here holds "ChA" or "ChB" ("ActiveChannel" has a small a), so no value is copied;
// another argument still throws ValueError.
void ProtocolAux::override_channel(std::string_view channel_to_override) {
  override_channel_fields(*this, channel_to_override);
}

Label ProtocolAux::field_to_label(std::string_view) { return std::nullopt; }

}  // namespace wqb::protocol

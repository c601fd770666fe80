/*
 * Reads the header of a data file and turns it into JSON. The two version bytes come first because
 * the version steers both the parsing of the embedded system text and the width of a later field.
 * A single parser built from that text fills the sections, after which reading goes on in the file
 * with the binary fields behind the text.
 */
#include "wqb_reader/file_readers/wqb_file/header.h"

#include "wqb_reader/file_readers/protocol/number_text.h"
#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/section_json.h"
#include "wqb_reader/file_readers/wqb_file/errors.h"

namespace wqb::wqb_file {
namespace {

// The first character of a text, or its first byte when it holds raw bytes.
std::string first_character(const binary::TextOrBytes& text) {
  if (text.bytes.empty()) return {};
  if (text.raw) return text.bytes.substr(0, 1);
  const unsigned char lead = static_cast<unsigned char>(text.bytes[0]);
  // The lead byte of a UTF-8 character tells its length: 0x41 stands alone, while 0xC3 starts a
  // pair. Cutting after one byte would leave half a character.
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return text.bytes.substr(0, length);
}

}  // namespace

// The parts are joined as decimal text: 4 and 3 give 4.3, while 4 and 10 give 4.10, which is the
// number 4.1.
double file_version_number(std::uint64_t major, std::uint64_t minor) {
  return protocol::parse_float(std::to_string(major) + "." + std::to_string(minor));
}

Header Header::from_file(binary::BinaryFile& file) {
  Header h;
  h.file_version_major = static_cast<std::int64_t>(file.read_uint(1));
  h.file_version_minor = static_cast<std::int64_t>(file.read_uint(1));
  h.file_version = file_version_number(h.file_version_major, h.file_version_minor);
  file.skip(file.read_uint(4));  // a text the header does not keep: passed over, never held
  binary::TextOrBytes text = file.read_string();
  // The parser works on text, so raw bytes are refused before any section is built.
  if (text.raw) throw ValueError("The system text in the data file header is not valid UTF-8.");
  h.protocol_string = std::move(text.bytes);
  protocol::ProtocolParser parser = protocol::ProtocolParser::from_string(h.protocol_string, h.file_version);
  // The order in which the section warnings come out.
  h.Meta = protocol::ProtocolMeta::from_protocol(parser);
  h.Timing = protocol::ProtocolTiming::from_protocol(parser);
  h.Gate = protocol::ProtocolGate::from_protocol(parser);
  h.Aux = protocol::ProtocolAux::from_protocol(parser);
  h.Tapering = protocol::ProtocolTapering::from_protocol(parser);
  h.RxTxSpecs = protocol::ProtocolRxTxSpecs::from_protocol(parser);
  h.Processing = protocol::ProtocolProcessing::from_protocol(parser);
  h.ProcessedGateTimes = protocol::ProtocolProcessedGateTimes::from_protocol(parser);
  h.InstrumentInfo = protocol::ProtocolInstrumentInfo::from_protocol(parser);
  h.stack_type = file.read_uint(4);
  h.box_id = static_cast<std::int64_t>(file.read_uint(1));
  // Below version 4 the field takes two bytes. Both are consumed to keep the serial number in
  // place, but only the first character is kept.
  h.tx_rx = first_character(file.read_string(h.file_version < 4 ? 2 : 1));
  h.serial_number = file.read_byte_array(8);
  h.firmware_version = file.read_float();
  h.pickup_amp_sn = file.read_byte_array(4);
  return h;
}

std::string Header::to_json() const {
  // The ordered type keeps keys in insertion order, so the order of these statements is the order
  // in the output. It differs from the order in which the sections are parsed.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["protocol_string"] = protocol_string;
  j["file_version_major"] = file_version_major;
  j["file_version_minor"] = file_version_minor;
  j["file_version"] = file_version;
  j["stack_type"] = stack_type;
  j["box_id"] = box_id;
  j["tx_rx"] = tx_rx;
  j["serial_number"] = serial_number;
  j["firmware_version"] = firmware_version;
  j["pickup_amp_sn"] = pickup_amp_sn;
  j["Meta"] = protocol::section_field_map(Meta);
  j["Timing"] = protocol::section_field_map(Timing);
  j["Aux"] = protocol::section_field_map(Aux);
  j["Gate"] = protocol::section_field_map(Gate);
  j["Processing"] = protocol::section_field_map(Processing);
  j["Tapering"] = protocol::section_field_map(Tapering);
  j["RxTxSpecs"] = protocol::section_field_map(RxTxSpecs);
  j["ProcessedGateTimes"] = protocol::section_field_map(ProcessedGateTimes);
  j["InstrumentInfo"] = protocol::section_field_map(InstrumentInfo);
  return protocol::json_line(j);
}

}  // namespace wqb::wqb_file

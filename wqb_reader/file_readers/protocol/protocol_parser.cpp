/*
 * Turns the text of a system file into typed section records and back into text. from_file evens
 * out the line endings and hands the text to from_string, which reads the designer line, then the
 * INI content, then [Meta]. The other records come through cached(), which calls the record's
 * from_protocol with this parser; that reader may in turn ask for further records. The typed
 * getters fetch an option's text with get() and convert it, the list getters by way of
 * split_commas.
 */
#include "wqb_reader/file_readers/protocol/protocol_parser.h"

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/file_text.h"
#include "wqb_reader/file_readers/protocol/number_text.h"

namespace wqb::protocol {
namespace {

// The parts are views into `text`, so its buffer must outlive them. There is at least one part: an
// empty text gives one empty part, and "1,,2" gives "1", "" and "2".
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

// Line feed, CR LF and lone CR all become one line feed.
std::string universal_newlines(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out.push_back('\n');
      // Skips the line feed of a CR LF pair, so "a\r\nb" keeps one line break and does not gain an
      // empty line.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

}  // namespace

ProtocolParser::ProtocolParser(double version) : version_(version) {}

ProtocolParser ProtocolParser::from_string(std::string_view string, double version) {
  // Editors may put a UTF-8 byte order mark before the designer line.
  if (string.starts_with("\xEF\xBB\xBF")) string.remove_prefix(3);
  ProtocolParser parser(version);
  // Without a line feed find returns npos and the whole text is taken as the designer line. A
  // malformed line throws here, before any INI text is read.
  parser.designer_settings_ = ProtocolDesignerSettings::from_string(string.substr(0, string.find('\n')));
  parser.read_string(string);
  // Must follow read_string, because the reader looks its options up in the parsed document. It
  // fills the slot Meta() uses, so Meta() does not read the section again.
  parser.meta_ = ProtocolMeta::from_protocol(parser);
  return parser;
}

ProtocolParser ProtocolParser::from_file(const std::filesystem::path& filename, double version) {
  // The converted text is a temporary that lives until from_string has returned, so the view
  // passed in stays valid during parsing.
  return from_string(universal_newlines(read_file_text(filename, "the system file")), version);
}

void ProtocolParser::_read_all_() {
  // Already read by from_string; this call only returns the member.
  DesignerSettings();
  Processing();
  // For a format-1 file this builds the timing record on the way, and Timing() below then returns
  // that one.
  RxTxSpecs();
  Timing();
  Gate();
  Aux();
  Tapering();
}

void ProtocolParser::to_file(const std::filesystem::path& filename) const {
  std::string text = ";[ProtocolDesigner] ";
  bool first = true;
  for (const auto& f : ProtocolDesignerSettings::fields()) {
    if (!first) text.append(", ");
    first = false;
    text.append(f.name).append(" = ").append(field_value_text(f.get(designer_settings_)));
  }
  text.append("\n").append(to_text());
  replace_file(filename, text);
}

template <class Record>
Record& ProtocolParser::cached(std::optional<Record>& slot) {
  if (!slot) {
    // Built in a local first, so a reader that throws leaves the slot empty. The reader may call
    // other accessors, but must not ask for its own record: the slot is still empty and the call
    // would recurse without end.
    Record record = Record::from_protocol(*this);
    slot = std::move(record);
  }
  return *slot;
}

ProtocolMeta& ProtocolParser::Meta() { return cached(meta_); }
ProtocolTiming& ProtocolParser::Timing() { return cached(timing_); }
ProtocolTapering& ProtocolParser::Tapering() { return cached(tapering_); }
ProtocolAux& ProtocolParser::Aux() { return cached(aux_); }
ProtocolGate& ProtocolParser::Gate() { return cached(gate_); }
ProtocolProcessing& ProtocolParser::Processing() { return cached(processing_); }
ProtocolRxTxSpecs& ProtocolParser::RxTxSpecs() { return cached(rxtx_specs_); }
ProtocolInstrumentInfo& ProtocolParser::InstrumentInfo() { return cached(instrument_info_); }
ProtocolProcessedGateTimes& ProtocolParser::ProcessedGateTimes() { return cached(processed_gate_times_); }

Vector3 ProtocolParser::get_vector3(const std::string& section, const std::string& option) const {
  return Vector3::from_string(get(section, option));
}

Vector2 ProtocolParser::get_vector2(const std::string& section, const std::string& option) const {
  return Vector2::from_string(get(section, option));
}

LPFilter ProtocolParser::get_lp_filter(const std::string& section, const std::string& option) const {
  return LPFilter::from_string(get(section, option));
}

std::vector<std::int64_t> ProtocolParser::get_int_list(const std::string& section, const std::string& option) const {
  std::vector<std::int64_t> out;
  // Named so that it outlives the loop, since the parts are views into it.
  const std::string text = get(section, option);
  for (std::string_view part : split_commas(text)) out.push_back(parse_int(part));
  return out;
}

template <>
std::vector<double> ProtocolParser::get_number_array<double>(const std::string& section,
                                                             const std::string& option) const {
  return get_float_list(section, option);
}

template <>
std::vector<std::int64_t> ProtocolParser::get_number_array<std::int64_t>(const std::string& section,
                                                                         const std::string& option) const {
  std::vector<std::int64_t> out;
  const std::string text = get(section, option);
  for (std::string_view part : split_commas(text)) out.push_back(parse_int_or_overflow(part));
  return out;
}

std::vector<double> ProtocolParser::get_float_list(const std::string& section, const std::string& option) const {
  std::vector<double> out;
  const std::string text = get(section, option);
  for (std::string_view part : split_commas(text)) out.push_back(parse_float(part));
  return out;
}

std::vector<bool> ProtocolParser::get_bool_list(const std::string& section, const std::string& option) const {
  std::vector<bool> out;
  const std::string text = get(section, option);
  // "1,0,2" gives true, false, true.
  for (std::string_view part : split_commas(text)) out.push_back(parse_int(part) != 0);
  return out;
}

}  // namespace wqb::protocol

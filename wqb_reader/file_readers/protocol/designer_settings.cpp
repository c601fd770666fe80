/*
 * Converts the designer settings between a record and a single marked text of comma-separated "key
 * = value" pairs. from_string does the parsing: it collects the pairs first and then walks the
 * field table, so the order of the pairs in the text does not matter and unknown keys are ignored.
 * from_protocol parses nothing and hands out the record the parser holds, while add_to_protocol
 * passes the values on to the writer in table order.
 */
#include <map>

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/number_text.h"
#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/protocol_writer.h"

namespace wqb::protocol {
namespace {

// The leading ";" makes this line a comment to an INI reader, so the settings do not show up as
// options.
constexpr std::string_view kMarker = ";[ProtocolDesigner]";

std::string_view strip_blanks(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

}  // namespace

const std::vector<FieldDescriptor<ProtocolDesignerSettings>>& ProtocolDesignerSettings::fields() {
  using R = ProtocolDesignerSettings;
  static const std::vector<FieldDescriptor<R>> table{
      field("SampleFrequencyMHz", &R::SampleFrequencyMHz),
      field("MinimumGateWidthIdx", &R::MinimumGateWidthIdx),
      field("MinimumGateTimeLM", &R::MinimumGateTimeLM),
      field("MaximumGateTimeLM", &R::MaximumGateTimeLM),
      field("MinimumGateTimeHM", &R::MinimumGateTimeHM),
      field("MaximumGateTimeHM", &R::MaximumGateTimeHM),
      field("NumberOfGatesPerDecade", &R::NumberOfGatesPerDecade),
      field("SignGateEnabled", &R::SignGateEnabled),
      field("SignGateWidth", &R::SignGateWidth),
      field("SignGatePadding", &R::SignGatePadding),
      field("SignGateTimeLM", &R::SignGateTimeLM),
      field("SignGateTimeHM", &R::SignGateTimeHM),
      field("UseFrontGateLM", &R::UseFrontGateLM),
      field("UseFrontGateHM", &R::UseFrontGateHM),
  };
  return table;
}

std::string_view ProtocolDesignerSettings::field_alternative_name(std::string_view field_name) {
  static const std::pair<std::string_view, std::string_view> older[] = {
      {"MinimumGateWidthIdx", "MinGWidx"},    {"MinimumGateTimeLM", "GateMinTimeLM"},
      {"MaximumGateTimeLM", "GateMaxTimeLM"}, {"MinimumGateTimeHM", "GateMinTimeHM"},
      {"MaximumGateTimeHM", "GateMaxTimeHM"}, {"NumberOfGatesPerDecade", "NgateDecade"},
      {"SignGateEnabled", "SignGate"},        {"SignGatePadding", "SignGatePad"},
      {"SignGateTimeLM", "SignGateTime_LM"},  {"SignGateTimeHM", "SignGateTime_HM"},
      {"UseFrontGateLM", "UseFrontGate_LM"},  {"UseFrontGateHM", "UseFrontGate_HM"},
  };
  for (const auto& [name, alternative] : older) {
    if (name == field_name) return alternative;
  }
  // SampleFrequencyMHz and SignGateWidth have no older key. They come back unchanged, and the
  // second lookup in from_string then just repeats the first.
  return field_name;
}

ProtocolDesignerSettings ProtocolDesignerSettings::from_string(std::string_view input_string) {
  ProtocolDesignerSettings record;
  // Text without the marker at its very start is no error and gives the defaults.
  if (!input_string.starts_with(kMarker)) return record;
  std::string_view rest = input_string.substr(kMarker.size());
  while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);

  std::map<std::string, std::string, std::less<>> pairs;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = rest.find(',', start);
    const std::string_view piece = rest.substr(start, comma == std::string_view::npos ? rest.npos : comma - start);
    const std::size_t eq = piece.find('=');
    // Exactly one "=" is required, so "a=1=2" is refused. So is an empty piece, as left by a
    // trailing comma or by a marker with nothing after it.
    if (eq == std::string_view::npos || piece.find('=', eq + 1) != std::string_view::npos) {
      throw ValueError("Malformed designer setting \"" + std::string(piece) + "\": expected one \"key = value\".");
    }
    // Blanks are cut from the key but stay in the value: "MinGWidx = 3" is stored as "MinGWidx"
    // with " 3". A repeated key keeps its last value.
    pairs[std::string(strip_blanks(piece.substr(0, eq)))] = std::string(piece.substr(eq + 1));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }

  for (const auto& f : fields()) {
    auto value = pairs.find(f.name);
    // An empty value counts as absent. The current name is tried first, then the older one, and if
    // both fail the field keeps its default.
    if (value == pairs.end() || value->second.empty()) value = pairs.find(field_alternative_name(f.name));
    if (value == pairs.end() || value->second.empty()) continue;
    const std::string& text = value->second;
    switch (f.kind) {
      case FieldKind::Bool:
        // A search rather than a comparison, because the value may still carry blanks, as in "
        // True". Text without "True", such as "1" or "true", gives false.
        f.set(record, text.find("True") != std::string::npos);
        break;
      case FieldKind::Int:
        f.set(record, parse_int(text));
        break;
      default:
        // Decimal fields land here too, as their setter also accepts a double.
        f.set(record, parse_float(text));
        break;
    }
  }
  return record;
}

ProtocolDesignerSettings& ProtocolDesignerSettings::from_protocol(ProtocolParser& protocol) {
  return protocol.DesignerSettings();
}

void ProtocolDesignerSettings::add_to_protocol(ProtocolWriter& protocol) const {
  std::vector<std::pair<std::string, FieldValue>> settings;
  for (const auto& f : fields()) settings.emplace_back(std::string(f.name), f.get(*this));
  protocol.set_protocol_design_settings(std::move(settings));
}

Label ProtocolDesignerSettings::field_to_label(std::string_view) { return std::nullopt; }

}  // namespace wqb::protocol

/*
 * Maps the format version pair of the [Meta] section to a record and back. The table in fields()
 * ties each option name to its member, reading fills a default record one option at a time, and
 * writing hands the whole record to write_options.
 */
#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/protocol_writer.h"
#include "wqb_reader/file_readers/protocol/section_reading.h"

namespace wqb::protocol {
namespace {
constexpr const char* kSection = "Meta";
}

const std::vector<FieldDescriptor<ProtocolMeta>>& ProtocolMeta::fields() {
  using R = ProtocolMeta;
  static const std::vector<FieldDescriptor<R>> table{
      field("Version_Major", &R::Version_Major),
      field("Version_Minor", &R::Version_Minor),
  };
  return table;
}

// A file without [Meta] is format 1.0, silently.
ProtocolMeta ProtocolMeta::from_protocol(ProtocolParser& protocol) {
  ProtocolMeta record;
  // Leaves before the SectionSummary exists, so an absent section yields the member defaults.
  if (!protocol.has_section(kSection)) return record;
  SectionSummary summary(kSection);
  const Getter integer = getters::getint(protocol);
  try_set_attribute(record, "Version_Major", kSection, integer);
  try_set_attribute(record, "Version_Minor", kSection, integer);
  summary.finish();
  return record;
}

void ProtocolMeta::add_to_protocol(ProtocolWriter& protocol) const { write_options(protocol, kSection, *this); }

Label ProtocolMeta::field_to_label(std::string_view) { return std::nullopt; }

}  // namespace wqb::protocol

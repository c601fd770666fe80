// Shared steps of the section readers: reading one option into one field by
// name (try_set_attribute) and the per-section warning summaries.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/fields.h"
#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/protocol_writer.h"
#include "wqb_reader/file_readers/protocol/version.h"
#include "wqb_reader/file_readers/protocol/warnings.h"

namespace wqb::protocol {

// A parser getter, called as func(section, option).
using Getter = std::function<FieldValue(const std::string& section, const std::string& option)>;

namespace getters {
Getter get(const ProtocolParser& p);
Getter get(const ProtocolParser& p, std::string fallback);
Getter getint(const ProtocolParser& p);
Getter getint(const ProtocolParser& p, std::int64_t fallback);
Getter getfloat(const ProtocolParser& p);
Getter getfloat(const ProtocolParser& p, double fallback);
Getter vector3(const ProtocolParser& p);
Getter vector2(const ProtocolParser& p);
Getter lp_filter(const ProtocolParser& p);
Getter int_list(const ProtocolParser& p);
Getter int_array(const ProtocolParser& p);
Getter double_array(const ProtocolParser& p);
}  // namespace getters

// Reads option `option` (default: the field name) of `section` with `func`
// into the field `attribute_name` of `obj`. A missing option or a value that
// does not convert leaves the field as it was and emits one warning whose
// message is the option name (ProtocolMissingOptionWarning or
// ProtocolValueWarning), unless `no_warn` or `check_version` silences it.
// Every other error passes through.
template <class Record>
void try_set_attribute(Record& obj, std::string_view attribute_name, const std::string& section, const Getter& func,
                       VersionCheck check_version = {}, bool no_warn = false,
                       std::optional<std::string> option = std::nullopt) {
  const std::string name = option ? *option : std::string(attribute_name);
  const FieldDescriptor<Record>* f = find_field<Record>(attribute_name);
  if (!f) detail::throw_kind_mismatch(attribute_name);
  WarningKind kind;
  try {
    f->set(obj, func(section, name));
    return;
  } catch (const NoOptionError&) {
    kind = WarningKind::ProtocolMissingOptionWarning;
  } catch (const ValueError&) {
    kind = WarningKind::ProtocolValueWarning;
  }
  if (no_warn || check_version.silences()) return;
  emit_warning(kind, name);
}

// Captures the warnings of one section reader from construction to finish():
// then emits "Missing options in <S>: a, b" and "Bad values in <S>: c" from
// the captured per-option warnings (other captured warnings are dropped).
// When the reader fails, the capture simply ends and nothing is emitted.
class SectionSummary {
 public:
  SectionSummary(std::string section, WarningKind missing_kind = WarningKind::ProtocolMissingOptionWarning,
                 WarningKind value_kind = WarningKind::ProtocolValueWarning);
  void finish();

 private:
  std::string section_;
  WarningKind missing_kind_;
  WarningKind value_kind_;
  std::optional<WarningCapture> capture_;
};

// Emits "Missing section: <section>".
void warn_missing_section(std::string_view section, WarningKind kind = WarningKind::UserWarning);

// Adds `section` to the writer and sets the named fields' option texts in the
// order given, or all fields in declaration order when `names` is empty.
template <class Record>
void write_options(ProtocolWriter& writer, const std::string& section, const Record& record,
                   const std::vector<std::string_view>& names = {}) {
  writer.add_section(section);
  if (names.empty()) {
    for (const auto& f : Record::fields()) writer.set(section, std::string(f.name), field_value_text(f.get(record)));
    return;
  }
  for (std::string_view name : names) {
    writer.set(section, std::string(name), field_value_text(find_field<Record>(name)->get(record)));
  }
}

}  // namespace wqb::protocol

/*
 * Adapts the parser's typed read calls to one callable signature, and folds per-option warnings
 * into one line per section. A reader passes these getters to try_set_attribute, which turns their
 * exceptions into warnings whose text is the option name; SectionSummary collects those names and
 * joins them in finish(). Each getter holds the parser by reference, so the parser must outlive
 * it.
 */
#include "wqb_reader/file_readers/protocol/section_reading.h"

namespace wqb::protocol {
namespace getters {

Getter get(const ProtocolParser& p) {
  return [&p](const std::string& s, const std::string& o) { return FieldValue(p.IniDocument::get(s, o)); };
}
Getter get(const ProtocolParser& p, std::string fallback) {
  // The fallback is captured by value because the parameter ends when this function returns, while
  // the getter lives on.
  return [&p, fallback](const std::string& s, const std::string& o) {
    return FieldValue(p.IniDocument::get(s, o, fallback));
  };
}
Getter getint(const ProtocolParser& p) {
  return [&p](const std::string& s, const std::string& o) { return FieldValue(p.getint(s, o)); };
}
Getter getint(const ProtocolParser& p, std::int64_t fallback) {
  return [&p, fallback](const std::string& s, const std::string& o) {
    // Only a missing section or option yields the fallback, so try_set_attribute then sets the
    // field without a warning. Any other exception, such as a failed conversion, passes through to
    // it.
    try {
      return FieldValue(p.getint(s, o));
    } catch (const NoSectionError&) {
      return FieldValue(fallback);
    } catch (const NoOptionError&) {
      return FieldValue(fallback);
    }
  };
}
Getter getfloat(const ProtocolParser& p) {
  return [&p](const std::string& s, const std::string& o) { return FieldValue(p.getfloat(s, o)); };
}
Getter getfloat(const ProtocolParser& p, double fallback) {
  return [&p, fallback](const std::string& s, const std::string& o) {
    try {
      return FieldValue(p.getfloat(s, o));
    } catch (const NoSectionError&) {
      return FieldValue(fallback);
    } catch (const NoOptionError&) {
      return FieldValue(fallback);
    }
  };
}
Getter vector3(const ProtocolParser& p) {
  return [&p](const std::string& s, const std::string& o) { return FieldValue(p.get_vector3(s, o)); };
}
Getter vector2(const ProtocolParser& p) {
  return [&p](const std::string& s, const std::string& o) { return FieldValue(p.get_vector2(s, o)); };
}
Getter lp_filter(const ProtocolParser& p) {
  return [&p](const std::string& s, const std::string& o) { return FieldValue(p.get_lp_filter(s, o)); };
}
Getter int_list(const ProtocolParser& p) {
  return [&p](const std::string& s, const std::string& o) { return FieldValue(p.get_int_list(s, o)); };
}
Getter int_array(const ProtocolParser& p) {
  return
      [&p](const std::string& s, const std::string& o) { return FieldValue(p.get_number_array<std::int64_t>(s, o)); };
}
Getter double_array(const ProtocolParser& p) {
  return [&p](const std::string& s, const std::string& o) { return FieldValue(p.get_number_array<double>(s, o)); };
}

}  // namespace getters

void warn_missing_section(std::string_view section, WarningKind kind) {
  emit_warning(kind, "Missing section: " + std::string(section));
}

SectionSummary::SectionSummary(std::string section, WarningKind missing_kind, WarningKind value_kind)
    : section_(std::move(section)), missing_kind_(missing_kind), value_kind_(value_kind) {
  // Capturing starts here, so construct the summary before the first option is read.
  capture_.emplace();
}

// Call at most once: the capture is gone afterwards, and reading it again would be undefined.
void SectionSummary::finish() {
  const std::vector<std::string> missing = capture_->messages(WarningKind::ProtocolMissingOptionWarning);
  const std::vector<std::string> bad = capture_->messages(WarningKind::ProtocolValueWarning);
  // The messages are copied out first, then the capture ends, so that the summaries below are not
  // captured by it.
  capture_.reset();
  auto join = [](const std::vector<std::string>& names) {
    std::string out;
    // The separator precedes every name but the first: {"a", "b"} gives "a, b".
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out;
  };
  // An empty list emits nothing, so a section read without problems stays silent.
  if (!missing.empty()) emit_warning(missing_kind_, "Missing options in " + section_ + ": " + join(missing));
  if (!bad.empty()) emit_warning(value_kind_, "Bad values in " + section_ + ": " + join(bad));
}

}  // namespace wqb::protocol

/*
 * Collects the parts of a system file in memory and writes them out once. Sections and options go
 * into the IniDocument base, comments and designer pairs into the writer's own members, and text()
 * joins them in file order. close() hands that text to replace_file; the destructor calls close()
 * if nobody has done so.
 */
#include "wqb_reader/file_readers/protocol/protocol_writer.h"

#include <cstdio>

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/file_text.h"

namespace wqb::protocol {
namespace {

bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

ProtocolWriter::ProtocolWriter(std::filesystem::path file_name) : IniDocument(false), file_name_(std::move(file_name)) {
  add_protocol_section(ProtocolMeta{.Version_Major = PROTOCOL_MAJOR, .Version_Minor = PROTOCOL_MINOR});
}

ProtocolWriter::~ProtocolWriter() {
  if (written_) return;
  try {
    // An exception leaving a destructor would end the program, so it is caught here.
    close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Could not write the system file: %s\n", e.what());
  }
}

void ProtocolWriter::set(const std::string& section, const std::string& option, const std::string& text) {
  std::string raw;
  for (char c : text) {
    raw += c;
    if (c == '%') raw += '%';
  }
  // The qualified name is needed: a plain set() would call this method again without end.
  IniDocument::set(section, option, std::move(raw));
}

void ProtocolWriter::add_comment(std::string comment) {
  if (has_line_break(comment)) throw ValueError("A comment of a system file must be a single line.");
  comments_.push_back(std::move(comment));
}

void ProtocolWriter::set_protocol_design_settings(std::vector<std::pair<std::string, FieldValue>> settings) {
  // All pairs are checked before the assignment, so a throw keeps the earlier settings.
  for (const auto& [key, value] : settings) {
    for (const std::string& text : {key, field_value_text(value)}) {
      if (text.find_first_of(",=\r\n") != std::string::npos) {
        throw ValueError("A designer setting must not hold \",\", \"=\" or a line break: \"" + text + "\".");
      }
    }
  }
  protocol_designer_settings_ = std::move(settings);
}

std::string ProtocolWriter::text() const {
  std::string out = ";[ProtocolDesigner] ";
  for (std::size_t i = 0; i < protocol_designer_settings_.size(); ++i) {
    if (i > 0) out += ", ";
    out += protocol_designer_settings_[i].first + " = " + field_value_text(protocol_designer_settings_[i].second);
  }
  out += "\n";
  for (const std::string& comment : comments_) out += ";" + comment + "\n";
  return out + to_text();
}

void ProtocolWriter::close() {
  if (written_) return;
  // Set before the write, so after a failed close() neither a second call nor the destructor tries
  // again.
  written_ = true;
  replace_file(file_name_, text());
}

}  // namespace wqb::protocol

// ProtocolWriter: writes a system file (.wqs): the designer line, comment
// lines and the INI sections of the records added, [Meta] (format 2.0)
// always first.
//
// The file is written once: by close(), which throws on failure, or else when
// the writer goes out of scope (errors are then printed to standard error,
// never thrown). The whole text is written to a new file beside the target,
// which is then renamed over it, so a failure leaves an existing file whole.
//
// A writer that was given no designer settings writes the bare line
// ";[ProtocolDesigner] ", which the reader rejects: a file meant to be read
// back needs designer settings (add a ProtocolDesignerSettings).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "wqb_reader/file_readers/protocol/fields.h"
#include "wqb_reader/file_readers/protocol/ini_document.h"
#include "wqb_reader/file_readers/protocol/sections.h"

namespace wqb::protocol {

class ProtocolWriter : public IniDocument {
 public:
  explicit ProtocolWriter(std::filesystem::path file_name);
  ~ProtocolWriter();
  ProtocolWriter(const ProtocolWriter&) = delete;
  ProtocolWriter& operator=(const ProtocolWriter&) = delete;

  // Adds the record's section with all its options (DuplicateSectionError
  // when that section exists); designer settings replace the first line's.
  template <ProtocolSection Section>
  void add_protocol_section(const Section& protocol_section) {
    protocol_section.add_to_protocol(*this);
  }
  // Sets an option's text, kept as given; a "%" is written as "%%" so the
  // reader reads the text back unchanged.
  void set(const std::string& section, const std::string& option, const std::string& text);
  // One comment line, written after the designer line. ValueError for a text
  // with a line break.
  void add_comment(std::string comment);
  // The designer pairs of the first line, in order; replaces earlier ones.
  // ValueError for a key or value text with ",", "=" or a line break.
  void set_protocol_design_settings(std::vector<std::pair<std::string, FieldValue>> settings);

  // The text the file will hold.
  std::string text() const;
  // Writes the file now (once; later calls do nothing). Throws
  // std::filesystem::filesystem_error.
  void close();

  const std::filesystem::path& file_name() const { return file_name_; }

 private:
  std::filesystem::path file_name_;
  std::vector<std::string> comments_;
  std::vector<std::pair<std::string, FieldValue>> protocol_designer_settings_;
  bool written_ = false;
};

}  // namespace wqb::protocol

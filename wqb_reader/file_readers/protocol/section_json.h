// Export of a section record to a JSON file and comparison of a record with
// such a file, field by field through the record's field table.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "wqb_reader/file_readers/protocol/fields.h"

namespace wqb::protocol {

// The record's fields in declaration order: integers, numbers (a whole
// default as an integer; NaN, Infinity for non-finite values), booleans,
// strings, vectors as objects {"x", "y"[, "z"]}, sequences as arrays.
template <class Record>
nlohmann::ordered_json section_field_map(const Record& section);

// JSON text with an indent of 4, one member or element per line, ": " after
// names, non-ASCII escaped as \u, no line feed at the end.
std::string json_text(const nlohmann::ordered_json& value);
// The same on one line, with ", " between items.
std::string json_line(const nlohmann::ordered_json& value);

// Parses JSON text, also NaN, Infinity and -Infinity; ValueError otherwise.
nlohmann::ordered_json parse_json_text(const std::string& text);

// Replaces `out_file` with the record's field map (built in full before the
// file is touched). Throws std::filesystem::filesystem_error.
template <class Record>
void section_to_json(const std::filesystem::path& out_file, const Record& section);

// True when every member of the file's top-level object names a field of the
// record and equals it exactly (numbers and flags by value, 2 == 2.0,
// true == 1; texts exactly; sequences element by element with equal length;
// vectors as objects); with `exact_match` the member names must also be the
// field names. NaN never equals anything. A missing or unreadable file, text
// that is not JSON or a top level that is not an object throws.
template <class Record>
bool compare_section_with_file(const Record& section, const std::filesystem::path& json_file, bool exact_match = false);

// Type-erased forms used by the templates above.
struct NamedFieldValue {
  std::string name;
  FieldKind kind;
  FieldValue value;
};
nlohmann::ordered_json field_map_json(const std::vector<NamedFieldValue>& fields);
void write_field_map(const std::filesystem::path& out_file, const std::vector<NamedFieldValue>& fields);
bool compare_field_map(const std::vector<NamedFieldValue>& fields, const std::filesystem::path& json_file,
                       bool exact_match);

template <class Record>
std::vector<NamedFieldValue> named_field_values(const Record& section) {
  std::vector<NamedFieldValue> out;
  for (const auto& f : Record::fields()) out.push_back({std::string(f.name), f.kind, f.get(section)});
  return out;
}

template <class Record>
nlohmann::ordered_json section_field_map(const Record& section) {
  return field_map_json(named_field_values(section));
}

template <class Record>
void section_to_json(const std::filesystem::path& out_file, const Record& section) {
  write_field_map(out_file, named_field_values(section));
}

template <class Record>
bool compare_section_with_file(const Record& section, const std::filesystem::path& json_file, bool exact_match) {
  return compare_field_map(named_field_values(section), json_file, exact_match);
}

}  // namespace wqb::protocol

// INI text in the dialect of system files:
// - "[name]" opens a section; names are exact (case counts); "DEFAULT" holds
//   defaults that every other section inherits and is not itself a section;
// - "name = value" or "name : value" (first "=" or ":" divides); white space
//   around name and value is dropped; option names are folded to lower case
//   unless the document keeps their case;
// - only full-line comments, starting with "#" or ";"; in "a = 5 ; x" the
//   value is "5 ; x";
// - a line indented deeper than its option line continues the value (joined
//   with a line feed; trailing blank lines dropped);
// - a repeated section or option, an option before any section header, an
//   empty option name and any other unparseable line are errors;
// - on lookup "%%" reads as "%" and "%(name)s" as the value of that option of
//   the same section or of DEFAULT; any other "%", a missing reference and
//   nesting deeper than ten are InterpolationErrors. So is work beyond a
//   bound: a value that expands beyond kMaxInterpolatedLength bytes or more
//   than kMaxInterpolationReferences references (references to empty values
//   count too), and a document whose lookups together expand more than
//   kMaxDocumentInterpolationReferences references.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wqb::protocol {

// Longest value that references may expand to.
inline constexpr std::size_t kMaxInterpolatedLength = std::size_t{1} << 20;
// Most references that the lookup of one value, and all lookups of one
// document together, may expand.
inline constexpr std::size_t kMaxInterpolationReferences = 10000;
inline constexpr std::size_t kMaxDocumentInterpolationReferences = 100000;

class IniDocument {
 public:
  // With `fold_option_names` option names are stored and looked up in lower
  // case; without it they keep the case given.
  explicit IniDocument(bool fold_option_names = true);

  // Parses `text` into the document; only "\n" ends a line (a "\r" before it
  // is white space). Throws ParsingError, DuplicateSectionError or
  // DuplicateOptionError; the document is unchanged then.
  void read_string(std::string_view text);

  bool has_section(const std::string& section) const;
  std::vector<std::string> sections() const;
  // Throws DuplicateSectionError for an existing name, ValueError for "DEFAULT".
  void add_section(const std::string& section);
  // Sets an option's raw text, as it would stand in the file (so "%%" for a
  // "%"); throws NoSectionError when the section does not exist.
  void set(const std::string& section, const std::string& option, std::string value);
  // Option names of a section in stored order (DEFAULT's not included).
  std::vector<std::string> options(const std::string& section) const;

  // Interpolated value. Throws NoSectionError / NoOptionError. Lookups count
  // towards the document's bound on references, so one document is not for
  // lookups from several threads at once.
  std::string get(const std::string& section, const std::string& option) const;
  // As get, but a missing section or option gives `fallback`.
  std::string get(const std::string& section, const std::string& option, const std::string& fallback) const;
  std::int64_t getint(const std::string& section, const std::string& option) const;
  double getfloat(const std::string& section, const std::string& option) const;

  // The whole content in INI form with the raw option texts: DEFAULT (when
  // it holds options) and the sections in order, "name = value" lines (a line
  // break in a value continues on a tab-indented line), a blank line after
  // each section.
  std::string to_text() const;

  std::string optionxform(std::string_view option) const;

 private:
  // Options in stored order with a name index.
  class Options {
   public:
    const std::string* find(const std::string& name) const;
    // Sets the value of `name`, appending it when new; returns its position.
    std::size_t set(const std::string& name, std::string value);
    std::string& value_at(std::size_t position) { return entries_[position].second; }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

   private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::unordered_map<std::string, std::size_t> index_;
  };
  struct Section {
    std::string name;
    Options options;
  };

  const Options* find_section(const std::string& section) const;
  Options* find_section(const std::string& section);
  std::string interpolate(const std::string& section, const std::string& option, const std::string& raw) const;
  void interpolate_into(const std::string& section, const std::string& option, std::string_view rest, std::string& out,
                        int depth, std::size_t& references) const;
  const std::string* lookup_raw(const std::string& section, const std::string& key) const;

  bool fold_option_names_;
  Options defaults_;
  std::vector<Section> sections_;
  std::unordered_map<std::string, std::size_t> section_index_;
  mutable std::size_t references_expanded_ = 0;  // by all lookups so far
};

}  // namespace wqb::protocol

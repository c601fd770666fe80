/*
 * Keeps an INI text as ordered sections of raw option values, with a DEFAULT section that serves
 * as fallback for the others. read_string parses line by line into a copy and replaces the
 * document only on success, so a failed read changes nothing. Values are stored with their "%"
 * references untouched; get() looks up the raw text and expands it at each call, within limits on
 * depth, number and length. to_text writes the raw values back in a layout that read_string can
 * take again.
 */
#include "wqb_reader/file_readers/protocol/ini_document.h"

#include <set>
#include <utility>

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/number_text.h"

namespace wqb::protocol {
namespace {

constexpr const char* kDefaultSection = "DEFAULT";
constexpr int kMaxInterpolationDepth = 10;

bool is_space(char c) {
  // Bytes of multi-byte UTF-8 characters lie outside these ranges, so strip cannot cut into such a
  // character.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || (c >= '\x1c' && c <= '\x1f');
}

std::string_view strip(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

void rstrip(std::string& s) {
  while (!s.empty() && is_space(s.back())) s.pop_back();
}

std::string line_error(std::size_t lineno, std::string_view line) {
  std::string text(line);
  rstrip(text);
  return "[line " + std::to_string(lineno) + "]: '" + text + "'";
}

}  // namespace

const std::string* IniDocument::Options::find(const std::string& name) const {
  const auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

std::size_t IniDocument::Options::set(const std::string& name, std::string value) {
  // index_ maps a name to its position in entries_. A known name keeps its position and gets a new
  // value, so the order of first appearance survives into to_text.
  const auto [it, added] = index_.try_emplace(name, entries_.size());
  if (added) {
    entries_.emplace_back(name, std::move(value));
  } else {
    entries_[it->second].second = std::move(value);
  }
  return it->second;
}

IniDocument::IniDocument(bool fold_option_names) : fold_option_names_(fold_option_names) {}

std::string IniDocument::optionxform(std::string_view option) const {
  std::string out(option);
  if (fold_option_names_) {
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

void IniDocument::read_string(std::string_view text) {
  IniDocument next = *this;
  constexpr long kDefaults = -1;
  constexpr long kNone = -2;
  // Positions are kept instead of pointers because next.sections_ grows during the loop and may
  // move its elements.
  long cur_section = kNone;  // index into next.sections_, kDefaults or kNone
  std::string cur_section_name;
  long cur_option = -1;  // index into the current section's options
  std::size_t indent_level = 0;
  // These two sets cover this call alone. A section or option known from an earlier read may come
  // again and is merged or overwritten, but a repeat within one text throws.
  std::set<std::string> sections_added;
  std::set<std::pair<std::string, std::string>> options_added;
  std::string deferred_errors;

  auto section_options = [&](long index) -> Options& {
    return index == kDefaults ? next.defaults_ : next.sections_[static_cast<std::size_t>(index)].options;
  };
  auto current_value = [&]() -> std::string& {
    return section_options(cur_section).value_at(static_cast<std::size_t>(cur_option));
  };

  std::size_t lineno = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The line keeps its newline, so even a blank line moves start forward. A last line without a
    // newline ends at the text's end.
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    start = end;
    ++lineno;

    const std::string_view stripped = strip(line);
    const bool comment = !stripped.empty() && (stripped.front() == '#' || stripped.front() == ';');
    // A comment line becomes empty but, unlike a blank line, adds no newline to the running value.
    // Only whole lines count as comments: "a = 1 ; x" keeps "1 ; x".
    const std::string_view value = comment ? std::string_view() : stripped;
    if (value.empty()) {
      // Blank lines inside a value stay in it (trailing ones are cut below).
      if (!comment && cur_section != kNone && cur_option >= 0) {
        current_value() += "\n";
      }
      continue;
    }
    std::size_t indent = 0;
    while (indent < line.size() && is_space(line[indent])) ++indent;

    // A line indented deeper than its option line continues the value: "key = 1" followed by "  2"
    // gives "1\n2". This comes before the header test, so an indented "[x]" below an option is
    // value text as well.
    if (cur_section != kNone && cur_option >= 0 && indent > indent_level) {
      current_value().append("\n").append(value);
      continue;
    }
    indent_level = indent;
    const std::size_t close = value.rfind(']');
    // The last "]" ends the name, so "[a]b]" names "a]b" and anything after that bracket is
    // dropped. An empty "[]" has close at 1 and is handled as an option line.
    if (value.front() == '[' && close != std::string_view::npos && close >= 2) {
      const std::string name(value.substr(1, close - 1));
      cur_option = -1;
      cur_section_name = name;
      // DEFAULT leaves before the duplicate test, so its header may appear several times in one
      // text.
      if (name == kDefaultSection) {
        cur_section = kDefaults;
        continue;
      }
      const auto existing = next.section_index_.find(name);
      long found = existing == next.section_index_.end() ? kNone : static_cast<long>(existing->second);
      if (found != kNone && sections_added.count(name)) {
        throw DuplicateSectionError("While reading [line " + std::to_string(lineno) + "]: section '" + name +
                                    "' already exists");
      }
      if (found == kNone) {
        found = static_cast<long>(next.sections_.size());
        next.section_index_.emplace(name, next.sections_.size());
        next.sections_.push_back(Section{name, {}});
      }
      sections_added.insert(name);
      cur_section = found;
      continue;
    }
    if (cur_section == kNone) {
      throw ParsingError("File contains no section headers. " + line_error(lineno, line));
    }
    const std::size_t delim = value.find_first_of("=:");
    if (delim == std::string_view::npos) {
      // Collected instead of thrown, so that one ParsingError can list several bad lines.
      deferred_errors.append("\n\t").append(line_error(lineno, line));
      continue;
    }
    // The first "=" or ":" splits the line: "a = b:c" gives the name "a" and the value "b:c".
    const std::string name = next.optionxform(strip(value.substr(0, delim)));
    if (name.empty()) deferred_errors.append("\n\t").append(line_error(lineno, line));
    if (!options_added.insert({cur_section_name, name}).second) {
      throw DuplicateOptionError("While reading [line " + std::to_string(lineno) + "]: option '" + name +
                                 "' in section '" + cur_section_name + "' already exists");
    }
    cur_option = static_cast<long>(section_options(cur_section).set(name, std::string(strip(value.substr(delim + 1)))));
  }
  if (!deferred_errors.empty()) throw ParsingError("Source contains parsing errors:" + deferred_errors);
  auto rstrip_values = [](Options& options) {
    // Cuts the newlines that blank lines between two options added to the value before them.
    for (std::size_t i = 0; i < options.entries().size(); ++i) rstrip(options.value_at(i));
  };
  rstrip_values(next.defaults_);
  for (Section& section : next.sections_) rstrip_values(section.options);
  *this = std::move(next);
}

bool IniDocument::has_section(const std::string& section) const { return section_index_.count(section) != 0; }

std::vector<std::string> IniDocument::sections() const {
  std::vector<std::string> out;
  for (const Section& s : sections_) out.push_back(s.name);
  return out;
}

void IniDocument::add_section(const std::string& section) {
  // DEFAULT exists from the start in defaults_, outside sections_; set() reaches it without adding
  // it.
  if (section == kDefaultSection) throw ValueError("Invalid section name: 'DEFAULT'");
  if (has_section(section)) throw DuplicateSectionError("Section '" + section + "' already exists");
  section_index_.emplace(section, sections_.size());
  sections_.push_back(Section{section, {}});
}

void IniDocument::set(const std::string& section, const std::string& option, std::string value) {
  Options* options = find_section(section);
  if (!options) throw NoSectionError(section);
  // The value is stored unchecked, so a bad "%" shows up only when get() expands it.
  options->set(optionxform(option), std::move(value));
}

std::vector<std::string> IniDocument::options(const std::string& section) const {
  const Options* options = find_section(section);
  if (!options) throw NoSectionError(section);
  std::vector<std::string> out;
  // Lists the section's own options; those inherited from DEFAULT are left out although get()
  // finds them.
  for (const auto& entry : options->entries()) out.push_back(entry.first);
  return out;
}

const IniDocument::Options* IniDocument::find_section(const std::string& section) const {
  if (section == kDefaultSection) return &defaults_;
  const auto it = section_index_.find(section);
  return it == section_index_.end() ? nullptr : &sections_[it->second].options;
}

IniDocument::Options* IniDocument::find_section(const std::string& section) {
  // Dropping const is sound here because this overload runs on a non-const document.
  return const_cast<Options*>(std::as_const(*this).find_section(section));
}

const std::string* IniDocument::lookup_raw(const std::string& section, const std::string& key) const {
  // A section's own value hides the one in DEFAULT. The key must already have gone through
  // optionxform, since names are compared exactly.
  if (const Options* options = find_section(section)) {
    if (const std::string* value = options->find(key)) return value;
  }
  return defaults_.find(key);
}

std::string IniDocument::get(const std::string& section, const std::string& option) const {
  // The section has to exist even when DEFAULT could supply the option.
  if (!find_section(section)) throw NoSectionError(section);
  const std::string key = optionxform(option);
  const std::string* raw = lookup_raw(section, key);
  if (!raw) throw NoOptionError(key, section);
  return interpolate(section, key, *raw);
}

std::string IniDocument::get(const std::string& section, const std::string& option, const std::string& fallback) const {
  // The fallback covers a missing section or option and is returned without expansion. A value
  // that exists but has a bad reference still throws.
  if (!find_section(section)) return fallback;
  const std::string key = optionxform(option);
  const std::string* raw = lookup_raw(section, key);
  if (!raw) return fallback;
  return interpolate(section, key, *raw);
}

std::int64_t IniDocument::getint(const std::string& section, const std::string& option) const {
  return parse_int(get(section, option));
}

double IniDocument::getfloat(const std::string& section, const std::string& option) const {
  return parse_float(get(section, option));
}

std::string IniDocument::interpolate(const std::string& section, const std::string& option,
                                     const std::string& raw) const {
  std::string out;
  std::size_t references = 0;
  // Depth starts at 1 for the value itself; the reference count is shared by the whole recursion.
  interpolate_into(section, option, raw, out, 1, references);
  return out;
}

void IniDocument::interpolate_into(const std::string& section, const std::string& option, std::string_view rest,
                                   std::string& out, int depth, std::size_t& references) const {
  auto where = [&] { return "option '" + option + "' in section '" + section + "'"; };
  // Also ends a value that refers to itself, which would otherwise recurse without end.
  if (depth > kMaxInterpolationDepth) {
    throw InterpolationError("Recursion limit exceeded in value substitution: " + where() +
                             " nests references more than " + std::to_string(kMaxInterpolationDepth) +
                             " deep (or refers to itself)");
  }
  while (!rest.empty()) {
    const std::size_t p = rest.find('%');
    if (p == std::string_view::npos) {
      out += rest;
      return;
    }
    out += rest.substr(0, p);
    rest.remove_prefix(p);
    // A "%" at the very end gives a zero here and falls through to the error below.
    const char c = rest.size() > 1 ? rest[1] : '\0';
    if (c == '%') {
      out += '%';
      rest.remove_prefix(2);
    } else if (c == '(') {
      const std::size_t close = rest.find(')');
      // In "%(a)s" the name starts at 2 and close is 3; close at 2 means an empty name. After a
      // valid reference, close + 2 = 5 characters are removed.
      if (close == std::string_view::npos || close == 2 || close + 1 >= rest.size() || rest[close + 1] != 's') {
        throw InterpolationError("Bad interpolation variable reference '" + std::string(rest) + "' in " + where());
      }
      const std::string var = optionxform(rest.substr(2, close - 2));
      rest.remove_prefix(close + 2);
      const std::string* v = lookup_raw(section, var);
      if (!v) {
        throw InterpolationError("Bad value substitution: " + where() + " references the missing option '" + var + "'");
      }
      // Depth alone does not bound the work: ten references per value over four levels make 10 +
      // 100 + 1000 + 10000 = 11110 substitutions.
      if (++references > kMaxInterpolationReferences) {
        throw InterpolationError("Value substitution expands more than " + std::to_string(kMaxInterpolationReferences) +
                                 " references in " + where());
      }
      // This count belongs to the document and keeps growing over separate get() calls, even on a
      // const document.
      if (++references_expanded_ > kMaxDocumentInterpolationReferences) {
        throw InterpolationError("Value substitution expands more than " +
                                 std::to_string(kMaxDocumentInterpolationReferences) +
                                 " references in the whole file, the last in " + where());
      }
      // Plain text is appended directly and so uses up no depth.
      if (v->find('%') != std::string::npos) {
        interpolate_into(section, option, *v, out, depth + 1, references);
      } else {
        out += *v;
      }
      // All levels append to the same out, so this measures the whole result so far.
      if (out.size() > kMaxInterpolatedLength) {
        throw InterpolationError("Value substitution expands " + where() + " beyond " +
                                 std::to_string(kMaxInterpolatedLength) + " bytes");
      }
    } else {
      throw InterpolationError("'%' must be followed by '%' or '(', found: '" + std::string(rest) + "' in " + where());
    }
  }
}

std::string IniDocument::to_text() const {
  std::string out;
  auto write_section = [&out](const std::string& name, const Options& options) {
    out += "[" + name + "]\n";
    for (const auto& [key, value] : options.entries()) {
      std::string text;
      for (char c : value) {
        text += c;
        // The tab makes the next line deeper than its key, so read_string takes it as a
        // continuation: "1\n2" is written over two lines and reads back as "1\n2".
        if (c == '\n') text += '\t';
      }
      out += key + " = " + text + "\n";
    }
    out += "\n";
  };
  // An empty DEFAULT is left out, while other sections are written even without options.
  if (!defaults_.empty()) write_section(kDefaultSection, defaults_);
  for (const Section& s : sections_) write_section(s.name, s.options);
  return out;
}

}  // namespace wqb::protocol

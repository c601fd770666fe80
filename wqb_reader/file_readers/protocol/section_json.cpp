/*
 * Converts lists of named field values to JSON text and checks them against a JSON file. On the
 * way out field_map_json builds a JSON value through value_json, and append_json turns it into
 * text. On the way in JsonParser builds the same kind of value, and value_matches compares each
 * member with its field. Writer and parser belong together: both know NaN and the infinities, and
 * the parser keeps whole numbers apart from floating ones. Numbers are compared by value, so the
 * way a number is written does not matter.
 */
#include "wqb_reader/file_readers/protocol/section_json.h"

#include <cmath>
#include <set>

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/file_text.h"
#include "wqb_reader/file_readers/protocol/number_text.h"

namespace wqb::protocol {
namespace {

using Json = nlohmann::ordered_json;

Json vector_json(std::initializer_list<std::pair<const char*, double>> components) {
  Json out = Json::object();
  // ordered_json keeps insertion order, so the members appear in the order of the list.
  for (const auto& [name, value] : components) out[name] = value;
  return out;
}

Json value_json(const FieldValue& value) {
  struct Visitor {
    Json operator()(std::int64_t v) const { return v; }
    Json operator()(double v) const { return v; }
    Json operator()(const Decimal& v) const {
      // A whole default is stored as an integer, any other decimal as a double. value_matches
      // compares by number, so a file matches with either form.
      return v.is_whole_default() ? Json(static_cast<std::int64_t>(v.value())) : Json(v.value());
    }
    Json operator()(bool v) const { return v; }
    Json operator()(const std::string& v) const { return v; }
    Json operator()(const Vector2& v) const { return vector_json({{"x", v.x}, {"y", v.y}}); }
    Json operator()(const Vector3& v) const { return vector_json({{"x", v.x}, {"y", v.y}, {"z", v.z}}); }
    Json operator()(const LPFilter& v) const { return vector_json({{"x", v.x}, {"y", v.y}}); }
    Json operator()(const std::vector<std::int64_t>& v) const { return Json(v); }
    Json operator()(const std::vector<double>& v) const { return Json(v); }
  };
  return std::visit(Visitor{}, value);
}

// ---- text ----

void append_utf16_escape(std::string& out, unsigned unit) {
  static const char* hex = "0123456789abcdef";
  out += "\\u";
  // Takes the four hex digits from the highest down: 0xE9 gives 00e9.
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

void append_string(std::string& out, const std::string& s) {
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    // The remaining control characters have no short form, and JSON does not allow them bare in a
    // string.
    if (c < 0x20) {
      append_utf16_escape(out, c);
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // Decode one UTF-8 sequence; a byte that starts none stands for itself.
    unsigned code = c;
    // The lead byte tells how many bytes follow, and the mask below strips its marker bits. For C3
    // A9 one byte follows: C3 & 0x1F is 3, and 3 << 6 joined with 0x29 gives 0xE9.
    std::size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // A sequence cut off by the end of the string is not decoded; its bytes are then written one
    // by one.
    if (extra > 0 && i + extra < s.size()) {
      unsigned decoded = c & (0x3F >> extra);
      bool ok = true;
      for (std::size_t k = 1; k <= extra; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) ok = false;
        decoded = (decoded << 6) | (cc & 0x3F);
      }
      // After a bad continuation byte `code` still holds the lead byte and `i` has not moved, so
      // the bytes that follow are examined on their own.
      if (ok) {
        code = decoded;
        i += extra;
      }
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      append_utf16_escape(out, 0xD800 + (code >> 10));
      append_utf16_escape(out, 0xDC00 + (code & 0x3FF));
    } else {
      append_utf16_escape(out, code);
    }
  }
  out += '"';
}

// `level` < 0 writes one line (", " between items); otherwise one item per
// line, indented by 4 per level.
void append_json(std::string& out, const Json& v, int level) {
  const bool lines = level >= 0;
  // Each item carries its own line break in front. At level 0 items are indented by 4 spaces and
  // the closing bracket by none; one level down it is 8 and 4.
  const std::string indent = lines ? std::string(1, '\n').append(static_cast<std::size_t>(4 * (level + 1)), ' ') : "";
  const std::string closing = lines ? std::string(1, '\n').append(static_cast<std::size_t>(4 * level), ' ') : "";
  const std::string separator = lines ? "," : ", ";
  // A negative level is passed on unchanged, so nested values stay on the same line too.
  const int inner = lines ? level + 1 : level;
  switch (v.type()) {
    case Json::value_t::object: {
      // Returns early, because the general path would put a line break between the brackets.
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += "{";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += separator;
        first = false;
        out += indent;
        append_string(out, it.key());
        out += ": ";
        append_json(out, it.value(), inner);
      }
      out += closing + "}";
      return;
    }
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += "[";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += separator;
        out += indent;
        append_json(out, v[i], inner);
      }
      out += closing + "]";
      return;
    }
    case Json::value_t::string:
      append_string(out, v.get<std::string>());
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      // Standard JSON has no such numbers; these three words are the ones JsonParser::value reads
      // back.
      out += std::isnan(d) ? "NaN" : std::isinf(d) ? (d < 0 ? "-Infinity" : "Infinity") : format_double(d);
      return;
    }
    default:
      out += "null";
      return;
  }
}

// ---- parsing ----

class JsonParser {
 public:
  // Deeper nesting is refused rather than recursed into (a section map nests two levels).
  static constexpr int kMaxDepth = 1000;
  // Only a reference to the text is kept, so the string must outlive the parser. parse_json_text
  // meets this by parsing within one expression.
  explicit JsonParser(const std::string& text) : s_(text) {}

  Json document() {
    Json v = value();
    skip_space();
    // White space may follow the value, anything else is an error: "1 2" stops here.
    if (pos_ != s_.size()) fail("extra data");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    // The position is a byte offset counted from 0, and it may already lie behind the byte that
    // caused the error.
    throw ValueError("Invalid JSON (" + what + ") at character " + std::to_string(pos_) + ".");
  }
  void skip_space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool take(std::string_view word) {
    // pos_ never passes the end of the text, which compare requires; at the end itself it simply
    // finds no match. Only the prefix is compared, so "truex" yields true and the caller then
    // stumbles over the "x".
    if (s_.compare(pos_, word.size(), word) != 0) return false;
    pos_ += word.size();
    return true;
  }
  Json value() {
    skip_space();
    if (pos_ >= s_.size()) fail("unexpected end");
    const char c = s_[pos_];
    if (c == '{' || c == '[') {
      // The count covers objects and arrays together and goes down again on the way out, so it
      // measures depth and not the number of containers. It needs no reset on failure, since a
      // throw ends the whole parse.
      if (++depth_ > kMaxDepth) fail("nesting too deep");
      Json out = c == '{' ? object() : array();
      --depth_;
      return out;
    }
    if (c == '"') return string();
    if (take("true")) return true;
    if (take("false")) return false;
    if (take("null")) return nullptr;
    if (take("NaN")) return std::nan("");
    if (take("Infinity")) return HUGE_VAL;
    // Must be tried before number(), which would take the "-" and then fail for lack of digits.
    if (take("-Infinity")) return -HUGE_VAL;
    return number();
  }
  Json object() {
    Json out = Json::object();
    ++pos_;
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return out;
    }
    while (true) {
      skip_space();
      // This also refuses a trailing comma: after "," the loop comes back here and needs another
      // name.
      if (pos_ >= s_.size() || s_[pos_] != '"') fail("expected a member name");
      const std::string key = string().get<std::string>();
      skip_space();
      if (!take(":")) fail("expected ':'");
      // A repeated name replaces the earlier value, so the last one counts.
      out[key] = value();
      skip_space();
      if (take("}")) return out;
      if (!take(",")) fail("expected ',' or '}'");
    }
  }
  Json array() {
    Json out = Json::array();
    ++pos_;
    skip_space();
    if (take("]")) return out;
    while (true) {
      // After a comma a value is required, so "[1,]" fails in number().
      out.push_back(value());
      skip_space();
      if (take("]")) return out;
      if (!take(",")) fail("expected ',' or ']'");
    }
  }
  unsigned hex4() {
    // Checked once for all four digits, so the loop can read without a bounds test.
    if (pos_ + 4 > s_.size()) fail("bad \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        fail("bad \\u escape");
      }
    }
    return v;
  }
  // Encodes one code point in one to four bytes, the counterpart of the decoding in append_string.
  // 0xE9 takes the second branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
  static void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  // Must be called with pos_ on the opening quote, and leaves it just behind the closing one.
  // Bytes from 0x80 up are copied unchanged.
  Json string() {
    ++pos_;
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) fail("unterminated string");
      const char c = s_[pos_++];
      if (c == '"') return out;
      // The cast matters where char is signed: without it bytes from 0x80 up would be negative and
      // be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) fail("unterminated string");
      const char e = s_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = hex4();
          if (code >= 0xD800 && code < 0xDC00 && s_.compare(pos_, 2, "\\u") == 0) {
            const std::size_t save = pos_;
            pos_ += 2;
            const unsigned low = hex4();
            if (low >= 0xDC00 && low < 0xE000) {
              // Joins the two halves: d83d and de00 give 0x10000 + (0x3D << 10) + 0x200, which is
              // 0x1F600.
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // The second escape is not a low half, so it is given back and read as a character
              // of its own in the next round.
              pos_ = save;
            }
          }
          append_utf8(out, code);
          break;
        }
        default:
          fail("bad escape");
      }
    }
  }
  // Scans the extent of the number first and converts it afterwards. Without a fraction or an
  // exponent it becomes an integer, so "1" is whole while "1.0" and "1e0" are doubles. A leading
  // "+" or "." fails as "expected a value".
  Json number() {
    const std::size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    if (!digits()) fail("expected a value");
    bool integral = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      integral = false;
      // At least one digit must follow the point, so "1." is refused; the same holds for the
      // exponent.
      if (!digits()) fail("bad number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      integral = false;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) fail("bad number");
    }
    const std::string_view text(s_.data() + start, pos_ - start);
    if (integral) {
      try {
        return parse_int(text);
      } catch (const ValueError&) {
        // Beyond 64 bits: kept as the nearest double.
      }
    }
    return parse_float(text);
  }

  const std::string& s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// ---- comparison ----

using Number = std::variant<std::int64_t, double>;

// Numbers and flags of a JSON value; nothing for any other kind.
std::optional<Number> json_number(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      // Flags count as 1 and 0, so a flag field matches both true and 1 in the file.
      return Number(std::int64_t{v.get<bool>() ? 1 : 0});
    case Json::value_t::number_integer:
      return Number(v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return Number(static_cast<double>(v.get<std::uint64_t>()));
    case Json::value_t::number_float:
      return Number(v.get<double>());
    default:
      return std::nullopt;
  }
}

bool numbers_equal(const Number& a, const Number& b) {
  auto as_long_double = [](const Number& n) {
    return std::holds_alternative<std::int64_t>(n) ? static_cast<long double>(std::get<std::int64_t>(n))
                                                   : static_cast<long double>(std::get<double>(n));
  };
  // Two integers are compared directly, which keeps neighbours such as 9007199254740992 and
  // 9007199254740993 apart; a double cannot hold the second. Mixed pairs are widened, so 2 equals
  // 2.0.
  if (std::holds_alternative<std::int64_t>(a) && std::holds_alternative<std::int64_t>(b)) {
    return std::get<std::int64_t>(a) == std::get<std::int64_t>(b);
  }
  return as_long_double(a) == as_long_double(b);  // false for NaN
}

bool number_matches(const Json& member, const Number& field) {
  const std::optional<Number> n = json_number(member);
  return n && numbers_equal(*n, field);
}

bool vector_matches(const Json& member, std::initializer_list<std::pair<const char*, double>> components) {
  // Equal size together with every name being present leaves no room for additional members. Their
  // order does not matter.
  if (!member.is_object() || member.size() != components.size()) return false;
  for (const auto& [name, value] : components) {
    if (!member.contains(name) || !number_matches(member.at(name), Number(value))) return false;
  }
  return true;
}

template <class T>
bool sequence_matches(const Json& member, const std::vector<T>& field) {
  // Elements are compared by position, so the same numbers in another order do not match.
  if (!member.is_array() || member.size() != field.size()) return false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (!number_matches(member[i], Number(field[i]))) return false;
  }
  return true;
}

bool value_matches(const Json& member, const FieldValue& field) {
  struct Visitor {
    const Json& m;
    bool operator()(std::int64_t v) const { return number_matches(m, Number(v)); }
    bool operator()(double v) const { return number_matches(m, Number(v)); }
    bool operator()(const Decimal& v) const { return number_matches(m, Number(v.value())); }
    bool operator()(bool v) const { return number_matches(m, Number(std::int64_t{v ? 1 : 0})); }
    // Text matches only a JSON string: the field "1" does not match the number 1.
    bool operator()(const std::string& v) const { return m.is_string() && m.get<std::string>() == v; }
    bool operator()(const Vector2& v) const { return vector_matches(m, {{"x", v.x}, {"y", v.y}}); }
    bool operator()(const Vector3& v) const { return vector_matches(m, {{"x", v.x}, {"y", v.y}, {"z", v.z}}); }
    bool operator()(const LPFilter& v) const { return vector_matches(m, {{"x", v.x}, {"y", v.y}}); }
    bool operator()(const std::vector<std::int64_t>& v) const { return sequence_matches(m, v); }
    bool operator()(const std::vector<double>& v) const { return sequence_matches(m, v); }
  };
  return std::visit(Visitor{member}, field);
}

}  // namespace

std::string json_text(const nlohmann::ordered_json& value) {
  std::string out;
  append_json(out, value, 0);
  return out;
}

std::string json_line(const nlohmann::ordered_json& value) {
  std::string out;
  append_json(out, value, -1);
  return out;
}

nlohmann::ordered_json parse_json_text(const std::string& text) { return JsonParser(text).document(); }

nlohmann::ordered_json field_map_json(const std::vector<NamedFieldValue>& fields) {
  Json out = Json::object();
  // Members keep the order of `fields`; when a name occurs twice, the later value replaces the
  // earlier one.
  for (const NamedFieldValue& f : fields) out[f.name] = value_json(f.value);
  return out;
}

void write_field_map(const std::filesystem::path& out_file, const std::vector<NamedFieldValue>& fields) {
  // The whole text is built before replace_file is called, so a failure while building it leaves
  // the target untouched.
  replace_file(out_file, json_text(field_map_json(fields)));
}

bool compare_field_map(const std::vector<NamedFieldValue>& fields, const std::filesystem::path& json_file,
                       bool exact_match) {
  const Json document = parse_json_text(read_file_text(json_file, "the JSON file"));
  if (!document.is_object()) throw ValueError("The JSON file " + json_file.string() + " does not hold an object.");
  // An exact match needs the same names on both sides. Otherwise the file may list just some of
  // the fields: those it leaves out are ignored, and an empty object matches any list.
  if (exact_match) {
    std::set<std::string> names;
    for (const NamedFieldValue& f : fields) names.insert(f.name);
    std::set<std::string> members;
    for (auto it = document.begin(); it != document.end(); ++it) members.insert(it.key());
    if (names != members) return false;
  }
  for (auto it = document.begin(); it != document.end(); ++it) {
    const NamedFieldValue* field = nullptr;
    for (const NamedFieldValue& f : fields) {
      // The loop goes on after a hit, so the last field of a repeated name is used, as in
      // field_map_json.
      if (f.name == it.key()) field = &f;
    }
    // A member without a field is a mismatch in both modes. So is a null member, which no kind of
    // field accepts.
    if (!field || !value_matches(it.value(), field->value)) return false;
  }
  return true;
}

}  // namespace wqb::protocol

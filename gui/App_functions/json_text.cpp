#include "gui/App_functions/json_text.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "wqb_reader/file_readers/protocol/number_text.h"

namespace quarvel {

namespace {

void AppendEscapedCodePoint(std::string& out, unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  out += buf;
}

// Python's ensure_ascii form: everything outside " " .. "~" escaped.
void AppendString(std::string& out, const std::string& text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\b':
        out += "\\b";
        ++i;
        continue;
      case '\f':
        out += "\\f";
        ++i;
        continue;
      default:
        break;
    }
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; a stray byte is escaped as itself.
    unsigned code = c;
    size_t len = 1;
    if (c >= 0xc0 && c < 0xe0)
      code = c & 0x1f, len = 2;
    else if (c >= 0xe0 && c < 0xf0)
      code = c & 0x0f, len = 3;
    else if (c >= 0xf0 && c < 0xf8)
      code = c & 0x07, len = 4;
    bool valid = len > 1 && i + len <= text.size();
    for (size_t k = 1; valid && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xc0) != 0x80) valid = false;
      code = (code << 6) | (cc & 0x3f);
    }
    if (!valid) {
      AppendEscapedCodePoint(out, c);
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      AppendEscapedCodePoint(out, 0xd800 + (code >> 10));
      AppendEscapedCodePoint(out, 0xdc00 + (code & 0x3ff));
    } else {
      AppendEscapedCodePoint(out, code);
    }
    i += len;
  }
  out += '"';
}

void Write(std::string& out, const nlohmann::ordered_json& v, int indent, int level, const std::string& key) {
  using value_t = nlohmann::ordered_json::value_t;
  const auto newline = [&](int lvl) {
    out += '\n';
    out.append(static_cast<size_t>(indent * lvl), ' ');
  };
  switch (v.type()) {
    case value_t::null:
      out += "null";
      return;
    case value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case value_t::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d)) {
        throw std::invalid_argument("The value of '" + key + "' is not a finite number and cannot be written.");
      }
      out += wqb::protocol::format_double(d);
      return;
    }
    case value_t::string:
      AppendString(out, v.get_ref<const std::string&>());
      return;
    case value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        Write(out, item, indent, level + 1, key);
      }
      newline(level);
      out += ']';
      return;
    }
    case value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [name, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        AppendString(out, name);
        out += ": ";
        Write(out, item, indent, level + 1, name);
      }
      newline(level);
      out += '}';
      return;
    }
    case value_t::binary:
    case value_t::discarded:
      break;
  }
  throw std::logic_error("A JSON value of this kind has no text form.");
}

}  // namespace

std::string DumpJsonText(const nlohmann::ordered_json& value, int indent) {
  std::string out;
  Write(out, value, indent, 0, "");
  return out;
}

}  // namespace quarvel

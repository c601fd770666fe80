/*
 * Reads files under a size cap, parses JSON under a nesting cap and writes JSON text in one fixed
 * layout. ReadGuardedFile gives the raw bytes; ParseGuardedJson looks for NUL bytes and counts the
 * nesting before the library parser runs; DumpJsonText walks a value recursively through Write.
 * Failures are thrown as exceptions, and no state is kept between calls.
 */
#include "gui/App_functions/json_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "wqb_reader/file_readers/protocol/number_text.h"

namespace quarvel {

namespace {

// Counts the line feeds before the offset, so a line feed belongs to the line it ends. The offset
// must not exceed the text's length.
std::size_t LineAt(std::string_view text, std::size_t offset) {
  return 1 +
         static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// Strict JSON opens a container only at a bracket outside a string, so the
// nesting is counted before the parser builds anything.
void CheckNesting(std::string_view text) {
  // The 256th open level passes and the 257th throws. Surplus closing brackets only take the count
  // below zero; the parser refuses such text later.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonNesting) {
        throw std::runtime_error("it is nested deeper than " + std::to_string(kMaxJsonNesting) +
                                 " levels of arrays and objects at line " + std::to_string(LineAt(text, i)));
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

// A number no double holds (1e400), named where it starts; `end` is the
// offset just past it. The library's own message names neither line nor
// column. The engine words it alike; the GUI links none of the engine.
std::string NumberOverflowReason(std::string_view text, std::size_t end, const std::string& number) {
  // The min keeps the unsigned subtraction from wrapping below zero.
  const std::size_t start = end - std::min(end, number.size());
  const std::size_t line_feed = text.substr(0, start).rfind('\n');
  // Distance from the last line feed, counted from 1: a line feed at offset 1 and a number
  // starting at offset 9 give 9 - 2 + 1 = column 8.
  const std::size_t column = start - (line_feed == std::string_view::npos ? 0 : line_feed + 1) + 1;
  constexpr std::size_t kShown = 32;
  const std::string shown = number.size() > kShown ? number.substr(0, kShown) + "..." : number;
  return "it holds the number " + shown + " at line " + std::to_string(LineAt(text, start)) + ", column " +
         std::to_string(column) + ", which is beyond the range of a double (about 1.8e308)";
}

// The library's document builder, with a number overflow given its position.
class OverflowNamingBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  OverflowNamingBuilder(nlohmann::json& root, std::string_view text) : json_sax_dom_parser(root), text_(text) {}

  // `position` is the offset just past the token the parser stopped at.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    // The parser calls this with different exception types; an overflowing number comes as
    // out_of_range with id 406. The runtime_error thrown here is not a json::parse_error, so it
    // passes the catch in ParseGuardedJson unchanged.
    if constexpr (std::is_same_v<Exception, nlohmann::json::out_of_range>) {
      if (error.id == 406) {
        throw std::runtime_error(NumberOverflowReason(text_, std::min(position, text_.size()), token));
      }
    }
    return json_sax_dom_parser::parse_error(position, token, error);  // throws the error
  }

 private:
  // A view, not a copy: the text must outlive the builder.
  std::string_view text_;
};

// Four hex digits hold at most 0xffff, so callers split larger code points first.
void AppendEscapedCodePoint(std::string& out, unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  out += buf;
}

// Python's ensure_ascii form: everything outside " " .. "~" escaped.
void AppendString(std::string& out, const std::string& text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative numbers.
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
    // The length is tested first, so the loop cannot read past the end of a string cut off inside
    // a sequence.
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

// Appends one value and recurses into containers. `level` is the depth of the line the value
// stands on, and `key` is the nearest enclosing object key, used only in the error for a real that
// is not finite; array items inherit it.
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
      // The closing bracket goes back to the container's own level, below items indented one level
      // deeper.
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

std::string ReadGuardedFile(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK also applies to devices, O_NOCTTY keeps a terminal from becoming the controlling
  // one, and O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw std::runtime_error(std::string("it cannot be opened (") + std::strerror(errno) + ")");
  // Closes the descriptor on every way out, including the throws below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks the open descriptor and not the path, so the file checked is the file read even if the
  // path is replaced in between.
  if (::fstat(fd, &info) != 0)
    throw std::runtime_error(std::string("it cannot be read (") + std::strerror(errno) + ")");
  if (S_ISDIR(info.st_mode)) throw std::runtime_error("it is a folder");
  if (!S_ISREG(info.st_mode)) throw std::runtime_error("it is not a regular file");
  // Whole MiB: a cap of 1 << 20 bytes reads as 1.
  const std::string too_large = "it is larger than " + std::to_string(max_bytes >> 20) + " MiB";
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) throw std::runtime_error(too_large);
  // A regular file: reads may block as usual again.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before it delivered data, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("it cannot be read (") + std::strerror(errno) + ")");
    // Zero bytes mean the end of the file, the loop's only normal exit.
    if (n == 0) return text;
    // A file that grows while it is read is held to the same cap.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) throw std::runtime_error(too_large);
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

nlohmann::json ParseGuardedJson(std::string_view text) {
  // The parser would take a NUL for the end of the text and drop what follows.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw std::runtime_error("it holds a NUL byte at line " + std::to_string(LineAt(text, nul)));
  }
  CheckNesting(text);
  try {
    nlohmann::json root;
    // The builder fills `root` by reference while the parser runs.
    OverflowNamingBuilder builder(root, text);
    // The builder throws at the first error, so the parse returns only when it succeeded.
    nlohmann::json::sax_parse(text, &builder);
    return root;
  } catch (const nlohmann::json::parse_error& e) {
    // The library's text without its "[json.exception.parse_error.101] " tag.
    std::string account = e.what();
    // Without the tag the message is kept whole.
    if (const std::size_t tag_end = account.find("] ");
        account.starts_with("[json.exception.") && tag_end != std::string::npos) {
      account.erase(0, tag_end + 2);
    }
    throw std::runtime_error("it is not valid JSON: " + account);
  }
}

std::string DumpJsonText(const nlohmann::ordered_json& value, int indent) {
  std::string out;
  // Starts at level 0 with an empty key, which is the name an error shows for a bare number at the
  // root.
  Write(out, value, indent, 0, "");
  return out;
}

}  // namespace quarvel

/*
 * Reads a file into memory under a size limit and parses it with the JSON library's event
 * interface. The parser takes its characters through an iterator whose position lives in the parse
 * function, and the builder looks at that same position to tell the line when nesting goes too
 * deep. The other events go straight to the library's document builder, apart from number
 * overflow, which gets a message with line and column. In-memory text and files share this one
 * parse path, so the same limits hold for both.
 */
#include "engine/input/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace inversion {
namespace {

using nlohmann::json;

// Line of a byte offset, counted as the parser counts lines.
std::size_t LineAt(std::string_view text, std::size_t offset) {
  // The offset itself is not counted, so a line feed standing exactly there still belongs to the
  // line it ends.
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// Walks the text through a position shared with the caller, so it can tell how far the parser has read.
class SharedPosition {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Copies share the position as well: advancing one advances them all. The pointer behind it must
  // outlive every copy.
  explicit SharedPosition(const char** at) : at_(at) {}
  reference operator*() const { return **at_; }
  SharedPosition& operator++() {
    ++*at_;
    return *this;
  }
  SharedPosition operator++(int) {
    SharedPosition before = *this;
    ++*at_;
    return before;
  }
  bool operator==(const SharedPosition& other) const { return *at_ == *other.at_; }

 private:
  const char** at_;
};

// The library's document builder, with the nesting counted on the parser's own events for arrays and objects.
// When a container opens, the parser has read the text up to its bracket.
class NestingBoundedBuilder {
 public:
  // Keeps a reference to the caller's read pointer, not its value, so it sees each advance of the
  // parser. The text and that pointer must outlive the builder.
  NestingBoundedBuilder(json& root, std::string_view text, const char* const& read_to, std::string_view what)
      : builder_(root), text_(text), read_to_(read_to), what_(what) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(json::string_t& value) { return builder_.string(value); }
  bool binary(json::binary_t& value) { return builder_.binary(value); }
  bool key(json::string_t& value) { return builder_.key(value); }
  bool start_object(std::size_t size) {
    Open();
    return builder_.start_object(size);
  }
  bool end_object() {
    // Closing lowers the count, so it holds the containers open now, not all those seen: [[],[]]
    // reaches 2.
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) {
    Open();
    return builder_.start_array(size);
  }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  // `position` is the offset just past the token the parser stopped at.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    // The library reports a number too large for a double as out_of_range 406. Other errors keep
    // the library's own text.
    if constexpr (std::is_same_v<Exception, json::out_of_range>) {
      if (error.id == 406) ThrowNumberOverflow(std::min(position, text_.size()), token);
    }
    return builder_.parse_error(position, token, error);  // throws the error
  }

 private:
  void Open() {
    // The check runs before the container reaches the document builder, so level 257 is never
    // built.
    if (++depth_ <= kMaxJsonNesting) return;
    const auto offset = static_cast<std::size_t>(read_to_ - text_.data());
    throw std::runtime_error("The " + std::string(what_) + " is nested too deep (more than " +
                             std::to_string(kMaxJsonNesting) + " levels of arrays and objects) at line " +
                             std::to_string(LineAt(text_, offset)) + ".");
  }

  // A number whose value no double holds (1e400); the library's own message names neither line nor column.
  [[noreturn]] void ThrowNumberOverflow(std::size_t end, const std::string& token) const {
    // The token's length leads back from its end to its start. In "[1,\n 1e400]", where \n is one
    // line feed, the token ends at offset 10 and is 5 long, so it starts at 5.
    const std::size_t start = end - std::min(end, token.size());
    const std::size_t line_feed = text_.substr(0, start).rfind('\n');
    // With the line feed at offset 3 and the start at 5, the column is 5 - 4 + 1 = 2. On the first
    // line there is no line feed and counting starts at offset 0.
    const std::size_t column = start - (line_feed == std::string_view::npos ? 0 : line_feed + 1) + 1;
    constexpr std::size_t kShown = 32;
    const std::string shown = token.size() > kShown ? token.substr(0, kShown) + "..." : token;
    throw std::runtime_error("The " + std::string(what_) + " holds the number " + shown + " at line " +
                             std::to_string(LineAt(text_, start)) + ", column " + std::to_string(column) +
                             ", which is beyond the range of a double (about 1.8e308).");
  }

  nlohmann::detail::json_sax_dom_parser<json> builder_;
  std::string_view text_;
  const char* const& read_to_;
  std::string_view what_;
  int depth_ = 0;
};

[[noreturn]] void ThrowOpenError(const std::filesystem::path& path, std::string_view what, const std::string& why) {
  throw std::runtime_error("Unable to open " + std::string(what) + " file: " + path.string() + " (" + why + ").");
}

}  // namespace

json ParseJsonText(std::string_view text, std::string_view what, JsonComments comments) {
  // Done before parsing, because the parser would take the byte as the end of input and accept the
  // text before it.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw std::runtime_error("The " + std::string(what) + " holds a NUL byte at line " +
                             std::to_string(LineAt(text, nul)) + "; JSON text cannot contain one.");
  }
  // Two separate pointers are needed: the first moves as the parser reads, the second stays fixed
  // as the end mark. Sharing one would make the range look empty at once.
  const char* read_to = text.data();
  const char* end = text.data() + text.size();
  json root;
  NestingBoundedBuilder builder(root, text, read_to, what);
  // Syntax errors leave as exceptions from the builder's parse_error, so a plain false result is
  // not an expected outcome and is reported as a logic error.
  if (!json::sax_parse(SharedPosition(&read_to), SharedPosition(&end), &builder, json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/comments == JsonComments::skipped)) {
    throw std::logic_error("The JSON parser stopped without an error.");
  }
  return root;
}

json ReadJsonFile(const std::filesystem::path& path, std::string_view what) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, O_NOCTTY keeps a terminal from becoming the
  // controlling one, and O_CLOEXEC closes the descriptor in programs started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) ThrowOpenError(path, what, std::strerror(errno));
  // Closes the descriptor on every way out, including the throws below and a parse fault.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks about the open descriptor rather than the path, so the checks concern the very file that
  // is read even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) ThrowOpenError(path, what, std::strerror(errno));
  if (S_ISDIR(info.st_mode)) ThrowOpenError(path, what, "it is a folder");
  if (!S_ISREG(info.st_mode)) ThrowOpenError(path, what, "it is not a regular file");
  const std::string too_large = "it is larger than " + std::to_string(kMaxJsonFileSize >> 20) + " MiB";
  // Refuses by the reported size before anything is read.
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxJsonFileSize) ThrowOpenError(path, what, too_large);
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowOpenError(path, what, std::strerror(errno));
    if (n == 0) break;
    // The limit is tested again on the bytes actually read, since the file may grow after its size
    // was taken.
    if (text.size() + static_cast<std::size_t>(n) > kMaxJsonFileSize) ThrowOpenError(path, what, too_large);
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Appends " file" to the name, so "input" appears in parse messages as "input file".
  return ParseJsonText(text, std::string(what) + " file");
}

}  // namespace inversion

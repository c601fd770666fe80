#include "engine/input/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace inversion {
namespace {

// The line of the first place where arrays and objects nest deeper than kMaxJsonNesting, or 0. Strings and
// comments are skipped as the parser skips them; text the parser rejects anyway only needs to be bounded.
std::size_t FirstTooDeepLine(std::string_view text) {
  std::size_t line = 1;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\')
          ++i;
        else if (text[i] == '\n')
          ++line;
      }
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      for (i += 2; i < text.size() && !(text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/'); ++i) {
        if (text[i] == '\n') ++line;
      }
      ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonNesting) return line;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return 0;
}

[[noreturn]] void ThrowOpenError(const std::filesystem::path& path, std::string_view what, const std::string& why) {
  throw std::runtime_error("Unable to open " + std::string(what) + " file: " + path.string() + " (" + why + ").");
}

}  // namespace

nlohmann::json ParseJsonText(std::string_view text, std::string_view what) {
  if (const std::size_t line = FirstTooDeepLine(text)) {
    throw std::runtime_error("The " + std::string(what) + " file is nested too deep (more than " +
                             std::to_string(kMaxJsonNesting) + " levels of arrays and objects) at line " +
                             std::to_string(line) + ".");
  }
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/true);
}

nlohmann::json ReadJsonFile(const std::filesystem::path& path, std::string_view what) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) ThrowOpenError(path, what, std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) ThrowOpenError(path, what, std::strerror(errno));
  if (S_ISDIR(info.st_mode)) ThrowOpenError(path, what, "it is a folder");
  if (!S_ISREG(info.st_mode)) ThrowOpenError(path, what, "it is not a regular file");
  const std::string too_large = "it is larger than " + std::to_string(kMaxJsonFileSize >> 20) + " MiB";
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxJsonFileSize) ThrowOpenError(path, what, too_large);
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowOpenError(path, what, std::strerror(errno));
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxJsonFileSize) ThrowOpenError(path, what, too_large);
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return ParseJsonText(text, what);
}

}  // namespace inversion

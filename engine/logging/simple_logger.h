// The engine's logger: whole lines, optionally tagged ("[TAG] text"), to standard output and to the log file,
// both flushed per line. One mutex serialises formatting and both writes, so lines from any thread stay whole
// and in the same order in both places. Never writes to standard error.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "engine/logging/string_format.h"

namespace inversion {

enum class LogLevel : std::int32_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4, critical = 5, off = 6 };

class SimpleLogger {
 public:
  SimpleLogger(std::string name, LogLevel threshold);
  SimpleLogger(const SimpleLogger&) = delete;
  SimpleLogger& operator=(const SimpleLogger&) = delete;

  // Opens (truncates or creates) the log file; false, with file output off, when it cannot be opened.
  bool OpenLogFile(const std::string& path);

  // Writes the message unchanged (braces have no meaning). A null or empty tag gives no prefix.
  void Log(LogLevel level, const char* tag, std::string_view message);

  // Writes string_format(format, args...). A formatter error gives the unformatted format text followed by
  // " [format error: <message>]". Lines below the threshold cost one comparison and format nothing.
  template <class A, class... Rest>
  void Log(LogLevel level, const char* tag, std::string_view format, const A& first, const Rest&... rest) {
    if (static_cast<std::int32_t>(level) < static_cast<std::int32_t>(threshold_)) return;
    const std::array<FormatArgument, 1 + sizeof...(Rest)> list{MakeFormatArgument(first), MakeFormatArgument(rest)...};
    LogFormatted(tag, format, list);
  }

 private:
  void LogFormatted(const char* tag, std::string_view format, std::span<const FormatArgument> args);
  void WriteLine(const char* tag, std::string_view text);  // caller holds mutex_

  std::string name_;
  LogLevel threshold_;
  bool file_output_on_ = false;
  std::ofstream log_file_;
  std::mutex mutex_;
};

}  // namespace inversion

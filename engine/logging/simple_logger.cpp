/*
 * Filters, formats and writes log lines. The Log calls drop a message below the threshold before
 * they take the mutex; what remains goes through WriteLine, to the console first and then to the
 * file.
 */
#include "engine/logging/simple_logger.h"

#include <exception>
#include <iostream>
#include <utility>

namespace inversion {

SimpleLogger::SimpleLogger(std::string name, LogLevel threshold) : name_(std::move(name)), threshold_(threshold) {}

bool SimpleLogger::OpenLogFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_file_.open(path, std::ios::out | std::ios::trunc);
  file_output_on_ = log_file_.is_open();
  return file_output_on_;
}

void SimpleLogger::Log(LogLevel level, const char* tag, std::string_view message) {
  if (static_cast<std::int32_t>(level) < static_cast<std::int32_t>(threshold_)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  WriteLine(tag, message);
}

void SimpleLogger::LogFormatted(const char* tag, std::string_view format, std::span<const FormatArgument> args) {
  // Formatting runs under the lock, so a value's operator<< must not log to this same logger: the
  // mutex is not recursive.
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  try {
    // FormatArguments throws when a field has no argument; the partly built text is then lost and
    // the raw format is logged instead.
    text = FormatArguments(format, args);
  } catch (const std::exception& e) {
    text = std::string(format) + " [format error: " + e.what() + "]";
  }
  WriteLine(tag, text);
}

void SimpleLogger::WriteLine(const char* tag, std::string_view text) {
  std::string line;
  if (tag != nullptr && tag[0] != '\0') line.append("[").append(tag).append("] ");
  line.append(text);
  std::cout << line << '\n';
  std::cout.flush();
  if (file_output_on_ && log_file_.is_open()) {
    log_file_ << line << '\n';
    log_file_.flush();
  }
}

}  // namespace inversion

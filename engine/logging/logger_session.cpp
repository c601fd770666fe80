/*
 * Starts and ends the logging of one run. SetupLogger sets active last and Close acts only while
 * it is set, so after a setup that throws on a fresh session, Close does nothing.
 */
#include "engine/logging/logger_session.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>

namespace inversion {

LoggerSession::~LoggerSession() { Close(); }

void LoggerSession::Close() noexcept {
  if (!active) return;
  logger.reset();
  if (!keep_error_file && !error_path.empty()) {
    std::error_code ec;
    // The error_code overloads keep exceptions out of this noexcept method; a missing file sets ec
    // and so skips the removal.
    const auto size = std::filesystem::file_size(error_path, ec);
    if (!ec && size == 0) std::filesystem::remove(error_path, ec);
  }
  active = false;
}

void SetupLogger(LoggerSession& session, const std::filesystem::path& base, bool /*console*/, int threshold) {
  session.log_path = base;
  // += appends the bare text, whereas replace_extension would turn "survey.L1" into "survey.log".
  session.log_path += ".log";
  session.error_path = base;
  session.error_path += ".err";
  session.keep_error_file = false;
  if (session.log_path.has_parent_path()) std::filesystem::create_directories(session.log_path.parent_path());
  session.logger = std::make_shared<SimpleLogger>("OrvexInversion", static_cast<LogLevel>(threshold));
  // Cleared so that a failed open cannot report an older error.
  errno = 0;
  if (!session.logger->OpenLogFile(session.log_path.string())) {
    // Only the log file is lost: the run goes on and its lines reach the console, but the user is told.
    const int error = errno;
    std::cout << "[WARN ] Unable to open log file " << session.log_path.string() << " ("
              << (error != 0 ? std::strerror(error) : "reason unknown") << "); this run's lines go to the console only."
              << std::endl;
  }
  session.active = true;
}

}  // namespace inversion

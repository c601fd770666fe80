#include "engine/logging/logger_session.h"

#include <stdexcept>
#include <system_error>

namespace inversion {

LoggerSession::~LoggerSession() { Close(); }

void LoggerSession::Close() noexcept {
  if (!active) return;
  logger.reset();
  if (!keep_error_file && !error_path.empty()) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(error_path, ec);
    if (!ec && size == 0) std::filesystem::remove(error_path, ec);
  }
  active = false;
}

void SetupLogger(LoggerSession& session, const std::filesystem::path& base, bool /*console*/, int threshold) {
  session.log_path = base;
  session.log_path += ".log";
  session.error_path = base;
  session.error_path += ".err";
  session.keep_error_file = false;
  if (session.log_path.has_parent_path()) std::filesystem::create_directories(session.log_path.parent_path());
  session.logger = std::make_shared<SimpleLogger>("OrvexInversion", static_cast<LogLevel>(threshold));
  if (!session.logger->OpenLogFile(session.log_path.string())) {
    session.logger.reset();
    throw std::runtime_error("Unable to open log file: " + session.log_path.string());
  }
  session.active = true;
}

}  // namespace inversion

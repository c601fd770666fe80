// One run's logger and log files: <base>.log is opened (truncated) by SetupLogger; <base>.err is never
// written and, when it exists and is empty at Close, removed. The names are the whole base with ".log" and
// ".err" appended, so "survey.L1" and "survey.L2" log apart.
#pragma once

#include <filesystem>
#include <memory>

#include "engine/logging/simple_logger.h"

namespace inversion {

struct LoggerSession {
  std::shared_ptr<SimpleLogger> logger;
  std::filesystem::path log_path;
  std::filesystem::path error_path;
  bool keep_error_file = false;
  bool active = false;

  LoggerSession() = default;
  LoggerSession(const LoggerSession&) = delete;
  LoggerSession& operator=(const LoggerSession&) = delete;
  ~LoggerSession();

  // Drops the session's logger reference and removes an empty error file; only while active. Never throws.
  void Close() noexcept;
};

// Names both files from base, creates missing folders, creates the logger "OrvexInversion" with the given
// threshold and opens its log file. The console flag has no effect: every line goes to standard output. Folder
// creation failures propagate as std::filesystem::filesystem_error. A log file that cannot be opened (a folder,
// no permission) stops nothing: one warning line naming the path and the reason goes to standard output, and
// the session is active with a logger that writes to the console only.
void SetupLogger(LoggerSession& session, const std::filesystem::path& base, bool console, int threshold);

}  // namespace inversion

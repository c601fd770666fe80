/*
 * Formats the norms of each iteration for two outputs, a log file that grows by one row per call
 * and a console table that is printed again in full each time. The file is opened anew for every
 * row, and the progress flags passed in by the caller decide between starting the file and
 * extending it. File trouble costs rows of the log but does not stop the run.
 */
#include "engine/inversion/iteration_log.h"

#include <fstream>

namespace inversion {

std::string IterationLogHeader() {
  std::string line;
  for (const char* name : {"Iteration", "Data", "Priori", "Vertical", "Lateral", "RelChange", "TotalAbs", "Time(s)"}) {
    line += string_format("{:<11}", name);
  }
  return line;
}

std::string IterationLogRow(const IterationRecord& r) {
  // The eight widths must stay equal to those of the header, and the fields in the order of its
  // names.
  return string_format("{:<11}{:<11.2f}{:<11.2f}{:<11.2f}{:<11.2f}{:<11.4f}{:<11.2f}{:<11.2f}", r.Iteration, r.Data,
                       r.Priori, r.Vertical, r.Lateral, r.RelChange, r.TotalAbs, r.Time);
}

void WriteIterationLog(const std::filesystem::path& path, IterationLogProgress& progress, SimpleLogger* logger,
                       const IterationRecord& record) {
  if (path.empty()) return;
  // The first write of a run discards what an earlier run left in the file; later ones append.
  std::ofstream file(path, progress.started ? std::ios::app : std::ios::trunc);
  if (!file.is_open()) {
    if (logger != nullptr && !progress.warned) {
      logger->Log(LogLevel::warn, "WARN ", "Unable to write iteration log: {}", path.string());
      progress.warned = true;
    }
    return;
  }
  progress.warned = false;
  // The flag is set only after a successful open. If the first open fails, the next call truncates
  // again and still writes the header, though the rows of the failed calls are lost.
  if (!progress.started) {
    file << IterationLogHeader() << '\n';
    progress.started = true;
  }
  file << IterationLogRow(record) << '\n';
  file.flush();
}

void PrintIterationTable(SimpleLogger* logger, const std::vector<IterationRecord>& history) {
  if (logger == nullptr || history.empty()) return;
  const std::string indent(8, ' ');
  logger->Log(LogLevel::info, nullptr, "");
  logger->Log(LogLevel::info, nullptr, "Norms:");
  logger->Log(LogLevel::info, nullptr, "{}{:<10}{:<10}{:<11}{:<11}{:<11}{:<11}{:<10}{:<10}", indent, "Iteration",
              "Data", "Priori", "Vertical", "Lateral", "RelChange", "TotalAbs", "Time(s)");
  // Each call repeats all records so far, so after record 2 the table has three rows, 0 to 2.
  for (const IterationRecord& r : history) {
    logger->Log(LogLevel::info, nullptr, "{}{:<10}{:<10.2f}{:<11.2f}{:<11.2f}{:<11.2f}{:<11.4f}{:<11.2f}{:<10.2f}",
                indent, r.Iteration, r.Data, r.Priori, r.Vertical, r.Lateral, r.RelChange, r.TotalAbs, r.Time);
  }
}

}  // namespace inversion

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
  return string_format("{:<11}{:<11.2f}{:<11.2f}{:<11.2f}{:<11.2f}{:<11.4f}{:<11.2f}{:<11.2f}", r.Iteration, r.Data,
                       r.Priori, r.Vertical, r.Lateral, r.RelChange, r.TotalAbs, r.Time);
}

void WriteIterationLog(InversionJob& job, const IterationRecord& record) {
  if (job.iteration_log_path.empty()) return;
  std::ofstream file(job.iteration_log_path, job.iteration_log_started ? std::ios::app : std::ios::trunc);
  if (!file.is_open()) {
    if (job.logger != nullptr && !job.iteration_log_warned) {
      job.logger->Log(LogLevel::warn, "WARN ", "Unable to write iteration log: {}", job.iteration_log_path.string());
      job.iteration_log_warned = true;
    }
    return;
  }
  job.iteration_log_warned = false;
  if (!job.iteration_log_started) {
    file << IterationLogHeader() << '\n';
    job.iteration_log_started = true;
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
  for (const IterationRecord& r : history) {
    logger->Log(LogLevel::info, nullptr, "{}{:<10}{:<10.2f}{:<11.2f}{:<11.2f}{:<11.2f}{:<11.4f}{:<11.2f}{:<10.2f}",
                indent, r.Iteration, r.Data, r.Priori, r.Vertical, r.Lateral, r.RelChange, r.TotalAbs, r.Time);
  }
}

}  // namespace inversion

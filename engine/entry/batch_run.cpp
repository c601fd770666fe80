/*
 * Runs one inversion job from a settings file and an input file to a result file, and turns an
 * exception into exit status 1. RunBatchJob names the run's files and checks them before it sets
 * up the logger, then hands over to RunLoggedJob. There the settings document takes the job's
 * inline overrides before it is parsed, so the engine settings and the full result are both built
 * from the merged document. The input records are then moved into the InversionJob, which holds
 * them through the inversion loop and until the result is written.
 */
#include "engine/entry/batch_run.h"

#include <chrono>
#include <ctime>
#include <iostream>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/entry/engine_version.h"
#include "engine/entry/result_documents.h"
#include "engine/entry/run_files.h"
#include "engine/input/input_model.h"
#include "engine/input/json_document_writer.h"
#include "engine/input/json_file.h"
#include "engine/input/parameter_types.h"
#include "engine/input/settings_reader.h"
#include "engine/inversion/inversion_job.h"
#include "engine/inversion/inversion_loop.h"
#include "engine/inversion/job_checks.h"
#include "engine/logging/logger_session.h"

namespace inversion {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kNoTag = "";

// Copies each key of the job's inline "Orvex_Settings" object over the settings document, where that has the key.
void ApplyInlineOverrides(const json& job, json& settings, SimpleLogger& log) {
  // A job that is not an object, or has no such section, leaves the settings as they are without a
  // log line; only a section of the wrong type is warned about.
  if (!job.is_object()) return;
  const auto inline_settings = job.find("Orvex_Settings");
  if (inline_settings == job.end()) return;
  if (!inline_settings->is_object()) {
    log.Log(LogLevel::warn, "WARN ", "Orvex_Settings section ignored because it is not a JSON object.");
    return;
  }
  int applied = 0;
  for (const auto& [key, value] : inline_settings->items()) {
    // Only top-level keys are matched, and the whole value is replaced, so a nested object is not
    // merged. The value's type is not looked at here. An unknown key is never added: with two
    // inline keys of which one matches, applied ends at 1 and the other key gets a warning.
    if (settings.is_object() && settings.contains(key)) {
      settings[key] = value;
      ++applied;
      log.Log(LogLevel::debug, "DEBUG", "Orvex_Settings override applied for '{}'.", key);
    } else {
      log.Log(LogLevel::warn, "WARN ", "Orvex_Settings override '{}' ignored (no matching field in settings file).",
              key);
    }
  }
  if (applied > 0) {
    log.Log(LogLevel::info, kNoTag, "Applied {} inline Orvex_Settings override{} from input file.", applied,
            std::string(applied == 1 ? "" : "s"));
  }
}

// The text takes 19 characters and a terminator, so 32 bytes are enough. localtime_r fills the
// caller's own struct instead of the static one that localtime shares between threads.
std::string LocalDateTime() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// The order of the tests matters: either numerical flag wins over the Laplace solver, so a Laplace
// run with numerical derivatives is reported as finite difference. The text only goes to the log
// header and selects nothing.
std::string DerivativesText(const EngineSettings& s) {
  if (s.Numerical_Derivatives || s.NBC_Numerical_Derivative) {
    return "Single-sided finite difference (+0.02% perturbation)";
  }
  if (s.Use_Laplace_Forward) {
    return "Resistivity: analytic Laplace adjoint; thickness/TxHeight: single-sided finite difference (+0.02% "
           "perturbation); finite-difference fallback if analytic Laplace solve fails";
  }
  return "Native Fast Hankel sensitivities";
}

// Data points are counted as entries of dBdt_Inp: two positions with two data sets of 20 values
// each give 4 data sets and 80 points. It has to run while the input still holds its records,
// before they are moved into the job.
void LogHeader(SimpleLogger& log, const EngineOptions& options, const EngineSettings& settings,
               const InputModel& input) {
  size_t datasets = 0;
  size_t data_points = 0;
  for (const ModelPositionRecord& position : input.Model_position) {
    datasets += position.DataSet.size();
    for (const DatasetRecord& dataset : position.DataSet) data_points += dataset.dBdt_Inp.size();
  }
  log.Log(LogLevel::info, kNoTag, "Orvex TEM inversion program by Halvorn  - Version: {}", std::string(kOrvexVersion));
  log.Log(LogLevel::info, kNoTag, "Run date, time             : {}", LocalDateTime());
  log.Log(LogLevel::info, kNoTag, "Orvex settings file        : {}", fs::absolute(options.settings_path).string());
  log.Log(LogLevel::info, kNoTag, "Input file                 : {}", fs::absolute(options.input_path).string());
  log.Log(LogLevel::info, kNoTag, "Model inv. parameter(s)    : {}",
          JoinParameterTypeNames(ActiveParameterTypes(input)));
  log.Log(LogLevel::info, kNoTag, "Number of models           : {}", input.Model_position.size());
  log.Log(LogLevel::info, kNoTag, "Number of layers/model     : {}", input.N_Layer);
  log.Log(LogLevel::info, kNoTag, "Number of data sets        : {}", datasets);
  log.Log(LogLevel::info, kNoTag, "Total number of data points: {}", data_points);
  log.Log(LogLevel::info, kNoTag, "Number of Threads          : {}", settings.N_Threads);
  log.Log(LogLevel::info, kNoTag, "Data space                 : {}", std::string(settings.LogData ? "log" : "linear"));
  log.Log(LogLevel::info, kNoTag, "Forward solver             : {}",
          std::string(settings.Use_Laplace_Forward ? "Laplace (Laplace-domain solver)"
                                                   : "Fast Hankel Transform (standard)"));
  log.Log(LogLevel::info, kNoTag, "Derivatives, type          : {}", DerivativesText(settings));
  log.Log(LogLevel::info, kNoTag, "");
}

// Errors leave this function as exceptions, which RunBatchJob logs and turns into the exit status.
void RunLoggedJob(const EngineOptions& options, const BatchRunFiles& files, SimpleLogger& log) {
  for (const fs::path& stale : RemoveStaleTemporaryFiles(files, options)) {
    log.Log(LogLevel::debug, "DEBUG", "Removed the temporary file {} of a run that ended before writing it out.",
            stale.string());
  }
  json settings_document = ReadJsonFile(options.settings_path, "settings");
  // The job document goes once it is read into records: on a survey it is as large as they are.
  InputModel input;
  // Declared outside the block because both outlive the job document, which is freed at the
  // closing brace.
  EngineSettings settings;
  {
    const json job_document = ReadJsonFile(options.input_path, "input");
    // Must come before ReadSettingsFile, or the inline values would be missing from the parsed
    // settings.
    ApplyInlineOverrides(job_document, settings_document, log);
    settings = ReadSettingsFile(settings_document, options.settings_path);
    input = ReadInputModel(job_document);
  }
  // Needs the IP_model of the input as well as the settings, so it waits until both are read. The
  // header is logged after this call and before the job checks, so a job that the checks reject
  // still has its header in the log.
  ApplyIpModelRules(settings, input.IP_model, settings_document, &log);
  CreateEmptyIterationLog(files.iteration_log);
  LogHeader(log, options, settings, input);

  // The clock starts after the files are read, so the total run time covers the checks, the
  // inversion and the writing of the result, but not the reading. A steady clock is not disturbed
  // by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  CheckJobInput(settings, input);
  // The records are moved, not copied; from here on they must be reached through job.input, as the
  // result builders do.
  InversionJob job(settings, std::move(input), &log, files.iteration_log);
  RunInversionLoop(job);

  const json result = options.minimal ? BuildMinimalResultJson(job.input)
                                      : BuildResultJson(job.input, job.results.models, settings, settings_document,
                                                        job.results.final_record);
  WriteFileReplacing(files.result, WriteJsonDocument(result, options.minimal ? -1 : 2));
  // Logged after the write returns, so the line is missing from the log when the write throws.
  log.Log(LogLevel::info, kNoTag, "Writing output to file: {}", files.result.string());

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  log.Log(LogLevel::info, kNoTag, "");
  log.Log(LogLevel::info, kNoTag, "Total run time          : {:.1f} s", seconds);
}

}  // namespace

// An empty list gives "None"; otherwise the names keep the order of the codes, with a comma and a
// space before each one but the first.
std::string JoinParameterTypeNames(const std::vector<std::int32_t>& codes) {
  if (codes.empty()) return "None";
  std::string text;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) text += ", ";
    text += ParameterTypeName(codes[i]);
  }
  return text;
}

int RunBatchJob(const EngineOptions& options) {
  // Declared outside the try block so that the handler can still log through it and close it. The
  // logger is unset while the file checks run, hence the null test in the handler: a failed check
  // is reported on standard error alone.
  LoggerSession session;
  try {
    const BatchRunFiles files = NameBatchRunFiles(options);
    CheckRunFilesDoNotClash(files, options);
    CheckRunFilesCanBeWritten(files);
    SetupLogger(session, files.base, !options.no_console, options.log_level);
    RunLoggedJob(options, files, *session.logger);
  } catch (const std::exception& e) {
    // A result of an earlier run stays as it was: this run wrote none (the result is renamed into place whole).
    if (session.logger)
      session.logger->Log(LogLevel::error, "ERROR", "CLI execution failed: {}", std::string(e.what()));
    // Standard error gets the line whatever the log level, so a failure is never silent.
    std::cerr << "ERROR: CLI execution failed: " << e.what() << "\n";
    session.Close();
    return 1;
  }
  session.Close();
  return 0;
}

}  // namespace inversion

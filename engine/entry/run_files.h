#pragma once
// The files of one batch run: their names, the check that no output of the run is one of its inputs (or another
// output), and the write of the result file through a temporary file in the same folder.

#include <filesystem>
#include <string_view>

#include "engine/input/engine_options.h"

namespace inversion {

struct BatchRunFiles {
  std::filesystem::path base;           // output path, else input path, without its last extension
  std::filesystem::path log;            // base with the extension set to ".log", as the logger set-up names it
  std::filesystem::path iteration_log;  // <base>_ite.log in the base's folder
  std::filesystem::path result;         // output path, else <input folder>/<input stem>_output.json
};

BatchRunFiles NameBatchRunFiles(const EngineOptions& options);

// Throws std::runtime_error naming both files when the log, the iteration log or the result is the same file
// as the input or the settings file, or as one another (compared through links for existing files). Touches
// nothing, so it runs before the log file is truncated.
void CheckRunFilesDoNotClash(const BatchRunFiles& files, const EngineOptions& options);

// Writes text to a new temporary file beside target and renames it over target once every byte is on disk, so
// a failed write (full disk, unwritable folder) leaves an older target untouched. Throws std::runtime_error
// "Unable to open output file: <target>" or "Unable to write output file: <target> (<reason>)."; the temporary
// file is removed on failure.
void WriteFileReplacing(const std::filesystem::path& target, std::string_view text);

}  // namespace inversion

#pragma once
// The files of one batch run: their names, the check that no output of the run is one of its inputs (or another
// output), the iteration log's creation, and the write of the result file through a temporary file in the same
// folder, with the removal of such files that killed runs left behind.

#include <filesystem>
#include <string_view>
#include <vector>

#include "engine/input/engine_options.h"

namespace inversion {

struct BatchRunFiles {
  std::filesystem::path base;           // output path, else input path, without its last extension
  std::filesystem::path log;            // base + ".log", as the logger set-up names it
  std::filesystem::path iteration_log;  // <base>_ite.log in the base's folder
  std::filesystem::path result;         // output path, else <input folder>/<input stem>_output.json
};

BatchRunFiles NameBatchRunFiles(const EngineOptions& options);

// Throws std::runtime_error naming both files when the log, the iteration log or the result is the same file
// as the input or the settings file, or as one another (compared through links for existing files). Touches
// nothing, so it runs before the log file is truncated.
void CheckRunFilesDoNotClash(const BatchRunFiles& files, const EngineOptions& options);

// Throws std::runtime_error, before anything is written, when an output of the run could not be a regular file
// of its own: an existing log, iteration log or result that is a device, FIFO, socket or (except the log, which
// the run then goes without) a folder, also through a symbolic link; a symbolic link to nothing; or a new file in
// a folder that holds device files (such as /dev, where a job read from /dev/stdin would put its logs).
void CheckRunFilesCanBeWritten(const BatchRunFiles& files);

// Creates the iteration log, or empties it, together with its folder. Throws std::runtime_error
// "Unable to open iteration log file: <path> (<reason>)." when the file cannot be opened.
void CreateEmptyIterationLog(const std::filesystem::path& path);

// Removes what WriteFileReplacing left of the result file in runs that were killed while writing it: files named
// exactly as its temporary files (<result name>.<pid>-<attempt>.tmp beside the file it replaces) whose process no
// longer runs. A live writer's file stays, as do links of such a name (and what they point to), anything but
// regular files, and the run's input and settings files. Returns the paths removed; failures remove nothing.
std::vector<std::filesystem::path> RemoveStaleTemporaryFiles(const BatchRunFiles& files, const EngineOptions& options);

// Writes text to a new temporary file beside target and renames it over target once every byte is on disk, so
// a failed write (full disk, unwritable folder) leaves an older target untouched. A symbolic link is written
// through: the file it resolves to is replaced and the link stays. Throws std::runtime_error
// "Unable to open output file: <target> (<reason>)." or "Unable to write output file: <target> (<reason>).";
// the temporary file is removed on failure.
void WriteFileReplacing(const std::filesystem::path& target, std::string_view text);

}  // namespace inversion

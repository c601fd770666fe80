// The iteration log file <base>_ite.log and the console table of norms.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/input/iteration_record.h"
#include "engine/inversion/inversion_job.h"
#include "engine/logging/simple_logger.h"

namespace inversion {

// Header of the iteration log: eight left-aligned 11-character columns.
std::string IterationLogHeader();

// One row of the iteration log for a record.
std::string IterationLogRow(const IterationRecord& record);

// Appends the record's row to the iteration log at `path`, truncating the file and writing the header first
// when the run has not started it yet. Never raises for file problems: a failed open warns once until
// a later write succeeds. An empty path writes nothing.
void WriteIterationLog(const std::filesystem::path& path, IterationLogProgress& progress, SimpleLogger* logger,
                       const IterationRecord& record);

// Writes the whole history as INFO lines (nothing without a logger or with an empty history).
void PrintIterationTable(SimpleLogger* logger, const std::vector<IterationRecord>& history);

}  // namespace inversion

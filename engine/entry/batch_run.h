#pragma once
// The engine's batch run: one job file and one settings file in, one result file, a log and an iteration log out.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/input/engine_options.h"

namespace inversion {

// Runs the job the options name and writes its result. Returns 0, or 1 after a failure, which it reports itself
// ("CLI execution failed: ..." in the log, or on standard error when there is no log yet).
int RunBatchJob(const EngineOptions& options);

// "Res, Thk" for {0, 1}; "None" for no types.
std::string JoinParameterTypeNames(const std::vector<std::int32_t>& codes);

}  // namespace inversion

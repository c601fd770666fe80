#pragma once
// The engine's command-line front end: reads the arguments into EngineOptions, answers --version, reports
// malformed command lines, and hands the options to the batch run or the IPC server.

#include <optional>
#include <ostream>

#include "engine/input/engine_options.h"

namespace inversion {

// Orvex_settings.json in the folder of the running program (the launcher's own folder, as it resolved it).
std::filesystem::path DefaultSettingsPath();

// What the command line asks for: the options to run with, or, when the entry must return at once (version
// banner, command-line error), the exit code, the banner or the error having been written to `out` or `err`.
struct CommandLine {
  EngineOptions options;
  std::optional<int> exit_code;
};

// Reads argv[1..argc-1]. May throw for an --ipc-timeout value that holds no number.
CommandLine ReadCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The whole entry on the given streams: never throws; returns the process exit code.
int RunEngineCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The entry on standard output and standard error.
int EngineMain(int argc, char** argv);

}  // namespace inversion

#pragma once
// The engine's parsed command line, filled by the entry and read by the batch run and the IPC server.

#include <filesystem>

namespace inversion {

struct EngineOptions {
  std::filesystem::path input_path;     // job file (first positional)
  std::filesystem::path settings_path;  // second positional; by default Orvex_settings.json beside the program
  std::filesystem::path output_path;    // result file; empty: the batch run derives it from the input
  bool minimal = false;                 // minimal result layout, written compact
  bool no_console = false;              // accepted; the logger writes to the console regardless
  bool ipc = false;                     // serve one client over TCP instead of a batch run
  double ipc_timeout_s = 10.0;          // accepted and kept; nothing reads it
  bool ipc_dump = false;
  std::filesystem::path ipc_dump_dir;
  int log_level = 2;  // LogLevel code: info
};

}  // namespace inversion

/*
 * Turns an argument vector into engine options, runs the IPC server or the batch job with them,
 * and returns the process exit code. RunEngineCommandLine is the frame: it has ReadCommandLine
 * parse, returns at once when that set an exit code, refuses a batch run without an input path,
 * and only then dispatches. Text goes to the two streams passed in, and EngineMain alone ties them
 * to standard output and standard error. An exception from parsing or from the run ends in the
 * frame's catch blocks and becomes exit code 1.
 */
#include "engine/entry/engine_entry.h"

#include <array>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/entry/batch_run.h"
#include "engine/entry/engine_version.h"
#include "engine/ipc/ipc_run.h"

namespace inversion {

namespace {

constexpr std::string_view kBanner = "Orvex TEM inversion program by Halvorn - Version: ";

// The index of a name is the number stored in log_level, so "trace" gives 0, "warn" 3 and "off" 6.
// Reordering the entries changes what each name selects.
constexpr std::array<std::string_view, 7> kLogLevelNames = {"trace", "debug",    "info", "warn",
                                                            "error", "critical", "off"};

// substr stops at the end of a shorter text, which then simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The leading decimal number of an --ipc-timeout= value; trailing characters are ignored.
double ParseTimeoutSeconds(const std::string& value) {
  // Both exceptions are thrown again with the same type but a message that names the option and
  // its value, because the frame prints only what(). "5s" gives 5, while "abc" throws.
  try {
    return std::stod(value);
  } catch (const std::out_of_range&) {
    throw std::out_of_range("The --ipc-timeout value '" + value + "' is out of range.");
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("The --ipc-timeout value '" + value + "' does not start with a number.");
  }
}

void WriteUsage(std::ostream& err, const char* program) {
  err << "Usage: " << program
      << " <input.json> [settings.json] [output.json] [-o OUTPUT.json] [--log-level=LEVEL] [--minimal]"
         " [--no-console] [--ipc]"
      << " [--ipc-timeout=SEC]\n";
}

int Dispatch(const EngineOptions& options) { return options.ipc ? RunIpcServer(options) : RunBatchJob(options); }

}  // namespace

std::filesystem::path DefaultSettingsPath() {
  // The launcher loads the engine from the folder it resolves through /proc/self/exe; argv[0] may be a bare
  // name found through PATH, which made absolute would name the working folder.
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the folder is empty and the bare file name is looked up in the
  // working folder.
  return (ec ? std::filesystem::path() : program.parent_path()) / "Orvex_settings.json";
}

CommandLine ReadCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CommandLine line;
  EngineOptions& o = line.options;
  o.settings_path = DefaultSettingsPath();
  const auto fail = [&line](int code) {
    line.exit_code = code;
    return line;
  };

  std::vector<std::string> positionals;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Arguments are handled strictly in order: "-v --bogus" prints the banner and exits with 0,
    // while "--bogus -v" fails on the first.
    if (arg == "-v" || arg == "--version") {
      out << kBanner << kOrvexVersion << " (" << ORVEX_ISA_NAME << ")\n";
      return fail(0);
    }
    // An empty argument and a lone "-" both fail this test and end up as unknown options.
    if (!arg.empty() && arg[0] != '-') {
      positionals.push_back(arg);
    } else if (arg == "-o" || arg == "--output" || arg == "--ouput") {
      if (i + 1 >= argc) {
        err << "Missing value for option: " << arg << "\n";
        return fail(1);
      }
      // The next argument is taken whatever it looks like, so "-o --ipc" names an output file
      // "--ipc" and does not turn IPC on.
      o.output_path = argv[++i];
    } else if (StartsWith(arg, "--output=")) {
      o.output_path = arg.substr(9);
    } else if (StartsWith(arg, "--ouput=")) {
      o.output_path = arg.substr(8);
    } else if (arg == "--ipc" || arg == "--IPC" || arg == "-ipc" || arg == "-IPC") {
      o.ipc = true;
    } else if (arg == "--minimal") {
      o.minimal = true;
    } else if (arg == "--no-console") {
      o.no_console = true;
    } else if (arg == "--ipc-dump") {
      o.ipc_dump = true;
    } else if (StartsWith(arg, "--ipc-dump=")) {
      o.ipc_dump = true;
      o.ipc_dump_dir = arg.substr(11);
    } else if (StartsWith(arg, "--log-level=")) {
      const std::string_view name = std::string_view(arg).substr(12);
      int level = -1;
      for (size_t code = 0; code < kLogLevelNames.size(); ++code) {
        if (kLogLevelNames[code] == name) level = static_cast<int>(code);
      }
      if (level < 0) {
        err << "Unknown log level: " << arg << "\n";
        return fail(1);
      }
      o.log_level = level;
    } else if (StartsWith(arg, "--ipc-timeout=")) {
      o.ipc_timeout_s = ParseTimeoutSeconds(arg.substr(14));
    } else {
      err << "Unknown option: " << arg << "\n";
      return fail(1);
    }
  }

  if (positionals.size() > 3) {
    err << "Too many positional arguments.\n";
    return fail(1);
  }
  // Positionals are applied after the loop, so a third one overrides -o wherever that stood, and a
  // second one replaces the default settings path.
  if (positionals.size() > 0) o.input_path = positionals[0];
  if (positionals.size() > 1) o.settings_path = positionals[1];
  if (positionals.size() > 2) o.output_path = positionals[2];
  return line;
}

int RunEngineCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  try {
    const CommandLine line = ReadCommandLine(argc, argv, out, err);
    if (line.exit_code) return *line.exit_code;
    if (!line.options.ipc && line.options.input_path.empty()) {
      WriteUsage(err, argc > 0 && argv[0] ? argv[0] : "");
      return 1;
    }
    return Dispatch(line.options);
  } catch (const std::exception& e) {
    err << "ERROR: Orvex engine failed: " << e.what() << "\n";
  } catch (...) {
    err << "ERROR: Orvex engine failed with an unknown error.\n";
  }
  return 1;
}

int EngineMain(int argc, char** argv) { return RunEngineCommandLine(argc, argv, std::cout, std::cerr); }

}  // namespace inversion

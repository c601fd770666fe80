/*
 * Drives the engine's command line inside the test process, with string streams in place of the
 * console. Most cases call the parser alone through Read and look at the options, the exit code
 * and both texts; the last test goes through RunEntry, which performs a whole run and returns its
 * code. Both helpers build the argument array with Argv, whose pointers borrow the caller's
 * strings. A parser exit code left unset marks accepted arguments, while a set one is 0 for the
 * banner and 1 for an error.
 */
#include "engine/entry/engine_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace inversion {
namespace {

// Becomes argv[0]. The usage text repeats it in full, so the expected text in EntryDispatch is
// built from this constant.
const char* const kProgram = "/opt/quarvel/OrvexCode/OrvexInversion";
const std::string kBanner = "Orvex TEM inversion program by Halvorn - Version: 3.0.2 (SSE2)\n";  // tests link sse2

struct Outcome {
  CommandLine line;
  std::string out, err;
};

// The pointers refer to the strings in args, which must outlive the result unchanged. No null
// pointer follows the last argument, so the callee has to go by the count: {"-o", "x"} gives 3
// with the program.
std::vector<const char*> Argv(const std::vector<std::string>& args, const char* program) {
  std::vector<const char*> argv{program};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return argv;
}

Outcome Read(const std::vector<std::string>& args, const char* program = kProgram) {
  const std::vector<const char*> argv = Argv(args, program);
  std::ostringstream out, err;
  // The streams are filled during this call, so the two texts start empty and are fetched
  // afterwards.
  Outcome o{ReadCommandLine(static_cast<int>(argv.size()), argv.data(), out, err), "", ""};
  o.out = out.str();
  o.err = err.str();
  return o;
}

struct EntryRun {
  int code;
  std::string out, err;
};

EntryRun RunEntry(const std::vector<std::string>& args) {
  const std::vector<const char*> argv = Argv(args, kProgram);
  std::ostringstream out, err;
  const int code = RunEngineCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  return {code, out.str(), err.str()};
}

TEST(EngineOptions, Defaults) {
  const EngineOptions o;
  // Level 2 is "info" in the name order that LogLevelNames checks.
  EXPECT_EQ(o.log_level, 2);
  EXPECT_EQ(o.ipc_timeout_s, 10.0);
  EXPECT_FALSE(o.minimal || o.no_console || o.ipc || o.ipc_dump);
  EXPECT_TRUE(o.input_path.empty() && o.output_path.empty() && o.ipc_dump_dir.empty());
}

TEST(DefaultSettings, BesideTheRunningProgramWhateverItWasCalled) {
  // The program found through PATH, by a relative name or by none: never the working folder.
  const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // An absolute path, a bare name, a relative path and an empty name must all give the folder of
  // the executable that /proc/self/exe links to.
  for (const char* program : {"/opt/quarvel/OrvexCode/OrvexInversion", "OrvexInversion", "bin/OrvexInversion", ""}) {
    EXPECT_EQ(Read({}, program).line.options.settings_path, own / "Orvex_settings.json") << program;
  }
  EXPECT_EQ(DefaultSettingsPath(), own / "Orvex_settings.json");
}

TEST(CommandLineErrors, FirstProblemIsReportedWithExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Spelling is case sensitive: --Ipc fails although --ipc and --IPC are accepted. --log-level and
  // --ipc-timeout take a value only after "=", so their bare forms are unknown, whereas the output
  // options may use the next argument and report it missing. An empty argument counts as an
  // option, not a positional. The value x of -o is no positional either, so d is the fourth.
  const Case cases[] = {
      {{"--Ipc"}, "Unknown option: --Ipc\n"},
      {{"-version"}, "Unknown option: -version\n"},
      {{"--Version"}, "Unknown option: --Version\n"},
      {{"job.json", ""}, "Unknown option: \n"},
      {{"-x", "--version"}, "Unknown option: -x\n"},
      {{"--ipc-timeout"}, "Unknown option: --ipc-timeout\n"},
      {{"--log-level", "info"}, "Unknown option: --log-level\n"},
      {{"job.json", "-o"}, "Missing value for option: -o\n"},
      {{"--output"}, "Missing value for option: --output\n"},
      {{"--ouput"}, "Missing value for option: --ouput\n"},
      {{"--log-level=INFO"}, "Unknown log level: --log-level=INFO\n"},
      {{"--log-level="}, "Unknown log level: --log-level=\n"},
      {{"--log-level=bogus", "-y"}, "Unknown log level: --log-level=bogus\n"},
      {{"a", "b", "c", "d"}, "Too many positional arguments.\n"},
      {{"a", "b", "c", "-o", "x", "d"}, "Too many positional arguments.\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = Read(c.args);
    // ASSERT leaves the test here, because the next line dereferences the optional.
    ASSERT_TRUE(o.line.exit_code) << c.err;
    EXPECT_EQ(*o.line.exit_code, 1) << c.err;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
}

TEST(CommandLineVersion, BannerFirstWinsOverLaterArguments) {
  // Parsing ends at the version option: --bogus is not reported, nor are a, b and c, which would
  // bring the positionals to four. The first list names its type because the element type of the
  // range is deduced from it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"-v", "--bogus"}, {"job.json", "--version", "a", "b", "c"}}) {
    const Outcome o = Read(args);
    ASSERT_TRUE(o.line.exit_code);
    EXPECT_EQ(*o.line.exit_code, 0);
    EXPECT_EQ(o.out, kBanner);
    EXPECT_EQ(o.err, "");
  }
}

TEST(CommandLineOptions, ValuesAliasesAndOverwrites) {
  // The argument after -o is taken as its value even when it looks like an option, so minimal
  // stays off.
  Outcome o = Read({"-o", "--minimal"});
  EXPECT_EQ(o.line.options.output_path, "--minimal");
  EXPECT_FALSE(o.line.options.minimal);

  // The last output option wins, even with an empty value, and --ouput is an alias in both the "="
  // and the next-argument form.
  EXPECT_EQ(Read({"-o", "x.json", "--output="}).line.options.output_path, "");
  EXPECT_EQ(Read({"--ouput=a.json"}).line.options.output_path, "a.json");
  EXPECT_EQ(Read({"--ouput", "b.json", "--output", "c.json"}).line.options.output_path, "c.json");

  // A third positional replaces -o wherever it stood.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"a.json", "s.json", "b.json", "-o", "c.json"},
                                               {"-o", "c.json", "a.json", "s.json", "b.json"}}) {
    o = Read(args);
    EXPECT_FALSE(o.line.exit_code);
    EXPECT_EQ(o.line.options.input_path, "a.json");
    EXPECT_EQ(o.line.options.settings_path, "s.json");
    EXPECT_EQ(o.line.options.output_path, "b.json");
  }

  for (const char* ipc : {"--ipc", "--IPC", "-ipc", "-IPC"}) EXPECT_TRUE(Read({ipc}).line.options.ipc) << ipc;

  // An empty folder after "=" still turns dumping on.
  o = Read({"--ipc-dump=", "--no-console", "--minimal"});
  EXPECT_TRUE(o.line.options.ipc_dump);
  EXPECT_TRUE(o.line.options.ipc_dump_dir.empty());
  EXPECT_TRUE(o.line.options.no_console);
  EXPECT_TRUE(o.line.options.minimal);
  EXPECT_EQ(Read({"--ipc-dump=/tmp/d"}).line.options.ipc_dump_dir, "/tmp/d");
  EXPECT_TRUE(Read({"--ipc-dump"}).line.options.ipc_dump);

  // Text after the number is ignored, so 5s reads as 5, and exponents are understood: 2.5e1 is 25.
  EXPECT_EQ(Read({"--ipc-timeout=5s"}).line.options.ipc_timeout_s, 5.0);
  EXPECT_EQ(Read({"--ipc-timeout=2.5e1"}).line.options.ipc_timeout_s, 25.0);
}

TEST(CommandLineOptions, LogLevelNames) {
  const char* names[] = {"trace", "debug", "info", "warn", "error", "critical", "off"};
  for (int code = 0; code < 7; ++code) {
    // Both arguments hold the same text, so a repeated level is accepted as well. The index of the
    // name is the expected code.
    const Outcome o = Read({std::string("--log-level=") + names[code], "--log-level=" + std::string(names[code])});
    EXPECT_FALSE(o.line.exit_code) << names[code];
    EXPECT_EQ(o.line.options.log_level, code) << names[code];
  }
  EXPECT_EQ(Read({"--log-level=off", "--log-level=debug"}).line.options.log_level, 1);
}

TEST(EntryDispatch, UsageWithoutInputAndExceptionsAsOneLine) {
  EntryRun r = RunEntry({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, std::string("Usage: ") + kProgram +
                       " <input.json> [settings.json] [output.json] [-o OUTPUT.json] [--log-level=LEVEL] [--minimal]"
                       " [--no-console] [--ipc] [--ipc-timeout=SEC]\n");
  EXPECT_EQ(r.out, "");

  r = RunEntry({"--minimal", "-o", "out.json"});  // options but no input: usage as well
  EXPECT_EQ(r.code, 1);
  // A search from position 0 backwards can match only at 0, which makes this a test for the
  // beginning of the text.
  EXPECT_EQ(r.err.rfind("Usage: ", 0), 0u);

  // IPC wins over a job path: the job file is not read, the server starts and fails on its missing settings file
  // (before it opens its log beside that file, in a scratch folder here), reported as one line.
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("entry-ipc-" + std::to_string(::getpid()));
  // The process id keeps parallel runs apart. The folder must exist, so that the settings file is
  // the only thing missing and a log could have been created beside it.
  std::filesystem::create_directories(scratch);
  r = RunEntry({"/no/such/job.json", (scratch / "none.json").string(), "--ipc"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ERROR: Orvex engine failed: Unable to open settings file: " + (scratch / "none.json").string() +
                       " (No such file or directory).\n");
  EXPECT_FALSE(std::filesystem::exists(scratch / "Orvex_IPC.log"));
  std::filesystem::remove_all(scratch);

  // No number, no text, and a value beyond the range of a double, which ends near 1.8e308.
  for (const char* bad : {"--ipc-timeout=abc", "--ipc-timeout=", "--ipc-timeout=1e999"}) {
    r = RunEntry({"job.json", bad});
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << bad;
    // The first newline must be the last character. For an empty text both sides would be npos and
    // agree, but the check above has already ruled that out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
}

}  // namespace
}  // namespace inversion

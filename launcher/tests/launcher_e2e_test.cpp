// Runs the real launcher of the build's program folder, from scratch folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/engine_choice.h"
#include "launcher/tests/run_program.h"

namespace {

namespace fs = std::filesystem;
using quarvel_test::EnvChange;
using quarvel_test::Launcher;
using quarvel_test::ProgramRun;
using quarvel_test::RunLauncher;
using quarvel_test::RunProgram;
using quarvel_test::ScratchFolder;

// The trailing space is part of the text: the build name in brackets follows directly.
const std::string kBanner = "Orvex TEM inversion program by Halvorn - Version: 3.0.2 ";
// Follows the program name in the usage message, hence the leading space.
const std::string kUsageTail =
    " <input.json> [settings.json] [output.json] [-o OUTPUT.json] [--log-level=LEVEL] [--minimal] [--no-console] "
    "[--ipc] [--ipc-timeout=SEC]\n";
const fs::path kEngineDir = fs::path(QUARVEL_PROGRAM_DIR) / "OrvexCode";

// Uses the launcher's own processor test, so the expected banner follows the host. These tests
// therefore check that the launcher acts on the result, not that the result is right.
bool HostIsX86_64_V3() { return launcher::PassesX86_64_V3(launcher::HostCpuProbe()); }
std::string HostBanner() { return kBanner + (HostIsX86_64_V3() ? "(AVX2)\n" : "(SSE2)\n"); }

// A copy of the engine folder holding the launcher and the named libraries only.
void CopyEngineFolder(const fs::path& to, std::initializer_list<const char*> libraries) {
  // The launcher has to be a copy, not a symbolic link: it finds its folder through
  // /proc/self/exe, which resolves links, and would load the engines from the original folder.
  fs::copy_file(Launcher(), to / "OrvexInversion");
  for (const char* name : libraries) fs::copy_file(kEngineDir / name, to / name);
}

TEST(LauncherVersion, PicksTheBuildForThisProcessor) {
  ScratchFolder cwd;
  // nullopt removes ORVEX_ISA from the child's environment, so a value set in the tester's shell
  // can't change the outcome.
  const ProgramRun run = RunLauncher({"--version"}, cwd.path(), {{"ORVEX_ISA", std::nullopt}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, HostBanner());
  EXPECT_EQ(run.err, "");
}

TEST(LauncherVersion, IsaRequestsFromTheEnvironment) {
  ScratchFolder cwd;
  // The SSE2 banner is expected on any host, since this request bypasses the processor test.
  for (const char* value : {"sse2", "SSE2", "sSe2"}) {
    const ProgramRun run = RunLauncher({"--version"}, cwd.path(), {{"ORVEX_ISA", value}});
    EXPECT_EQ(run.exit_code, 0) << value;
    EXPECT_EQ(run.out, kBanner + "(SSE2)\n") << value;
    EXPECT_EQ(run.err, "") << value;
  }
  // None of these values forces a build, so the host decides; "AVX2" on a host without the
  // features still yields the SSE2 banner. The runs also cover the short option -v.
  for (const char* value : {"", "auto", "AVX2"}) {
    const ProgramRun run = RunLauncher({"-v"}, cwd.path(), {{"ORVEX_ISA", value}});
    EXPECT_EQ(run.out, HostBanner()) << value;
    EXPECT_EQ(run.err, "") << value;
  }
  // The blank makes the value unknown. The launcher quotes it as set, warns on standard error and
  // still runs the engine that suits the host, so the exit code stays 0.
  const ProgramRun blank = RunLauncher({"--version"}, cwd.path(), {{"ORVEX_ISA", " sse2"}});
  EXPECT_EQ(blank.exit_code, 0);
  EXPECT_EQ(blank.err, "Ignoring unknown ORVEX_ISA value ' sse2' (expected sse2 or auto)\n");
  EXPECT_EQ(blank.out, HostBanner());
}

TEST(LauncherVersion, WorksThroughASymbolicLinkAndTheSearchPath) {
  ScratchFolder scratch;
  fs::create_directory(scratch / "bin");
  // No engine library lies beside the link, so the launcher can succeed only by resolving the link
  // to its real folder.
  fs::create_symlink(Launcher(), scratch / "bin" / "orvex");
  ProgramRun run = RunProgram((scratch / "bin" / "orvex").string(), "orvex", {"--version"}, scratch.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, HostBanner());

  // Started by bare name through PATH, from an unrelated working folder.
  run = RunProgram("orvex", "orvex", {"--version"}, fs::temp_directory_path(), {{"PATH", (scratch / "bin").string()}});
  // RunProgram changes PATH in the child before execvp, so the bare name is looked up in the
  // scratch bin folder. There argv[0] is just "orvex" and the working folder holds no engine, so
  // neither could lead to the library.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, HostBanner());
}

TEST(LauncherCommandLine, ErrorsReachTheEngineUnchanged) {
  ScratchFolder cwd;
  // RunLauncher passes this full path as argv[0], which the usage message repeats.
  const std::string program = Launcher().string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The cases cover no arguments, an option in the wrong case, a fourth positional argument where
  // three are accepted, an option without its value and an unknown level. None of the named JSON
  // files exists in the scratch folder, yet the complaint is about the command line.
  const Case cases[] = {
      {{}, "Usage: " + program + kUsageTail},
      {{"--Ipc"}, "Unknown option: --Ipc\n"},
      {{"a.json", "s.json", "o.json", "x.json"}, "Too many positional arguments.\n"},
      {{"job.json", "-o"}, "Missing value for option: -o\n"},
      {{"--log-level=INFO"}, "Unknown log level: --log-level=INFO\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunLauncher(c.args, cwd.path());
    EXPECT_EQ(run.exit_code, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(fs::is_empty(cwd.path())) << "command-line errors must not create files";
}

TEST(LauncherLoading, MissingChosenLibraryIsAnErrorWithoutFallback) {
  ScratchFolder scratch;
  // Each folder lacks one of the two builds and is named after it, so a fallback to the other
  // build would show up as a successful run.
  fs::create_directory(scratch / "no_avx2");
  CopyEngineFolder(scratch / "no_avx2", {"OrvexInversionCore_sse2.so"});
  fs::create_directory(scratch / "no_sse2");
  CopyEngineFolder(scratch / "no_sse2", {"OrvexInversionCore_avx2.so"});

  // Control run: with the requested build present, the absence of the other one does no harm. It
  // also shows that the copied folder works, so the failures below come from the missing library.
  const ProgramRun forced = RunProgram((scratch / "no_avx2" / "OrvexInversion").string(), "OrvexInversion",
                                       {"--version"}, scratch.path(), {{"ORVEX_ISA", "sse2"}});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(forced.out, kBanner + "(SSE2)\n");

  const fs::path sse2 = scratch / "no_sse2" / "OrvexInversionCore_sse2.so";
  const ProgramRun missing_sse2 = RunProgram((scratch / "no_sse2" / "OrvexInversion").string(), "OrvexInversion",
                                             {"--version"}, scratch.path(), {{"ORVEX_ISA", "sse2"}});
  EXPECT_EQ(missing_sse2.exit_code, 1);
  EXPECT_EQ(missing_sse2.out, "");
  // rfind with position 0 matches only at the start, making this a prefix test. The text after the
  // bracket comes from the dynamic loader and is checked only loosely.
  EXPECT_EQ(missing_sse2.err.rfind("Failed to load inversion engine '" + sse2.string() + "' (", 0), 0u)
      << missing_sse2.err;
  EXPECT_NE(missing_sse2.err.find("No such file"), std::string::npos) << "the loader's reason is shown";

  // The AVX2 build can't be forced through ORVEX_ISA, so its absence matters only on a host that
  // would choose it; elsewhere the launcher would load the SSE2 build and succeed.
  if (HostIsX86_64_V3()) {
    const fs::path avx2 = scratch / "no_avx2" / "OrvexInversionCore_avx2.so";
    const ProgramRun missing_avx2 = RunProgram((scratch / "no_avx2" / "OrvexInversion").string(), "OrvexInversion",
                                               {"--version"}, scratch.path(), {{"ORVEX_ISA", std::nullopt}});
    EXPECT_EQ(missing_avx2.exit_code, 1);
    EXPECT_EQ(missing_avx2.out, "");
    EXPECT_EQ(missing_avx2.err.rfind("Failed to load inversion engine '" + avx2.string() + "' (", 0), 0u)
        << missing_avx2.err;
  }
}

TEST(LauncherLoading, LibraryWithoutTheEntryIsAnError) {
  ScratchFolder scratch;
  // The empty list copies the launcher alone, leaving the engine's file name free for the
  // substitute library.
  CopyEngineFolder(scratch.path(), {});
  // The substitute takes the SSE2 name and the run requests sse2, so it is loaded on every host.
  // Loading succeeds and only the symbol lookup fails, which separates this message from the load
  // error.
  fs::copy_file(LAUNCHER_NO_ENTRY_LIBRARY, scratch / "OrvexInversionCore_sse2.so");
  const ProgramRun run = RunProgram((scratch / "OrvexInversion").string(), "OrvexInversion", {"--version"},
                                    scratch.path(), {{"ORVEX_ISA", "sse2"}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Inversion engine '" + (scratch / "OrvexInversionCore_sse2.so").string() +
                         "' does not export orvex_engine_main\n");
}

TEST(LauncherEnvironment, EngineThreadsSleepWhenIdleAndBlasRunsOnOneThreadUnlessTheEnvironmentSaysOtherwise) {
  ScratchFolder scratch;
  CopyEngineFolder(scratch.path(), {});
  fs::copy_file(LAUNCHER_ENV_ENTRY_LIBRARY, scratch / "OrvexInversionCore_sse2.so");
  // nullopt leaves a variable unset for the launcher; a string stands for a user's own setting.
  // The substitute engine prints what it finds once the launcher has filled in its defaults.
  auto run = [&](std::optional<std::string> policy, std::optional<std::string> blas) {
    return RunProgram((scratch / "OrvexInversion").string(), "OrvexInversion", {}, scratch.path(),
                      {{"ORVEX_ISA", "sse2"}, {"OMP_WAIT_POLICY", policy}, {"OPENBLAS_NUM_THREADS", blas}});
  };
  const ProgramRun defaults = run(std::nullopt, std::nullopt);
  EXPECT_EQ(defaults.exit_code, 0);
  EXPECT_EQ(defaults.out, "OMP_WAIT_POLICY=PASSIVE\nOPENBLAS_NUM_THREADS=1\n");
  // Both values differ from the defaults, so the test would fail if the launcher's setenv calls
  // overwrote existing variables.
  EXPECT_EQ(run("ACTIVE", "4").out, "OMP_WAIT_POLICY=ACTIVE\nOPENBLAS_NUM_THREADS=4\n");
}

TEST(EngineLibraries, ExportOnlyTheEntry) {
  ScratchFolder scratch;  // nm comes with binutils, which the build needs anyway
  for (const char* name : {"OrvexInversionCore_sse2.so", "OrvexInversionCore_avx2.so"}) {
    const ProgramRun run =
        RunProgram("nm", "nm", {"-D", "--defined-only", (kEngineDir / name).string()}, scratch.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> symbols;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      // nm ends each line with the symbol, as in "0000000000001139 T orvex_engine_main", so the
      // text after the last blank is the name. Without a blank, npos + 1 wraps to 0 and the whole
      // line is kept.
      if (!line.empty()) symbols.push_back(line.substr(line.rfind(' ') + 1));
    }
    // Comparing the whole list catches both a missing entry and any additional exported symbol.
    EXPECT_EQ(symbols, std::vector<std::string>{"orvex_engine_main"}) << name << ":\n" << run.out;
  }
}

}  // namespace

/*
 * Tests how a batch run names its files, refuses names that collide, and writes its result. The
 * names from NameBatchRunFiles feed CheckRunFilesDoNotClash, so each clash case also depends on
 * the naming rules pinned by the first test. The clash and write tests work on real files in a
 * scratch folder, and failures are recognised by the text of a std::runtime_error.
 */
#include "engine/entry/run_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "launcher/tests/run_program.h"

namespace inversion {
namespace {

namespace fs = std::filesystem;
using quarvel_test::ReadWholeFile;
using quarvel_test::ScratchFolder;
using quarvel_test::WriteWholeFile;
using ::testing::HasSubstr;

// The name tests keep the default settings path, which has no part in what they compare; the clash
// tests pass their own.
EngineOptions Options(fs::path input, fs::path output = {}, fs::path settings = "/etc/none/Orvex_settings.json") {
  EngineOptions o;
  o.input_path = std::move(input);
  o.output_path = std::move(output);
  o.settings_path = std::move(settings);
  return o;
}

TEST(RunFileNames, FromTheOutputOrTheInputPath) {
  struct Case {
    fs::path input, output, base, log, iteration_log, result;
  };
  // With an empty output everything derives from the input, and the result gets _output.json so
  // that it differs from the job. A given output is kept as the result and supplies the base of
  // both logs. Just the last extension goes (a.b.json gives a.b), and a leading dot starts no
  // extension, so .hidden stays whole.
  const Case cases[] = {
      {"/run/job.json", "", "/run/job", "/run/job.log", "/run/job_ite.log", "/run/job_output.json"},
      {"/run/job.json", "/out/r.json", "/out/r", "/out/r.log", "/out/r_ite.log", "/out/r.json"},
      {"/run/a.b.json", "", "/run/a.b", "/run/a.b.log", "/run/a.b_ite.log", "/run/a.b_output.json"},
      {"job.json", "", "job", "job.log", "job_ite.log", "job_output.json"},
      {"/run/.hidden", "", "/run/.hidden", "/run/.hidden.log", "/run/.hidden_ite.log", "/run/.hidden_output.json"},
  };
  for (const Case& c : cases) {
    const BatchRunFiles f = NameBatchRunFiles(Options(c.input, c.output));
    EXPECT_EQ(f.base, c.base) << c.input;
    EXPECT_EQ(f.log, c.log) << c.input;
    EXPECT_EQ(f.iteration_log, c.iteration_log) << c.input;
    EXPECT_EQ(f.result, c.result) << c.input;
  }
}

// An empty string stands for no clash. Only std::runtime_error is caught, so another exception
// type leaves this helper and fails the test.
std::string ClashMessage(const EngineOptions& options) {
  try {
    CheckRunFilesDoNotClash(NameBatchRunFiles(options), options);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(RunFileClash, OutputsNeverOverwriteInputsOrEachOther) {
  ScratchFolder dir;
  WriteWholeFile(dir / "job.log", "{}");
  WriteWholeFile(dir / "job.json", "{}");
  WriteWholeFile(dir / "s.json", "{}");
  // Neither result.log, s_ite_ite.log nor the folder sub is created here, so the check must also
  // compare paths that do not exist yet.
  fs::create_symlink(dir / "s.json", dir / "link.json");

  // An input named job.log would be emptied by the log file before it is read.
  EXPECT_THAT(ClashMessage(Options(dir / "job.log", "", dir / "s.json")),
              AllOf(HasSubstr("log file"), HasSubstr("input file"), HasSubstr((dir / "job.log").string())));
  // -o result.log makes the result and the log one file.
  EXPECT_THAT(ClashMessage(Options(dir / "job.json", dir / "result.log", dir / "s.json")),
              AllOf(HasSubstr("log file"), HasSubstr("result file")));
  // A result written through a link onto the settings file.
  EXPECT_THAT(ClashMessage(Options(dir / "job.json", dir / "link.json", dir / "s.json")),
              AllOf(HasSubstr("result file"), HasSubstr("settings file")));
  // The same file by another spelling.
  EXPECT_THAT(ClashMessage(Options(dir / "job.json", dir / "sub" / ".." / "job.json", dir / "s.json")),
              HasSubstr("input file"));
  // An iteration log onto the settings file.
  EXPECT_THAT(ClashMessage(Options(dir / "job.json", dir / "s_ite", dir / "s_ite_ite.log")),
              AllOf(HasSubstr("iteration log file"), HasSubstr("settings file")));

  EXPECT_EQ(ClashMessage(Options(dir / "job.json", "", dir / "s.json")), "");
  EXPECT_EQ(ReadWholeFile(dir / "job.log"), "{}") << "the check touches nothing";
}

std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator promises no order, and the callers compare whole vectors.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplacingWrite, WritesWholeTextAndReplacesTheOlderFile) {
  ScratchFolder dir;
  // The older text is the longer one, so a write that kept old content would leave its tail
  // visible.
  WriteWholeFile(dir / "r.json", "older result, longer than the new one");
  WriteFileReplacing(dir / "r.json", "{\"a\":1}");
  EXPECT_EQ(ReadWholeFile(dir / "r.json"), "{\"a\":1}");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"r.json"});
}

TEST(ReplacingWrite, FailureLeavesTheTargetAndNoTemporaryFile) {
  ScratchFolder dir;
  // A folder with something in it cannot be replaced by a file, so this target makes the write
  // fail although its parent folder exists.
  fs::create_directory(dir / "occupied");
  WriteWholeFile(dir / "occupied" / "inside", "kept");
  try {
    WriteFileReplacing(dir / "occupied", "{}");
    ADD_FAILURE() << "a folder cannot be replaced by the result";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("Unable to write output file: " + (dir / "occupied").string()));
  }
  EXPECT_EQ(ReadWholeFile(dir / "occupied" / "inside"), "kept");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"occupied"});

  const fs::path missing = dir / "no" / "such" / "r.json";
  try {
    WriteFileReplacing(missing, "{}");
    ADD_FAILURE() << "no folder to write into";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unable to open output file: " + missing.string() + " (No such file or directory).");
  }
}

}  // namespace
}  // namespace inversion

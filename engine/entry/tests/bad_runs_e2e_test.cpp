// Careless and hostile batch runs through the real launcher, each in its own scratch folder: every one fails
// with exit code 1 and one error line on standard error, writes nothing outside its folder, leaves no result
// and never turns a device, FIFO or link into a regular file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "engine/entry/tests/forward_job_fixture.h"
#include "launcher/tests/run_program.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quarvel_test::ForwardJob;
using quarvel_test::ProgramRun;
using quarvel_test::ReadWholeFile;
using quarvel_test::RunLauncher;
using quarvel_test::ScratchFolder;
using quarvel_test::WriteWholeFile;
using ::testing::HasSubstr;

const fs::path kShippedSettings = fs::path(QUARVEL_PROGRAM_DIR) / "OrvexCode" / "Orvex_settings_Quarvel.json";

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(e.path().lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// A character device like /dev/null, made in the scratch folder (needs the right to make device nodes).
bool MakeNullDevice(const fs::path& path) { return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }

// The job with one change to its first dataset.
json WithDatasetChange(const std::function<void(json&)>& change) {
  json job = ForwardJob();
  change(job["Model_position"][0]["DataSet"][0]);
  return job;
}

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct BadRun {
  std::string name;
  std::vector<std::string> args;                     // run in the scratch folder; job.json and settings.json exist
  std::function<bool(const fs::path& dir)> prepare;  // false: this machine cannot set the case up
  std::string message;                               // part of the error line
  std::function<void(const fs::path& dir)> check;    // what must hold afterwards besides the common checks
};

TEST(BadRuns, EachFailsWithOneErrorLineAndLeavesNoResult) {
  const auto job_text = [](const json& job) {
    return [text = job.dump()](const fs::path& dir) {
      WriteWholeFile(dir / "job.json", text);
      return true;
    };
  };
  const auto nothing = [](const fs::path&) {};
  const BadRun cases[] = {
      {"result is a FIFO",
       {"job.json", "settings.json", "-o", "pipe"},
       [](const fs::path& dir) { return ::mkfifo((dir / "pipe").c_str(), 0600) == 0; },
       "The result file pipe exists and is not a regular file",
       [](const fs::path& dir) { EXPECT_TRUE(fs::is_fifo(dir / "pipe")); }},
      {"result is a device",
       {"job.json", "settings.json", "-o", "dev/null"},
       [](const fs::path& dir) { return fs::create_directory(dir / "dev") && MakeNullDevice(dir / "dev" / "null"); },
       "The log file dev/null.log would be created among device files in dev",
       [](const fs::path& dir) {
         EXPECT_TRUE(fs::is_character_file(dir / "dev" / "null"));
         EXPECT_EQ(FilesIn(dir / "dev"), std::vector<std::string>{"null"});
       }},
      {"job read through a link in a folder of devices",
       {"dev/stdin", "settings.json"},
       [](const fs::path& dir) {
         fs::create_directory(dir / "dev");
         fs::create_symlink(dir / "job.json", dir / "dev" / "stdin");
         return MakeNullDevice(dir / "dev" / "null");
       },
       "The log file dev/stdin.log would be created among device files in dev",
       [](const fs::path& dir) {
         EXPECT_EQ(FilesIn(dir / "dev"), (std::vector<std::string>{"null", "stdin"}));
       }},
      {"result is a link to nothing",
       {"job.json", "settings.json", "-o", "link.json"},
       [](const fs::path& dir) {
         fs::create_symlink(dir / "absent.json", dir / "link.json");
         return true;
       },
       "The result file link.json is a symbolic link to nothing",
       [](const fs::path& dir) { EXPECT_TRUE(fs::is_symlink(dir / "link.json")); }},
      {"job is a FIFO",
       {"pipe.json", "settings.json"},
       [](const fs::path& dir) { return ::mkfifo((dir / "pipe.json").c_str(), 0600) == 0; },
       "Unable to open input file: pipe.json (it is not a regular file)",
       [](const fs::path& dir) { EXPECT_TRUE(fs::is_fifo(dir / "pipe.json")); }},
      {"settings are a FIFO",
       {"job.json", "pipe.json"},
       [](const fs::path& dir) { return ::mkfifo((dir / "pipe.json").c_str(), 0600) == 0; },
       "Unable to open settings file: pipe.json (it is not a regular file)",
       nothing},
      {"job nested too deep",
       {"job.json", "settings.json"},
       [](const fs::path& dir) {
         WriteWholeFile(dir / "job.json", "{\"N_Layer\": 3,\n \"Deep\": " + Nested(30000) + "}");
         return true;
       },
       "The input file is nested too deep (more than 256 levels of arrays and objects) at line 2.",
       nothing},
      {"settings nested too deep",
       {"job.json", "settings.json"},
       [](const fs::path& dir) {
         WriteWholeFile(dir / "settings.json", Nested(300));
         return true;
       },
       "The settings file is nested too deep",
       nothing},
      {"log name too long to create",
       {"job.json", "settings.json", "-o", std::string(252, 'x') + ".j"},
       [](const fs::path&) { return true; },
       "Unable to open log file: " + std::string(252, 'x') + ".log",
       nothing},
      {"kind error names position, dataset and key",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) { d["GateShapePar1"] = "wide"; })),
       "Model position 0: dataset 0: Field 'GateShapePar1' has the wrong kind: type must be number, but is string.",
       nothing},
  };
  for (const BadRun& c : cases) {
    ScratchFolder dir;
    fs::copy_file(kShippedSettings, dir / "settings.json");
    WriteWholeFile(dir / "job.json", ForwardJob().dump(2));
    if (!c.prepare(dir.path())) {
      ADD_FAILURE() << c.name << ": cannot set up the case";
      continue;
    }
    const std::vector<std::string> before = FilesIn(dir.path());
    // The quietest log level: the failure still reaches standard error.
    std::vector<std::string> args = c.args;
    args.push_back("--log-level=critical");
    const ProgramRun run = RunLauncher(args, dir.path());
    EXPECT_EQ(run.exit_code, 1) << c.name << "\n" << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("ERROR: CLI execution failed: " + c.message)) << c.name;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
    for (const std::string& name : FilesIn(dir.path())) {
      EXPECT_EQ(name.find("output"), std::string::npos) << c.name << ": " << name;
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << c.name << ": " << name;
    }
    c.check(dir.path());
  }
}

TEST(BadRuns, FailedRunRemovesTheResultOfAnEarlierRunOfTheSameJob) {
  ScratchFolder dir;
  fs::copy_file(kShippedSettings, dir / "settings.json");
  WriteWholeFile(dir / "job.json", ForwardJob().dump(2));
  ASSERT_EQ(RunLauncher({"job.json", "settings.json"}, dir.path()).exit_code, 0);
  ASSERT_TRUE(fs::exists(dir / "job_output.json"));
  WriteWholeFile(dir / "job.json", "{\"N_Layer\": }");
  const ProgramRun run = RunLauncher({"job.json", "settings.json"}, dir.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(fs::exists(dir / "job_output.json")) << "what lies beside the log is this run's";
  // A clash with an input is refused before anything is touched, and the input stays.
  WriteWholeFile(dir / "job.json", ForwardJob().dump(2));
  EXPECT_EQ(RunLauncher({"job.json", "settings.json", "-o", "settings.json"}, dir.path()).exit_code, 1);
  EXPECT_EQ(ReadWholeFile(dir / "settings.json"), ReadWholeFile(kShippedSettings));
}

TEST(BadRuns, OutputsAreNamedFromTheWholeJobNameAndWrittenThroughLinks) {
  ScratchFolder dir;
  fs::copy_file(kShippedSettings, dir / "settings.json");
  WriteWholeFile(dir / "survey.L1.json", ForwardJob().dump(2));
  WriteWholeFile(dir / "survey.L2.json", ForwardJob().dump(2));
  ASSERT_EQ(RunLauncher({"survey.L1.json", "settings.json"}, dir.path()).exit_code, 0);
  ASSERT_EQ(RunLauncher({"survey.L2.json", "settings.json"}, dir.path()).exit_code, 0);
  for (const char* name : {"survey.L1.log", "survey.L2.log", "survey.L1_ite.log", "survey.L2_ite.log",
                           "survey.L1_output.json", "survey.L2_output.json"}) {
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
  EXPECT_THAT(ReadWholeFile(dir / "survey.L1.log"), HasSubstr("survey.L1.json"));

  fs::create_directory(dir / "store");
  WriteWholeFile(dir / "store" / "result.json", "old");
  fs::create_symlink(dir / "store" / "result.json", dir / "result.json");
  ASSERT_EQ(RunLauncher({"survey.L1.json", "settings.json", "-o", "result.json"}, dir.path()).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "result.json")) << "the link stays a link";
  EXPECT_EQ(ReadWholeFile(dir / "store" / "result.json"), ReadWholeFile(dir / "survey.L1_output.json"));
  EXPECT_EQ(FilesIn(dir / "store"), std::vector<std::string>{"result.json"});
}

}  // namespace

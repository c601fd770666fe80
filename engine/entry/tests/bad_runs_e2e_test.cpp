// Careless and hostile batch runs through the real launcher, each in its own scratch folder: every one fails
// with exit code 1 and one error line on standard error, writes nothing outside its folder, writes no result
// (an earlier one stays as it was) and never turns a device, FIFO or link into a regular file.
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
using quarvel_test::FilesUnder;
using quarvel_test::ForwardJob;
using quarvel_test::ProgramRun;
using quarvel_test::ReadWholeFile;
using quarvel_test::RunLauncher;
using quarvel_test::ScratchFolder;
using quarvel_test::WriteWholeFile;
using ::testing::HasSubstr;

// The tests hand the launcher a copy of this file in a scratch folder, never this path itself, so
// a run that damaged its settings would spoil only the copy. The original also serves as the
// reference for the byte comparison in the rerun test.
const fs::path kShippedSettings = quarvel_test::ShippedSettings();

// The refusal of a first iteration without a finite step names the damping tries of the shipped settings.
std::string NoStepMessage() {
  // The number is read from the settings so that the expected text follows a change of
  // Damp_NtryMax. The parse takes plain JSON only: a comment in the shipped file, or a missing
  // key, throws here while the case table is being built, before the first case runs.
  const int tries = nlohmann::json::parse(ReadWholeFile(kShippedSettings)).at("Damp_NtryMax");
  return "The inversion can take no step: all " + std::to_string(tries) + " damped steps of iteration 1 are not finite";
}

// A character device like /dev/null, made in the scratch folder (needs the right to make device nodes).
bool MakeNullDevice(const fs::path& path) { return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }

// The job with one change to its first dataset.
json WithDatasetChange(const std::function<void(json&)>& change) {
  // A fresh job per call, so one case's change cannot leak into another.
  json job = ForwardJob();
  // The reference points into job, so the change lands in the returned copy. Square brackets on a
  // non-const json create a missing key as null instead of failing, so a misspelt key in a change
  // adds a field rather than altering the intended one.
  change(job["Model_position"][0]["DataSet"][0]);
  return job;
}

// Nested(3) gives "[[[]]]": well-formed JSON whose only fault is its depth. The cases use 300 and
// 30000 levels against the limit of 256.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One row of the table below. The loop writes a valid job and settings first, then calls prepare
// to spoil something, runs the launcher with args from inside the folder, and calls check last.
// Paths in args and message are therefore relative to the scratch folder, while prepare and check
// get the folder's own path.
struct BadRun {
  std::string name;
  std::vector<std::string> args;                     // run in the scratch folder; job.json and settings.json exist
  // Runs after job.json and settings.json are written, so it may overwrite them. A false return
  // counts as a test failure, not as a skipped case.
  std::function<bool(const fs::path& dir)> prepare;  // false: this machine cannot set the case up
  // Compared directly behind "CLI execution failed: ", so it must be the beginning of the message;
  // only its end may be cut off.
  std::string message;                               // part of the error line
  // Called without a test for emptiness, and an empty std::function would throw; rows with no
  // check of their own pass the do-nothing lambda.
  std::function<void(const fs::path& dir)> check;    // what must hold afterwards besides the common checks
};

TEST(BadRuns, EachFailsWithOneErrorLineAndLeavesNoResult) {
  // Turns a job into a prepare function that overwrites the valid job.json. The text is dumped
  // when the table is built and held by value, so the temporary json passed in may be gone by the
  // time the case runs.
  const auto job_text = [](const json& job) {
    return [text = job.dump()](const fs::path& dir) {
      WriteWholeFile(dir / "job.json", text);
      return true;
    };
  };
  const auto nothing = [](const fs::path&) {};
  // The whole table, with its job texts, is built before the first launcher run. In the row with
  // the over-long name, the result name of 254 characters still fits the usual Linux limit of 255
  // bytes, whereas the log name (252 + 4 = 256) and the iteration log name (252 + 8 = 260) do not;
  // the error must name the iteration log, since the run can go on without the other.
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
         // Renaming a finished temporary file over the path would have put a regular file in the
         // node's place.
         EXPECT_TRUE(fs::is_character_file(dir / "dev" / "null"));
         // The exact list also rules out null.log and null_ite.log, the names the logs would take
         // from this output path.
         EXPECT_EQ(FilesUnder(dir / "dev"), std::vector<std::string>{"null"});
       }},
      {"job read through a link in a folder of devices",
       {"dev/stdin", "settings.json"},
       [](const fs::path& dir) {
         // Without -o the outputs are named from the input path as given, here dev/stdin, and not
         // from the file the link leads to. That puts the log among the devices although the job
         // itself is an ordinary file.
         fs::create_directory(dir / "dev");
         // The target goes through the scratch folder's path; a bare "job.json" would be looked up
         // inside dev, where the link lies.
         fs::create_symlink(dir / "job.json", dir / "dev" / "stdin");
         // The device node is what makes dev a folder of devices. Its creation is the step that
         // needs special rights, so its outcome decides whether the case could be set up; the
         // folder and link calls throw on failure instead.
         return MakeNullDevice(dir / "dev" / "null");
       },
       "The log file dev/stdin.log would be created among device files in dev",
       [](const fs::path& dir) {
         // The link itself is still there and no log, iteration log or result was added beside it.
         EXPECT_EQ(FilesUnder(dir / "dev"), (std::vector<std::string>{"null", "stdin"}));
       }},
      {"result is a link to nothing",
       {"job.json", "settings.json", "-o", "link.json"},
       [](const fs::path& dir) {
         // Creating a symbolic link does not require its target to exist, which yields the
         // dangling link this case needs.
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
         // 300 levels are just enough past 256 to be refused, and the depth counts from the first
         // character, without an enclosing object.
         WriteWholeFile(dir / "settings.json", Nested(300));
         return true;
       },
       "The settings file is nested too deep",
       nothing},
      {"job nested too deep behind a comment ended by a carriage return",
       {"job.json", "settings.json"},
       [](const fs::path& dir) {
         WriteWholeFile(dir / "job.json", "// x\r{\"N_Layer\": 3, \"Deep\": " + Nested(30000) + "}");
         return true;
       },
       "The input file is nested too deep (more than 256 levels of arrays and objects) at line 1.",
       nothing},
      {"settings nested too deep behind a comment ended by a NUL",
       {"job.json", "settings.json"},
       [](const fs::path& dir) {
         // The NUL is added as a one-character string because a "\0" inside the literal would cut
         // it short when it is converted to std::string. The message must be about the NUL, not
         // about the deep array behind it.
         WriteWholeFile(dir / "settings.json", "// x" + std::string(1, '\0') + Nested(30000));
         return true;
       },
       "The settings file holds a NUL byte at line 1; JSON text cannot contain one.",
       nothing},
      {"job with bytes behind a NUL",
       {"job.json", "settings.json"},
       [](const fs::path& dir) {
         // The text before the NUL is a complete, valid job, so a reader that stopped there would
         // accept the file and drop the rest unnoticed. The indented dump spans many lines; the
         // expected message stops before the line number so that it does not depend on the
         // fixture's length.
         WriteWholeFile(dir / "job.json", ForwardJob().dump(1) + std::string(1, '\0') + "{\"N_Layer\": 300}");
         return true;
       },
       "The input file holds a NUL byte at line ",
       nothing},
      {"job with a number no double holds",
       {"job.json", "settings.json"},
       [](const fs::path& dir) {
         // Columns count from 1: on the second line the space is column 1, the bracket column 10,
         // and 1e400 starts at column 14. The largest double is about 1.8e308.
         WriteWholeFile(dir / "job.json", "{\"N_Layer\": 3,\n \"Deep\": [1, 1e400]}");
         return true;
       },
       "The input file holds the number 1e400 at line 2, column 14, which is beyond the range of a double",
       nothing},
      {"settings with a number no double holds",
       {"job.json", "settings.json"},
       [](const fs::path& dir) {
         WriteWholeFile(dir / "settings.json", "// engine settings\n{\"Version\": -1e999}");
         return true;
       },
       "The settings file holds the number -1e999 at line 2, column 13, which is beyond the range of a double",
       nothing},
      // The log that cannot be opened costs only the log; the iteration log is needed.
      {"iteration log name too long to create",
       {"job.json", "settings.json", "-o", std::string(252, 'x') + ".j"},
       [](const fs::path&) { return true; },
       "Unable to open iteration log file: " + std::string(252, 'x') + "_ite.log (File name too long).",
       nothing},
      // Faults that ran to a plausible-looking result before.
      {"STD zero at every gate",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) { d["Std_Inp"] = std::vector<double>(quarvel_test::kGates, 0.0); })),
       "Every 'Std_Inp' value of the job is 0, so no observed value carries weight and there is nothing to fit",
       nothing},
      {"negative STD",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) { d["Std_Inp"][5] = -0.03; })),
       "Model position 0, dataset 0: every 'Std_Inp' value must be finite and >= 0 (0 masks a value).",
       nothing},
      {"STD shorter than the data",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) { d["Std_Inp"].erase(0); })),
       "Model position 0, dataset 0: 'Std_Inp' holds 11 values for 12 data values in 'dBdt_Inp'.",
       nothing},
      {"open times shorter than the data",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) { d["Time_Open"].erase(0); })),
       "Model position 0, dataset 0: 'Time_Open' holds 11 values for 12 data values in 'dBdt_Inp'.",
       nothing},
      {"data without gates",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) {
         // Both lists are emptied, so they still agree with each other; only a comparison with the
         // 12 data values finds the fault.
         for (const char* key : {"Time_Open", "Time_Close"}) d[key] = json::array();
       })),
       "Model position 0, dataset 0: 'Time_Open' holds 0 values for 12 data values in 'dBdt_Inp'.",
       nothing},
      {"negative gate time",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) { d["Time_Open"][0] = -1e-5; })),
       "Model position 0, dataset 0: gate 0 (-1e-05 s to",
       nothing},
      {"gate that closes before it opens",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) { d["Time_Close"][3] = d["Time_Open"][3].get<double>() / 2; })),
       "Model position 0, dataset 0: gate 3 must open before it closes",
       nothing},
      {"gate beyond the solver's times",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) { d["Time_Close"][11] = 1.0; })),
       "Model position 0, dataset 0: gate 11 (",
       nothing},
      {"gate beyond the times the periodic repetition keeps",
       {"job.json", "settings.json"},
       job_text([] {
         // The closing time of 0.7 s is chosen between two limits: inside the solver's own grid,
         // which ends at 0.794328 s, but past the 0.630957 s that remain after the repetition. The
         // case before it, closing at 1.0 s, lies beyond the grid itself.
         json j = WithDatasetChange([](json& d) {
           d["Waveform"]["PeriodTime"] = 0.02;
           d["Time_Close"][11] = 0.7;
         });
         j["Orvex_Settings"]["Waveform_Rep"] = true;
         // Convolution drops late times too, so it is switched off to leave the repetition as the
         // sole cause of the limit.
         j["Orvex_Settings"]["Waveform_Convolve"] = false;
         return j;
       }()),
       "Model position 0, dataset 0: gate 11 closes at 0.7 s, beyond the forward solver's times, 1e-08 s to 0.794328 "
       "s for 'PeriodTime' 0.02 s, 0.630957 s after the periodic repetition.",
       nothing},
      {"one-node waveform",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) {
         // Braces around one number make a one-element array here, not a plain number. Times and
         // amplitudes both shrink to one entry, so their lengths still match and the node count is
         // what gets refused.
         d["Waveform"]["Time"] = {0.0};
         d["Waveform"]["Amplitude"] = {1.0};
       })),
       "Model position 0, dataset 0: the 'Waveform' needs at least two nodes.",
       nothing},
      {"all-zero waveform",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) {
         d["Waveform"]["Amplitude"] = {0.0, 0.0, 0.0, 0.0};
       })),
       "Model position 0, dataset 0: the 'Waveform' amplitudes are all zero.",
       nothing},
      {"waveform times that go back",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) { d["Waveform"]["Time"][2] = -0.003; })),
       "Model position 0, dataset 0: the 'Waveform' times must increase.",
       nothing},
      {"unknown response type",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) { d["ResponseType"] = 7; })),
       "Model position 0, dataset 0: 'ResponseType' 7 is not a known response type (0, 1 or 2).",
       nothing},
      {"missing response type",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) { d.erase("ResponseType"); })),
       "Model position 0, dataset 0: 'ResponseType' is missing.",
       nothing},
      {"missing transmitter geometry",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) { d.erase("RxTxGeo"); })),
       "Model position 0, dataset 0: the transmitter geometry 'RxTxGeo' is missing.",
       nothing},
      {"receiver below ground",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) {
         // The job sets no TxHeight, so this z is used as the receiver height directly and -2 puts
         // it under the ground.
         d["RxTxGeo"]["RxCoil_XYZPos"] = {0.0, 0.0, -2.0};
       })),
       "Model position 0, dataset 0: Rx coil height became negative after TxHeight override: no TxHeight replaces "
       "the transmitter height, so the receiver height is the 'RxCoil_XYZPos' z of -2 m, below the ground",
       nothing},
      {"filter cut-off 0",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) { d["LP_Filter"]["CutOff"] = {0.0}; })),
       "Model position 0, dataset 0: every 'LP_Filter' cut-off 'CutOff' must be finite and > 0.",
       nothing},
      {"resistivity 0",
       {"job.json", "settings.json"},
       job_text([] {
         json j = ForwardJob();
         // Index 1 is the middle one of the three layers; its neighbours stay valid, so the check
         // has to look past the first value.
         j["Model_position"][0]["Model_start"]["Res"][1] = 0.0;
         return j;
       }()),
       "Model position 0: every 'Model_start' resistivity 'Res' must be finite and > 0.",
       nothing},
      {"negative thickness",
       {"job.json", "settings.json"},
       job_text([] {
         json j = ForwardJob();
         j["Model_position"][0]["Model_start"]["Thk"][0] = -70.0;
         return j;
       }()),
       "Model position 0: every 'Model_start' thickness 'Thk' must be finite and > 0.",
       nothing},
      {"second position without a start model",
       {"job.json", "settings.json"},
       job_text([] {
         json j = ForwardJob();
         // This must be a copy: through a reference the erase below would strip the first position
         // as well, and the error would name position 0 instead of 1.
         json second = j["Model_position"][0];
         second.erase("Model_start");
         j["Model_position"].push_back(second);
         return j;
       }()),
       "Model position 1: 'Model_start' is missing or holds no resistivities 'Res'.",
       nothing},
      {"inversion without any observed value",
       {"job.json", "settings.json"},
       job_text([] {
         json j = ForwardJob();
         j["Model_position"][0]["DataSet"] = json::array();
         // The forward job has IteMax 0. Asking for 3 iterations turns it into an inversion, which
         // needs something to fit, and the message quotes the 3.
         j["Orvex_Settings"]["IteMax"] = 3;
         return j;
       }()),
       "No dataset of the job holds observed values in 'dBdt_Inp', so the 3 iterations of IteMax have nothing to fit",
       nothing},
      {"vertical constraints of the wrong length",
       {"job.json", "settings.json"},
       job_text([] {
         json j = ForwardJob();
         // Vertical constraints tie neighbouring layers, so N_Layer 3 calls for 3 - 1 = 2 values.
         j["Model_position"][0]["VCon_Res"] = {0.5};
         return j;
       }()),
       "Model position 0: 'VCon_Res' holds 1 values; with N_Layer 3 it needs 2.",
       nothing},
      {"inverted IP types the settings do not know",
       {"job.json", "settings.json"},
       job_text([] {
         json j = ForwardJob();
         j["IP_model"] = true;
         // With IteMax 0 such an IP job runs as a forward calculation even though the settings
         // lack the IP types; the refusal needs an inversion.
         j["Orvex_Settings"]["IteMax"] = 3;
         for (const char* key : {"IP_Cha", "IP_Tau", "IP_Pow"}) {
           // One value for each of the 3 layers keeps the start model complete, so the missing
           // ParTypes entry is the fault that remains.
           j["Model_position"][0]["Model_start"][key] = std::vector<double>(3, 0.1);
         }
         return j;
       }()),
       "The job inverts IP_Cha (by its Smooth_model, IP_model, TxHeight_inv or RxTxdist_inv flags), but the "
       "settings' ParTypes has no \"IP_Cha\" entry",
       nothing},
      {"ParMin above ParMax",
       {"job.json", "settings.json"},
       job_text([] {
         json j = ForwardJob();
         // The override gives the list anew, in ParTypes order: 1e6 for Res, which exceeds its
         // ParMax, and an ordinary 0.5 for Thk.
         j["Orvex_Settings"]["ParMin"] = {1e6, 0.5};
         return j;
       }()),
       "ParMin for 'Res' (ParTypes entry 0) must be finite and below ParMax in settings file.",
       nothing},
      {"IteMax beyond reason",
       {"job.json", "settings.json"},
       job_text([] {
         json j = ForwardJob();
         // The largest 32-bit int: it converts without overflow, so only an explicit upper bound
         // can refuse it.
         j["Orvex_Settings"]["IteMax"] = 2147483647;
         return j;
       }()),
       "IteMax must be at most 10000 in settings file.",
       nothing},
      {"N_Threads beyond reason",
       {"job.json", "settings.json"},
       job_text(
           [] {
             json j = ForwardJob();
             // Also the largest 32-bit int, so the refusal has to come from the limit of 1024
             // rather than from a failed conversion.
             j["Orvex_Settings"]["N_Threads"] = 2147483647;
             return j;
           }()),
       "N_Threads must be at most 1024 in settings file.",
       nothing},
      {"sparse solver not a name",
       {"job.json", "settings.json"},
       job_text(
           [] {
             json j = ForwardJob();
             j["Orvex_Settings"]["SparseSolver"] = 1;
             return j;
           }()),
       "SparseSolver must be a string",
       nothing},
      // Runs that can take no finite step: a fixed thickness the vertical constraints cannot weigh, and a start at
      // a lower bound whose conductivity the solver cannot take.
      {"inversion over a fixed thickness of 1e308 m",
       {"job.json", "settings.json"},
       job_text(
           [] {
             json j = ForwardJob();
             j["Smooth_model"] = true;
             // 1e308 is finite and positive, so the 'Thk' input check lets it pass; the trouble
             // appears only when the first step is computed. Smooth_model keeps the thicknesses
             // fixed, so the inversion cannot move away from it.
             j["Model_position"][0]["Model_start"]["Thk"][0] = 1e308;
             j["Orvex_Settings"]["IteMax"] = 3;
             return j;
           }()),
       NoStepMessage(),
       nothing},
      {"inversion from a resistivity of 1e-300 at its lower bound",
       {"job.json", "settings.json"},
       job_text(
           [] {
             json j = ForwardJob();
             j["Model_position"][0]["Model_start"]["Res"][0] = 1e-300;
             j["Orvex_Settings"]["IteMax"] = 3;
             // The bound has to be lowered together with the start value. A start below its bound
             // is moved up to it, so under a higher ParMin the run would begin from a workable
             // resistivity and not fail.
             j["Orvex_Settings"]["ParMin"] = {1e-300, 0.5};
             return j;
           }()),
       NoStepMessage(),
       nothing},
      {"kind error names position, dataset and key",
       {"job.json", "settings.json"},
       job_text(WithDatasetChange([](json& d) { d["GateShapePar1"] = "wide"; })),
       "Model position 0: dataset 0: Field 'GateShapePar1' has the wrong kind: type must be number, but is string.",
       nothing},
  };
  for (const BadRun& c : cases) {
    // Created inside the loop, so no case sees files left by an earlier one.
    ScratchFolder dir;
    // The valid pair is written before prepare runs, so a case has to supply just the one thing it
    // breaks.
    fs::copy_file(kShippedSettings, dir / "settings.json");
    WriteWholeFile(dir / "job.json", ForwardJob().dump(2));
    if (!c.prepare(dir.path())) {
      // A non-fatal failure with continue: a machine that cannot make device nodes reports those
      // cases and still runs the rest.
      ADD_FAILURE() << c.name << ": cannot set up the case";
      continue;
    }
    const std::vector<std::string> before = FilesUnder(dir.path());
    // The quietest log level: the failure still reaches standard error.
    std::vector<std::string> args = c.args;
    args.push_back("--log-level=critical");
    const ProgramRun run = RunLauncher(args, dir.path());
    EXPECT_EQ(run.exit_code, 1) << c.name << "\n" << run.out << run.err;
    // The prefix and the message are joined before the search, so text between them would fail the
    // case too.
    EXPECT_THAT(run.err, HasSubstr("ERROR: CLI execution failed: " + c.message)) << c.name;
    // Counting line feeds holds the failure to one terminated line, with no second report and no
    // stray warning.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
    // Looks for traces by name: "output" is part of the default result name <stem>_output.json,
    // and ".tmp" ends the temporary files of the result write. A new case must therefore not
    // create files with either in their names; results named through -o are left to the case's own
    // check.
    for (const std::string& name : FilesUnder(dir.path())) {
      EXPECT_EQ(name.find("output"), std::string::npos) << c.name << ": " << name;
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << c.name << ": " << name;
    }
    c.check(dir.path());
  }
}

// A failed rerun writes no result, and the result of the earlier run keeps every byte.
TEST(BadRuns, FailedRerunLeavesTheEarlierResultAsItWas) {
  // One folder serves the first run and the reruns on purpose: the earlier result has to survive
  // the whole series of failures.
  ScratchFolder dir;
  fs::copy_file(kShippedSettings, dir / "settings.json");
  WriteWholeFile(dir / "job.json", ForwardJob().dump(2));
  ASSERT_EQ(RunLauncher({"job.json", "settings.json"}, dir.path()).exit_code, 0);
  const std::string earlier = ReadWholeFile(dir / "job_output.json");
  // An empty earlier result would make the comparisons below meaningless, so the test stops here.
  ASSERT_FALSE(earlier.empty());
  json refused = ForwardJob();
  // A negative resistivity is valid JSON, so this job gets past the parser and is stopped by the
  // value checks.
  refused["Model_position"][0]["Model_start"]["Res"][0] = -1.0;
  const struct {
    const char* name;
    std::string job;
    std::vector<std::string> args;
  } reruns[] = {
      {"mistyped settings path", ForwardJob().dump(2), {"job.json", "setings.json"}},
      {"job with a syntax error", "{\"N_Layer\": }", {"job.json", "settings.json"}},
      {"job the checks refuse", refused.dump(2), {"job.json", "settings.json"}},
      // A clash with an input is refused before anything is touched, and the input stays.
      {"result over the settings file", ForwardJob().dump(2), {"job.json", "settings.json", "-o", "settings.json"}},
  };
  for (const auto& rerun : reruns) {
    // Only the job is rewritten between reruns; the settings and the earlier outputs carry over.
    WriteWholeFile(dir / "job.json", rerun.job);
    EXPECT_EQ(RunLauncher(rerun.args, dir.path()).exit_code, 1) << rerun.name;
    EXPECT_EQ(ReadWholeFile(dir / "job_output.json"), earlier) << rerun.name;
    // Matters most for the rerun with -o settings.json, whose result would replace the settings.
    EXPECT_EQ(ReadWholeFile(dir / "settings.json"), ReadWholeFile(kShippedSettings)) << rerun.name;
  }
  // The exact list also shows that the mistyped setings.json was not created, and that the clash
  // left no settings.log or settings_ite.log, the names its output path would give the logs.
  EXPECT_EQ(FilesUnder(dir.path()),
            (std::vector<std::string>{"job.json", "job.log", "job_ite.log", "job_output.json", "settings.json"}))
      << "no partial or temporary file";
}

TEST(BadRuns, OutputsAreNamedFromTheWholeJobNameAndWrittenThroughLinks) {
  ScratchFolder dir;
  fs::copy_file(kShippedSettings, dir / "settings.json");
  // The two names differ only between their dots. Just the last extension is dropped, giving
  // survey.L1 and survey.L2; cutting at the first dot would make both jobs share survey.log and
  // survey_output.json.
  WriteWholeFile(dir / "survey.L1.json", ForwardJob().dump(2));
  WriteWholeFile(dir / "survey.L2.json", ForwardJob().dump(2));
  ASSERT_EQ(RunLauncher({"survey.L1.json", "settings.json"}, dir.path()).exit_code, 0);
  ASSERT_EQ(RunLauncher({"survey.L2.json", "settings.json"}, dir.path()).exit_code, 0);
  for (const char* name : {"survey.L1.log", "survey.L2.log", "survey.L1_ite.log", "survey.L2_ite.log",
                           "survey.L1_output.json", "survey.L2_output.json"}) {
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
  // The first job's log still names its own input after the second run, so the second did not
  // write over it.
  EXPECT_THAT(ReadWholeFile(dir / "survey.L1.log"), HasSubstr("survey.L1.json"));

  fs::create_directory(dir / "store");
  WriteWholeFile(dir / "store" / "result.json", "old");
  // The link and its target lie in different folders, which shows where the run puts its files:
  // the replacement happens beside the target, while the logs are named from the path given to -o.
  fs::create_symlink(dir / "store" / "result.json", dir / "result.json");
  ASSERT_EQ(RunLauncher({"survey.L1.json", "settings.json", "-o", "result.json"}, dir.path()).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "result.json")) << "the link stays a link";
  // The same job with the same settings must give the same bytes, so the result of the plain run
  // serves as the expected content and shows that "old" was replaced completely.
  EXPECT_EQ(ReadWholeFile(dir / "store" / "result.json"), ReadWholeFile(dir / "survey.L1_output.json"));
  // Neither a temporary file nor a log was left beside the target.
  EXPECT_EQ(FilesUnder(dir / "store"), std::vector<std::string>{"result.json"});
}

}  // namespace

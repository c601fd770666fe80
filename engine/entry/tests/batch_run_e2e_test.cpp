// Batch runs through the real launcher of the program folder, in scratch folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/entry/tests/forward_job_fixture.h"
#include "engine/forward/pass/tests/central_loop_truth.h"
#include "launcher/tests/run_program.h"

namespace {

namespace fs = std::filesystem;
using inversion::testing::CentralLoopHalfSpaceDbdt;
using nlohmann::json;
using quarvel_test::ForwardJob;
using quarvel_test::kGates;
using quarvel_test::ProgramRun;
using quarvel_test::ReadWholeFile;
using quarvel_test::RunLauncher;
using quarvel_test::ScratchFolder;
using quarvel_test::WriteWholeFile;
using ::testing::HasSubstr;

const fs::path kShippedSettings = quarvel_test::ShippedSettings();
class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(kShippedSettings, dir_ / "settings.json");
    WriteWholeFile(dir_ / "fwr.json", ForwardJob().dump(2));
  }
  // Back to the state after SetUp: only the settings file and the forward job.
  void Reset() {
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    SetUp();
  }
  ProgramRun Run(const std::vector<std::string>& args, const std::vector<quarvel_test::EnvChange>& env = {},
                 std::optional<rlim_t> file_size_limit = std::nullopt) {
    return RunLauncher(args, dir_.path(), env, file_size_limit);
  }
  std::vector<std::string> Files() const { return quarvel_test::FilesUnder(dir_.path()); }
  ScratchFolder dir_;
};

// True when text is prefix, then digits with the shape of `shape` ('9' stands for one digit, '+' for one or more
// digits, any other character for itself), then suffix.
bool HasShape(const std::string& text, const std::string& prefix, const std::string& shape) {
  if (text.rfind(prefix, 0) != 0) return false;
  size_t i = prefix.size();
  for (char c : shape) {
    if (c == '9' || c == '+') {
      if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
      ++i;
      while (c == '+' && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    } else if (i >= text.size() || text[i++] != c) {
      return false;
    }
  }
  return i == text.size();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(BatchRun, ForwardJobWritesResultLogAndIterationLog) {
  const ProgramRun run = Run({"fwr.json", "settings.json"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"fwr.json", "fwr.log", "fwr_ite.log", "fwr_output.json", "settings.json"}));

  const std::vector<std::string> log = Lines(ReadWholeFile(dir_ / "fwr.log"));
  ASSERT_GE(log.size(), 15u);
  EXPECT_EQ(log[0], "Applied 5 inline Orvex_Settings overrides from input file.");
  const std::vector<std::string> header(log.begin() + 1, log.begin() + 15);
  EXPECT_EQ(header[0], "Orvex TEM inversion program by Halvorn  - Version: 3.0.2");
  EXPECT_TRUE(HasShape(header[1], "Run date, time             : ", "9999-99-99 99:99:99")) << header[1];
  EXPECT_EQ(std::vector<std::string>(header.begin() + 2, header.end()),
            (std::vector<std::string>{
                "Orvex settings file        : " + (dir_ / "settings.json").string(),
                "Input file                 : " + (dir_ / "fwr.json").string(),
                "Model inv. parameter(s)    : Res, Thk",
                "Number of models           : 1",
                "Number of layers/model     : 3",
                "Number of data sets        : 1",
                "Total number of data points: 12",
                "Number of Threads          : 0",
                "Data space                 : log",
                "Forward solver             : Fast Hankel Transform (standard)",
                "Derivatives, type          : Native Fast Hankel sensitivities",
                "",
            }));
  EXPECT_EQ(log[log.size() - 3], "Writing output to file: fwr_output.json");
  EXPECT_EQ(log[log.size() - 2], "");
  EXPECT_TRUE(HasShape(log.back(), "Total run time          : ", "+.9 s")) << log.back();
  EXPECT_EQ(ReadWholeFile(dir_ / "fwr.log"), run.out) << "every log line goes to standard output as well";

  const std::string text = ReadWholeFile(dir_ / "fwr_output.json");
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.substr(0, 24), "{\n  \"Inversion_Result\": ");
  const json result = json::parse(text).at("Inversion_Result");
  const json job = ForwardJob();
  for (const auto& item : job.items()) EXPECT_TRUE(result.contains(item.key())) << item.key();
  EXPECT_EQ(result.at("Orvex_Settings").at("IteMax"), 0);
  EXPECT_EQ(result.at("Orvex_Settings").at("DOIcalc"), false);
  const json& position = result.at("Model_position").at(0);
  EXPECT_EQ(position.at("Model_result").at("Res"), json::parse("[80.0, 30.0, 150.0]"));
  EXPECT_EQ(position.at("Model_result").at("Dep"), json::parse("[70.0, 210.0]"));
  EXPECT_EQ(position.at("DOI"), 0);
  const json& forward = position.at("DataSet").at(0).at("dBdt_Fwr");
  ASSERT_EQ(forward.size(), static_cast<size_t>(kGates));
  for (const json& v : forward) EXPECT_TRUE(v.is_number_float() && std::isfinite(v.get<double>()) && v != 0.0);
}

TEST_F(BatchRun, MinimalLayoutOnOneLineWithTheSamePrediction) {
  ASSERT_EQ(Run({"fwr.json", "settings.json"}).exit_code, 0);
  const ProgramRun run = Run({"fwr.json", "settings.json", "--minimal", "-o", "out/min.json"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(fs::exists(dir_ / "out" / "min.log"));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "min_ite.log"));
  const std::string text = ReadWholeFile(dir_ / "out" / "min.json");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const json minimal = json::parse(text);
  EXPECT_FALSE(minimal.contains("Inversion_Result"));
  const json& dataset = minimal.at("Model_position").at(0).at("DataSet").at(0);
  const json full = json::parse(ReadWholeFile(dir_ / "fwr_output.json"));
  EXPECT_EQ(dataset.at("Predicted_dBdt"), full["Inversion_Result"]["Model_position"][0]["DataSet"][0]["dBdt_Fwr"]);
  EXPECT_EQ(dataset.at("Times").size(), static_cast<size_t>(kGates));
}

TEST_F(BatchRun, BothBuildsFromAnyFolderGiveIdenticalResults) {
  ScratchFolder elsewhere;
  const std::string job = (dir_ / "fwr.json").string();
  const std::string settings = (dir_ / "settings.json").string();
  const ProgramRun sse2 =
      RunLauncher({job, settings, "-o", (dir_ / "sse2.json").string()}, elsewhere.path(), {{"ORVEX_ISA", "sse2"}});
  const ProgramRun host = RunLauncher({job, settings, "-o", (dir_ / "host.json").string()}, elsewhere.path(),
                                      {{"ORVEX_ISA", std::nullopt}});
  ASSERT_EQ(sse2.exit_code, 0) << sse2.out << sse2.err;
  ASSERT_EQ(host.exit_code, 0) << host.out << host.err;
  EXPECT_EQ(ReadWholeFile(dir_ / "sse2.json"), ReadWholeFile(dir_ / "host.json"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "nothing lands in the working folder";
}

TEST_F(BatchRun, InlineOverrideOfAnUnknownKeyIsWarnedAndNotAdded) {
  json job = ForwardJob();
  job["Orvex_Settings"] = json::parse(R"({"IteMax": 0, "NotASetting": 1})");
  WriteWholeFile(dir_ / "fwr.json", job.dump());
  const ProgramRun run = Run({"fwr.json", "settings.json"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::vector<std::string> log = Lines(ReadWholeFile(dir_ / "fwr.log"));
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "[WARN ] Orvex_Settings override 'NotASetting' ignored (no matching field in settings file).");
  EXPECT_EQ(log[1], "Applied 1 inline Orvex_Settings override from input file.");
  const json settings = json::parse(ReadWholeFile(dir_ / "fwr_output.json"))["Inversion_Result"]["Orvex_Settings"];
  EXPECT_FALSE(settings.contains("NotASetting"));
  EXPECT_EQ(settings.at("IteMax"), 0);
}

TEST_F(BatchRun, IpModelForcesLinearDataInTheHeaderAndTheEchoedSettings) {
  json job = ForwardJob();
  job["IP_model"] = true;
  job["Model_position"][0]["Model_start"]["IP_Cha"] = std::vector<double>(3, 0.1);
  job["Model_position"][0]["Model_start"]["IP_Tau"] = std::vector<double>(3, 1e-3);
  job["Model_position"][0]["Model_start"]["IP_Pow"] = std::vector<double>(3, 0.5);
  WriteWholeFile(dir_ / "fwr.json", job.dump());
  const ProgramRun run = Run({"fwr.json", "settings.json"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("[WARN ] IP_model=true forces LogData=false. IP responses can be signed, so "
                                 "inversion will use linear data space.\n"));
  EXPECT_THAT(run.out, HasSubstr("\nModel inv. parameter(s)    : Res, Thk, IP_Cha, IP_Tau, IP_Pow\n"));
  EXPECT_THAT(run.out, HasSubstr("\nData space                 : linear\n"));
  const json result = json::parse(ReadWholeFile(dir_ / "fwr_output.json")).at("Inversion_Result");
  EXPECT_EQ(result.at("Orvex_Settings").at("LogData"), false);
  EXPECT_EQ(result.at("ParTypes_InUse"), json::parse("[0, 1, 2, 3, 4]"));
  const json& position = result.at("Model_position").at(0);
  EXPECT_EQ(position.at("DOI_IP_Cha"), 0);
  EXPECT_EQ(position.at("Model_result").at("IP_Pow").size(), 3u);
}

TEST_F(BatchRun, InvertedTransmitterHeightIsInTheModelResult) {
  json settings = json::parse(ReadWholeFile(dir_ / "settings.json"));
  settings["ParTypes"].push_back("TxHeight");
  settings["ParMin"].push_back(1.0);
  settings["ParMax"].push_back(100.0);
  for (const char* key : {"StepMax", "StepMaxUp", "StepMaxDown", "StepMin", "Damp_MaxDiag_Scaling",
                          "Damp_MaxDiag_ScalingMax", "Damp_MaxDiag_ScalingUp", "Damp_FactorUp"}) {
    settings[key].push_back(json(settings[key][0]));
  }
  WriteWholeFile(dir_ / "settings.json", settings.dump());
  json job = ForwardJob();
  job["TxHeight_inv"] = true;
  job["Orvex_Settings"]["IteMax"] = 2;
  job["Model_position"][0]["Model_start"]["TxHeight"] = 30.0;
  job["Model_position"][0]["DataSet"][0]["RxTxGeo"]["RxCoil_XYZPos"] = {0.0, 0.0, -30.0};
  job["Model_position"][0]["DataSet"][0]["RxTxGeo"]["TxLoop_XYZPos"] = {0.0, 0.0, -30.0};
  WriteWholeFile(dir_ / "fwr.json", job.dump());
  const ProgramRun run = Run({"fwr.json", "settings.json"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const json model =
      json::parse(ReadWholeFile(dir_ / "fwr_output.json"))["Inversion_Result"]["Model_position"][0].at("Model_result");
  ASSERT_TRUE(model.contains("TxHeight")) << model.dump();
  EXPECT_TRUE(model.at("TxHeight").is_number_float());
  // Fitting the placeholder data drives the height towards its lower bound; it stays within its bounds.
  EXPECT_GE(model.at("TxHeight").get<double>(), 1.0);
  EXPECT_LT(model.at("TxHeight").get<double>(), 30.0);
  EXPECT_FALSE(model.contains("RxTxDist")) << "only what the job inverts";
}

TEST_F(BatchRun, FailuresAreReportedInTheLogWithExitOne) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void()> prepare;
    std::string message;
  };
  json no_std = ForwardJob();
  no_std["Model_position"][0]["DataSet"][0].erase("Std_Inp");
  json bad_start = ForwardJob();
  bad_start["Model_position"][0]["Model_start"]["Thk"] = json::parse("[70.0]");
  const Case cases[] = {
      {"missing settings", {"fwr.json", "absent.json"}, [] {}, "Unable to open settings file: absent.json"},
      {"settings folder",
       {"fwr.json", "settings_folder"},
       [&] { fs::create_directory(dir_ / "settings_folder"); },
       "Unable to open settings file: settings_folder"},
      {"reader error",
       {"fwr.json", "settings.json"},
       [&] { WriteWholeFile(dir_ / "fwr.json", no_std.dump()); },
       "Model position 0: dataset 0: Field 'Std_Inp' must be an array."},
      {"syntax error",
       {"fwr.json", "settings.json"},
       [&] { WriteWholeFile(dir_ / "fwr.json", "{\"N_Layer\": }"); },
       "[json.exception.parse_error.101] parse error at line 1"},
  };
  for (const Case& c : cases) {
    Reset();
    c.prepare();
    const ProgramRun run = Run(c.args);
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_THAT(run.out, HasSubstr("[ERROR] CLI execution failed: " + c.message)) << c.name;
    EXPECT_THAT(ReadWholeFile(dir_ / "fwr.log"), HasSubstr("[ERROR] CLI execution failed: " + c.message)) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "fwr_output.json")) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "fwr.err")) << c.name;
  }
  // A start model the job rejects: the iteration log was already created, empty, and no run time is logged.
  Reset();
  WriteWholeFile(dir_ / "fwr.json", bad_start.dump());
  const ProgramRun run = Run({"fwr.json", "settings.json"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out, HasSubstr("[ERROR] CLI execution failed: "));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("Total run time")));
  EXPECT_TRUE(fs::exists(dir_ / "fwr_ite.log"));
  EXPECT_EQ(ReadWholeFile(dir_ / "fwr_ite.log"), "");
}

TEST_F(BatchRun, LogNeverOverwritesAnInputOrTheResult) {
  fs::rename(dir_ / "fwr.json", dir_ / "job.log");
  const std::string job = ReadWholeFile(dir_ / "job.log");
  ProgramRun run = Run({"job.log", "settings.json"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("ERROR: CLI execution failed: The log file "));
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line";
  EXPECT_EQ(ReadWholeFile(dir_ / "job.log"), job) << "the input is untouched";

  run = Run({"job.log", "settings.json", "-o", "result.log"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("ERROR: CLI execution failed: The log file and the result file"));
  EXPECT_EQ(Files(), (std::vector<std::string>{"job.log", "settings.json"}));
}

TEST_F(BatchRun, FailedResultWriteLeavesNoPartialAndTheOlderResultAsItWas) {
  WriteWholeFile(dir_ / "fwr_output.json", "older result");
  // Every file of the run is capped below the result's size, as on a disk that fills up during the write.
  const ProgramRun run = Run({"fwr.json", "settings.json"}, {}, 4096);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out, HasSubstr("[ERROR] CLI execution failed: Unable to write output file: fwr_output.json ("));
  EXPECT_THAT(run.err, HasSubstr("ERROR: CLI execution failed: Unable to write output file: fwr_output.json ("));
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"fwr.json", "fwr.log", "fwr_ite.log", "fwr_output.json", "settings.json"}))
      << "no temporary file is left";
  EXPECT_EQ(ReadWholeFile(dir_ / "fwr_output.json"), "older result");
}

// The pid of a process that has ended and been reaped.
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// A run removes what killed runs left of its result's temporary files, and nothing else: not a file of a writer
// that still runs, not a file of another name, not a link of that name nor the file behind it.
TEST_F(BatchRun, StaleTemporaryResultFilesOfEndedRunsAreRemoved) {
  const std::string dead = std::to_string(EndedProcess());
  const std::string live = std::to_string(getpid());
  const std::string result = "fwr_output.json";
  fs::create_directory(dir_ / "store");
  WriteWholeFile(dir_ / "store" / "foreign.txt", "not the engine's");
  const std::vector<std::string> stale = {result + "." + dead + "-0.tmp", result + "." + dead + "-99.tmp"};
  const std::vector<std::string> kept = {
      result + "." + live + "-0.tmp",    // a writer that still runs
      result + "." + dead + "-100.tmp",  // beyond the writer's attempts
      // Not the writer's spelling.
      result + "." + dead + "-0.tmp.bak",
      result + ".0" + dead + "-0.tmp",
      result + "." + dead + ".tmp",
      // Ids of no process: kill would take a negative one for a process group.
      result + ".0-0.tmp",
      result + ".-" + dead + "-0.tmp",
      // Other outputs' names.
      "fwr.log." + dead + "-0.tmp",
      "other.json." + dead + "-0.tmp",
  };
  for (const std::string& name : stale) WriteWholeFile(dir_ / name, "{\"Inversion_Result\": {");
  for (const std::string& name : kept) WriteWholeFile(dir_ / name, name);
  const std::string link = result + "." + dead + "-1.tmp";
  fs::create_symlink(dir_ / "store" / "foreign.txt", dir_ / link);

  const ProgramRun run = Run({"fwr.json", "settings.json", "--log-level=debug"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  for (const std::string& name : stale) {
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    EXPECT_THAT(run.out, HasSubstr("[DEBUG] Removed the temporary file " + name + " of a run")) << name;
  }
  for (const std::string& name : kept) EXPECT_EQ(ReadWholeFile(dir_ / name), name) << name;
  EXPECT_TRUE(fs::is_symlink(dir_ / link));
  EXPECT_EQ(ReadWholeFile(dir_ / "store" / "foreign.txt"), "not the engine's");
  EXPECT_TRUE(json::parse(ReadWholeFile(dir_ / result)).contains("Inversion_Result"));

  // A result written through a link: the temporary files lie beside the file it resolves to, under its name.
  Reset();
  fs::create_directory(dir_ / "store");
  WriteWholeFile(dir_ / "store" / "r.json", "older");
  fs::create_symlink(dir_ / "store" / "r.json", dir_ / "link.json");
  WriteWholeFile(dir_ / "store" / ("r.json." + dead + "-0.tmp"), "{");
  WriteWholeFile(dir_ / ("link.json." + dead + "-0.tmp"), "not a name the writer makes here");
  ASSERT_EQ(Run({"fwr.json", "settings.json", "-o", "link.json"}).exit_code, 0);
  EXPECT_EQ(quarvel_test::FilesUnder(dir_ / "store"), std::vector<std::string>{"r.json"});
  EXPECT_TRUE(fs::exists(dir_ / ("link.json." + dead + "-0.tmp")));
}

// Runs the launcher in the scratch folder with the file permissions in force even for root, whose
// DAC override is dropped from the capabilities the launcher may have.
ProgramRun RunUnderFilePermissions(const fs::path& cwd, const std::vector<std::string>& args) {
  if (geteuid() != 0) return RunLauncher(args, cwd);
  std::vector<std::string> all = {"--bounding-set=-dac_override,-dac_read_search,-fowner",
                                  quarvel_test::Launcher().string()};
  all.insert(all.end(), args.begin(), args.end());
  return quarvel_test::RunProgram("setpriv", "setpriv", all, cwd);
}

// A job folder the run may not write into: the failure says why, and an older result stays.
TEST_F(BatchRun, ReadOnlyJobFolderNamesTheSystemsReason) {
  fs::create_directory(dir_ / "ro");
  fs::copy_file(dir_ / "fwr.json", dir_ / "ro" / "fwr.json");
  struct Writable {
    fs::path folder;
    ~Writable() { fs::permissions(folder, fs::perms::owner_all); }
  } restore{dir_ / "ro"};
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  ProgramRun run = RunUnderFilePermissions(dir_.path(), {"ro/fwr.json", "settings.json"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "ERROR: CLI execution failed: Unable to open iteration log file: ro/fwr_ite.log (Permission "
            "denied).\n");

  // The logs of an earlier run can still be written; the result, made new beside them, cannot.
  fs::permissions(dir_ / "ro", fs::perms::owner_all);
  ASSERT_EQ(Run({"ro/fwr.json", "settings.json"}).exit_code, 0);
  const std::string earlier = ReadWholeFile(dir_ / "ro" / "fwr_output.json");
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  run = RunUnderFilePermissions(dir_.path(), {"ro/fwr.json", "settings.json"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "ERROR: CLI execution failed: Unable to open output file: ro/fwr_output.json (Permission "
            "denied).\n");
  EXPECT_EQ(ReadWholeFile(dir_ / "ro" / "fwr_output.json"), earlier);
}

TEST_F(BatchRun, LogPathThatIsAFolderCostsOnlyTheLog) {
  ASSERT_EQ(Run({"fwr.json", "settings.json"}).exit_code, 0);
  const std::string logged = ReadWholeFile(dir_ / "fwr_output.json");
  fs::remove(dir_ / "fwr_output.json");
  fs::remove(dir_ / "fwr.log");
  fs::create_directory(dir_ / "fwr.log");
  const ProgramRun run = Run({"fwr.json", "settings.json"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::vector<std::string> out = Lines(run.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0],
            "[WARN ] Unable to open log file fwr.log (Is a directory); this run's lines go to the console only.");
  EXPECT_EQ(std::count(out.begin(), out.end(), out[0]), 1);
  EXPECT_THAT(run.out, HasSubstr("\nWriting output to file: fwr_output.json\n"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadWholeFile(dir_ / "fwr_output.json"), logged) << "the same result as with a log";
  EXPECT_TRUE(fs::is_directory(dir_ / "fwr.log"));
  EXPECT_TRUE(fs::is_empty(dir_ / "fwr.log"));
}

// The engine's own prediction of the forward job, as observed data.
std::vector<double> SyntheticData(const fs::path& dir) {
  const json result = json::parse(ReadWholeFile(dir / "fwr_output.json"));
  return result["Inversion_Result"]["Model_position"][0]["DataSet"][0]["dBdt_Fwr"].get<std::vector<double>>();
}

// A gate whose relative error is 0 is masked: whatever value it holds, the inversion ends with the same model
// bit for bit, in both data spaces. The same tripled value with an error of 3 % moves the model.
TEST_F(BatchRun, GateWithStdZeroCarriesNoWeight) {
  ASSERT_EQ(Run({"fwr.json", "settings.json"}).exit_code, 0);
  const std::vector<double> data = SyntheticData(dir_.path());
  constexpr int kMasked = 4;
  const auto invert = [&](bool log_data, double factor, double std_rel) {
    json job = ForwardJob();
    json& dataset = job["Model_position"][0]["DataSet"][0];
    dataset["dBdt_Inp"] = data;
    dataset["dBdt_Inp"][kMasked] = data[kMasked] * factor;
    dataset["Std_Inp"][kMasked] = std_rel;
    job["Model_position"][0]["Model_start"]["Res"] = {60.0, 40.0, 120.0};
    job["Orvex_Settings"]["IteMax"] = 10;
    job["Orvex_Settings"]["LogData"] = log_data;
    WriteWholeFile(dir_ / "inv.json", job.dump());
    const ProgramRun run = Run({"inv.json", "settings.json"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return json::parse(ReadWholeFile(dir_ / "inv_output.json"))["Inversion_Result"]["Model_position"][0];
  };
  for (const bool log_data : {true, false}) {
    const json masked = invert(log_data, 1.0, 0.0);
    const json tripled = invert(log_data, 3.0, 0.0);
    EXPECT_EQ(tripled.at("Model_result"), masked.at("Model_result")) << "LogData " << log_data;
    EXPECT_EQ(tripled.at("DataFit"), masked.at("DataFit")) << "LogData " << log_data;
    EXPECT_LT(masked.at("DataFit").get<double>(), 1.0) << masked.dump();
    EXPECT_NE(invert(log_data, 3.0, 0.03).at("Model_result"), masked.at("Model_result")) << "LogData " << log_data;
  }
}

// The earlier the waveform starts, the fewer of the solver's late times its convolution keeps (a time t needs
// t - first node within them; the periodic repetition keeps fewer still, of a longer grid). A job whose waveform
// leaves its gates without times is refused like a gate beyond the solver's times; one that keeps them runs and
// meets the closed form of its half-space: a step on at the first node and off at 0, repeated with alternating
// signs every PeriodTime (three earlier pulses) when the repetition is on.
TEST_F(BatchRun, WaveformStartingTooEarlyForTheSolverTimesIsRefused) {
  struct Case {
    bool repetition;
    double first_node;
    std::string refusal;  // empty: the job runs
  };
  const std::string place = "Model position 0, dataset 0: the 'Waveform' starts at ";
  const Case cases[] = {
      {false, -0.05, ""},
      {false, -0.079,
       place + "-0.079 s, too early for the forward solver's times, 1e-08 s to 0.0794328 s for 'PeriodTime' 0.02 s: "
               "its convolution keeps them only up to 0.000398107 s, before gate 9 closes at 0.000476164 s."},
      {false, -0.1,
       place + "-0.1 s, too early for the forward solver's times, 1e-08 s to 0.0794328 s for 'PeriodTime' 0.02 s: "
               "its convolution keeps none of them."},
      {true, -0.05, ""},
      {true, -0.1, ""},
      {true, -0.7,
       place + "-0.7 s, too early for the forward solver's times, 1e-08 s to 0.794328 s for 'PeriodTime' 0.02 s, "
               "0.630957 s after the periodic repetition: its convolution keeps none of them."},
  };
  constexpr double kPeriod = 0.02;
  constexpr double kSigma = 0.01;
  const double radius = 40.0 / std::sqrt(M_PI);
  for (const Case& c : cases) {
    const std::string name =
        std::string(c.repetition ? "repeated" : "single") + " pulse from " + json(c.first_node).dump() + " s";
    json job = ForwardJob();
    job["Model_position"][0]["Model_start"]["Res"] = {1.0 / kSigma, 1.0 / kSigma, 1.0 / kSigma};
    job["Orvex_Settings"]["Waveform_Rep"] = c.repetition;
    json& dataset = job["Model_position"][0]["DataSet"][0];
    dataset["LP_Filter"] = {{"N_Filt", 0}, {"CutOff", json::array()}};
    dataset["Waveform"] = {{"Time", {c.first_node, c.first_node + 1e-8, -1e-8, 0.0}},
                           {"Amplitude", {0.0, 1.0, 1.0, 0.0}},
                           {"PeriodTime", kPeriod}};
    Reset();
    WriteWholeFile(dir_ / "wave.json", job.dump());
    const ProgramRun run = Run({"wave.json", "settings.json", "--log-level=critical"});
    if (!c.refusal.empty()) {
      EXPECT_EQ(run.exit_code, 1) << name << "\n" << run.out << run.err;
      EXPECT_EQ(run.err, "ERROR: CLI execution failed: " + c.refusal + "\n") << name;
      EXPECT_FALSE(fs::exists(dir_ / "wave_output.json")) << name;
      continue;
    }
    ASSERT_EQ(run.exit_code, 0) << name << "\n" << run.out << run.err;
    const json result = json::parse(ReadWholeFile(dir_ / "wave_output.json"));
    const std::vector<double> predicted =
        result["Inversion_Result"]["Model_position"][0]["DataSet"][0].at("dBdt_Fwr").get<std::vector<double>>();
    ASSERT_EQ(predicted.size(), static_cast<size_t>(kGates)) << name;
    // The response to the waveform, averaged over each (square) gate by Simpson's rule.
    const auto pulses = [&](double t) {
      double sum = 0.0;
      for (int j = 0; j < (c.repetition ? 4 : 1); ++j) {
        const double sign = j % 2 == 0 ? 1.0 : -1.0;
        sum += sign * (CentralLoopHalfSpaceDbdt(kSigma, radius, t + j * kPeriod) -
                       CentralLoopHalfSpaceDbdt(kSigma, radius, t + j * kPeriod - c.first_node));
      }
      return sum;
    };
    for (int g = 0; g < kGates; ++g) {
      const double open = dataset["Time_Open"][g].get<double>();
      const double close = dataset["Time_Close"][g].get<double>();
      constexpr int kSteps = 200;
      const double h = (close - open) / kSteps;
      double integral = pulses(open) + pulses(close);
      for (int i = 1; i < kSteps; ++i) integral += (i % 2 == 1 ? 4.0 : 2.0) * pulses(open + i * h);
      const double expected = integral * h / 3.0 / (close - open);
      // The square loop meets the closed form of the circle of its area to about 0.2 %.
      EXPECT_NEAR(predicted[g], expected, 0.005 * expected) << name << ", gate " << g;
    }
  }
}

// A start value beyond a bound, however far (one whose conductivity or depth the solver cannot take), starts the
// inversion from that bound: the run inverts the noise-free data of the true model (80, 30, 150 ohm-m over 70 and
// 140 m) exactly as one that starts at the bound, to a fit below 1 with the shallow layers found again.
TEST_F(BatchRun, StartValueBeyondABoundInvertsAsAStartAtThatBound) {
  ASSERT_EQ(Run({"fwr.json", "settings.json"}).exit_code, 0);
  const std::vector<double> data = SyntheticData(dir_.path());
  const auto invert = [&](const std::string& key, int index, double value) {
    json job = ForwardJob();
    job["Model_position"][0]["DataSet"][0]["dBdt_Inp"] = data;
    job["Model_position"][0]["Model_start"][key][index] = value;
    // Twenty iterations with steps of up to a factor 2 reach the true layering from either start.
    job["Orvex_Settings"]["IteMax"] = 20;
    job["Orvex_Settings"]["StepMax"] = {2.0, 2.0};
    // Thickness bounds around the true layering, so that a start at either of them still finds the fit.
    job["Orvex_Settings"]["ParMin"] = {0.1, 5.0};
    job["Orvex_Settings"]["ParMax"] = {1e5, 500.0};
    WriteWholeFile(dir_ / "inv.json", job.dump());
    const ProgramRun run = Run({"inv.json", "settings.json"});
    EXPECT_EQ(run.exit_code, 0) << key << " " << value << "\n" << run.out << run.err;
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("not finite"))) << key << " " << value;
    return json::parse(ReadWholeFile(dir_ / "inv_output.json"))["Inversion_Result"]["Model_position"][0];
  };
  struct Case {
    std::string key;
    int index;
    double value;
    double bound;
  };
  const Case cases[] = {{"Res", 2, 1e-300, 0.1}, {"Res", 2, 0.01, 0.1}, {"Res", 2, 1e308, 1e5},
                        {"Thk", 1, 1e-300, 5.0}, {"Thk", 1, 0.01, 5.0}, {"Thk", 1, 1e308, 500.0}};
  for (const Case& c : cases) {
    const json beyond = invert(c.key, c.index, c.value);
    const json at_bound = invert(c.key, c.index, c.bound);
    const std::string name = c.key + " " + std::to_string(c.index) + " at " + json(c.value).dump();
    EXPECT_EQ(beyond.at("Model_result"), at_bound.at("Model_result")) << name;
    EXPECT_EQ(beyond.at("DataFit"), at_bound.at("DataFit")) << name;
    EXPECT_EQ(beyond.at("Model_start").at(c.key).at(c.index), json(c.value)) << name << ": the job's own start";
    EXPECT_LT(beyond.at("DataFit").get<double>(), 1.0) << name << " " << beyond.dump();
    EXPECT_NEAR(beyond.at("Model_result").at("Res").at(0).get<double>(), 80.0, 2.0) << name;
    EXPECT_NEAR(beyond.at("Model_result").at("Thk").at(0).get<double>(), 70.0, 3.0) << name;
  }
}

// Log-log interpolation of a decay given at increasing times.
double LogLogAt(const std::vector<double>& t, const std::vector<double>& v, double at) {
  const size_t i = static_cast<size_t>(std::upper_bound(t.begin(), t.end(), at) - t.begin());
  const double f = std::log(at / t[i - 1]) / std::log(t[i] / t[i - 1]);
  return std::exp(std::log(v[i - 1]) + f * std::log(v[i] / v[i - 1]));
}

// A dataset without gates and data is predicted at the solver's own times, in the full and the minimal result;
// between its times it follows the decay that the gated dataset of the same loop integrates.
TEST_F(BatchRun, InterpolatedDatasetIsPredictedAtTheSolverTimes) {
  json job = ForwardJob();
  json interpolated = job["Model_position"][0]["DataSet"][0];
  for (const char* key : {"dBdt_Inp", "Std_Inp", "Time_Open", "Time_Close", "Time_Cen"})
    interpolated[key] = json::array();
  job["Model_position"][0]["DataSet"].push_back(interpolated);
  job["Model_position"][0]["N_DataSet"] = 2;
  WriteWholeFile(dir_ / "both.json", job.dump());
  ProgramRun run = Run({"both.json", "settings.json"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  run = Run({"both.json", "settings.json", "--minimal", "-o", "min.json"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  const json full = json::parse(ReadWholeFile(dir_ / "both_output.json"))["Inversion_Result"]["Model_position"][0];
  const json minimal = json::parse(ReadWholeFile(dir_ / "min.json"))["Model_position"][0]["DataSet"][1];
  const std::vector<double> times = minimal.at("Times").get<std::vector<double>>();
  const std::vector<double> predicted = full.at("DataSet").at(1).at("dBdt_Fwr").get<std::vector<double>>();
  EXPECT_EQ(minimal.at("Predicted_dBdt"), full.at("DataSet").at(1).at("dBdt_Fwr"));
  ASSERT_EQ(predicted.size(), times.size());
  ASSERT_GT(times.size(), static_cast<size_t>(kGates));
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_TRUE(std::isfinite(predicted[i]) && predicted[i] > 0.0) << i << ": " << predicted[i];
    if (i > 0) {
      EXPECT_GT(times[i], times[i - 1]);
    }
  }

  // The gated prediction is the mean over a gate of +-10 % around its centre: within 3 % of the decay there.
  const json& gated = full.at("DataSet").at(0);
  const std::vector<double> gate_values = gated.at("dBdt_Fwr").get<std::vector<double>>();
  for (int g = 0; g < kGates; ++g) {
    const double centre = 0.5 * (gated["Time_Open"][g].get<double>() + gated["Time_Close"][g].get<double>());
    EXPECT_NEAR(LogLogAt(times, predicted, centre) / gate_values[g], 1.0, 0.03) << "gate " << g;
  }
  ASSERT_EQ(Run({"fwr.json", "settings.json"}).exit_code, 0);
  EXPECT_EQ(gated.at("dBdt_Fwr"), json(SyntheticData(dir_.path()))) << "the gated dataset is predicted as alone";
}

// An LCI job whose middle position has no datasets: the run goes to the end, the position has DataFit 0 and its
// model leaves the start model towards its fitted neighbours, which the lateral constraints tie it to.
TEST_F(BatchRun, LateralJobWithAnEmptyMiddlePositionRunsToTheEnd) {
  ASSERT_EQ(Run({"fwr.json", "settings.json"}).exit_code, 0);
  const std::vector<double> data = SyntheticData(dir_.path());
  json job = ForwardJob();
  json position = job["Model_position"][0];
  position["DataSet"][0]["dBdt_Inp"] = data;
  position["Model_start"]["Res"] = {60.0, 40.0, 120.0};
  position["LCon_Res"] = {1.3, 1.3, 1.3};
  position["LCon_Thk"] = {1.05, 1.05};
  job["Model_position"] = json::array();
  for (int i = 0; i < 3; ++i) {
    position["XYZ"] = {50.0 * i, 0.0, 0.0};
    position["StaNum"] = i;
    job["Model_position"].push_back(position);
  }
  job["Model_position"][1]["DataSet"] = json::array();
  job["Model_position"][1]["N_DataSet"] = 0;
  job["N_Model_position"] = 3;
  job["Orvex_Settings"]["IteMax"] = 10;
  job["Orvex_Settings"]["DOIcalc"] = true;
  WriteWholeFile(dir_ / "lci.json", job.dump());
  const ProgramRun run = Run({"lci.json", "settings.json"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("\nLateral constraint mode     : LCI\n"));
  EXPECT_THAT(run.out, HasSubstr("\nInversion job complete.\n"));
  EXPECT_THAT(run.out, HasSubstr("\nTotal run time          : "));

  const json positions = json::parse(ReadWholeFile(dir_ / "lci_output.json"))["Inversion_Result"]["Model_position"];
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_EQ(positions[1].at("DataFit"), 0.0);
  EXPECT_EQ(positions[1].at("DataSet"), json::array());
  for (int i : {0, 2}) EXPECT_LT(positions[i].at("DataFit").get<double>(), 1.0) << positions[i].dump();
  // Distance in log space from the middle's model to its neighbours' mean, summed over the parameters.
  const auto misfit = [&](const json& res, const json& thk) {
    double sum = 0.0;
    for (const auto& [key, middle] : {std::pair{"Res", res}, {"Thk", thk}}) {
      for (size_t k = 0; k < middle.size(); ++k) {
        const double neighbours = 0.5 * (positions[0]["Model_result"][key][k].get<double>() +
                                         positions[2]["Model_result"][key][k].get<double>());
        sum += std::abs(std::log(middle[k].get<double>() / neighbours));
      }
    }
    return sum;
  };
  const json& middle = positions[1].at("Model_result");
  EXPECT_LT(misfit(middle["Res"], middle["Thk"]),
            misfit(position["Model_start"]["Res"], position["Model_start"]["Thk"]))
      << middle.dump();
}

TEST_F(BatchRun, IpDataOfAChargeableLayerAreInvertedBackWithTheirDois) {
  // The settings learn the three IP types, with the steps and damping of the resistivity.
  json settings = json::parse(ReadWholeFile(dir_ / "settings.json"));
  const std::map<std::string, std::vector<double>> bounds{{"ParMin", {0.0, 1e-5, 0.1}}, {"ParMax", {0.95, 1.0, 1.0}}};
  for (auto& item : settings.items()) {
    json& list = item.value();
    if (!list.is_array() || list.size() != settings.at("ParTypes").size() || item.key() == "ParTypes") continue;
    for (int k = 0; k < 3; ++k) list.push_back(bounds.count(item.key()) ? json(bounds.at(item.key())[k]) : list[0]);
  }
  for (const char* type : {"IP_Cha", "IP_Tau", "IP_Pow"}) settings["ParTypes"].push_back(type);
  WriteWholeFile(dir_ / "settings.json", settings.dump(2));
  // Synthetic data of a chargeable middle layer from the engine's own forward job.
  json job = ForwardJob();
  job["IP_model"] = true;
  json& start = job["Model_position"][0]["Model_start"];
  start["IP_Cha"] = {0.0, 0.4, 0.0};
  start["IP_Tau"] = {1e-3, 1e-3, 1e-3};
  start["IP_Pow"] = {0.5, 0.5, 0.5};
  WriteWholeFile(dir_ / "fwr.json", job.dump());
  const ProgramRun forward = Run({"fwr.json", "settings.json"});
  ASSERT_EQ(forward.exit_code, 0) << forward.out << forward.err;
  const json data =
      json::parse(ReadWholeFile(dir_ / "fwr_output.json")).at("Inversion_Result")["Model_position"][0]["DataSet"][0];

  // Inverted from a start model without the true IP values.
  job["Model_position"][0]["DataSet"][0]["dBdt_Inp"] = data.at("dBdt_Fwr");
  start["Res"] = {60.0, 40.0, 120.0};
  start["IP_Cha"] = {0.1, 0.1, 0.1};
  job["Orvex_Settings"]["IteMax"] = 20;
  job["Orvex_Settings"]["DOIcalc"] = true;
  WriteWholeFile(dir_ / "inv.json", job.dump());
  const ProgramRun inversion = Run({"inv.json", "settings.json"});
  ASSERT_EQ(inversion.exit_code, 0) << inversion.out << inversion.err;
  const json position =
      json::parse(ReadWholeFile(dir_ / "inv_output.json")).at("Inversion_Result")["Model_position"][0];
  EXPECT_LT(position.at("DataFit").get<double>(), 1.5) << position.dump();
  const double charge = position.at("Model_result").at("IP_Cha").at(1).get<double>();
  EXPECT_GT(charge, 0.2) << position.dump();
  EXPECT_LT(charge, 0.8) << position.dump();
  for (const char* key : {"DOI_IP_Cha", "DOI_IP_Tau", "DOI_IP_Pow"}) {
    EXPECT_TRUE(position.at(key).is_number()) << key << " " << position.dump();
  }
}

}  // namespace

// The engine job run against the fake engine: job contents, read-back by
// moment name, and every way a run can fail.
#include "gui/App_functions/orvex_run.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gui/App_functions/tests/fake_program_folder.h"
#include "wqb_reader/file_readers/protocol/errors.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeProgramFolder;
using testing::kCompleteSystem;
using testing::ReadWholeFile;
using testing::replace_line;
using testing::ScopedEnv;
using testing::StdoutOf;
using testing::WriteWholeFile;
using wqb::protocol::ValueError;

// The small ground system of the reader tests: 40 m x 40 m, 7 LM and 8 HM gates.
SystemClass LoadedSystem(const FakeProgramFolder& program, const std::string& text = kCompleteSystem) {
  SystemClass s;
  // load_wqs takes no argument, so the path must be set and the file written before it runs. The
  // gate times are worked out last, from the loaded system and its stack size.
  s.wqsFilePath = program.path() / "morvik5_test.wqs";
  WriteWholeFile(s.wqsFilePath, text);
  s.load_wqs();
  s.set_stack_size(DefaultClass().InstrumentType_StackTime);
  s.get_gate_times();
  return s;
}

// Objects of this json type compare without regard to key order, so the checks below fix names and
// values but not the sequence of keys.
json Job(const fs::path& path) { return json::parse(ReadWholeFile(path)); }

TEST(OrvexRun, ForwardJobSendsEveryGateAndReadsTheResponseBack) {
  FakeProgramFolder program;
  SystemClass s = LoadedSystem(
      program, replace_line(kCompleteSystem, "LM_Waveform_Time", "LM_Waveform_Time = 0.0, 10.0, 200.0, 1000.0"));
  s.Inv_ModelNorm = 1;
  s.DOIMaxDepth = 541;
  const fs::path job_path = program.run_folder() / "fwr.json";
  Orvex_Fwr_Inv_1mod_LM_HM(s, TrueModClass(), job_path, false, program.path());

  const json job = Job(job_path);
  // A forward run asks for zero iterations and no DOI, while the norm and the depth come from the
  // two settings changed above.
  EXPECT_EQ(job["Orvex_Settings"], json::parse(R"({"DOIdepthMax": 541, "NormType_VerticalCon": 1, "IteMax": 0,
                                                  "DOIcalc": false, "DOIreUseG": false, "LogData": false})"));
  EXPECT_EQ(job["Smooth_model"], false);
  EXPECT_EQ(job["N_Layer"], 3);
  const json& p = job["Model_position"][0];
  EXPECT_EQ(p["Model_start"]["Res"], json::parse("[80.0, 30.0, 150.0]"));
  EXPECT_EQ(p["VCon_Res"], json::array());
  ASSERT_EQ(p["N_DataSet"], 2);
  const json& lm = p["DataSet"][0];
  const json& hm = p["DataSet"][1];
  EXPECT_EQ(lm["Time_Cen"].get<std::vector<double>>(), s.Model.time_center_LM);
  EXPECT_EQ(hm["Time_Cen"].get<std::vector<double>>(), s.Model.time_center_HM);
  // There are no measurements to fit yet, so the gates carry the filler 999 with a relative error
  // of 0.03.
  EXPECT_EQ(lm["dBdt_Inp"].get<std::vector<double>>(), std::vector<double>(7, 999.0));
  EXPECT_EQ(hm["Std_Inp"].get<std::vector<double>>(), std::vector<double>(8, 0.03));
  EXPECT_EQ(lm["RxTxGeo"]["TxLoop_Area"], 1600.0);
  // The 40 m square is centred on the origin, which puts its corners at plus and minus 20 m, in
  // order around the loop from (20, 20).
  EXPECT_EQ(lm["RxTxGeo"]["TxLoop_CornersX"], json::parse("[20.0, -20.0, -20.0, 20.0]"));
  EXPECT_EQ(lm["RxTxGeo"]["TxLoop_CornersY"], json::parse("[20.0, 20.0, -20.0, -20.0]"));
  EXPECT_EQ(lm["RxTxGeo"]["RxCoil_XYZPos"], json::parse("[0.0, 0.0, -0.5]"));
  EXPECT_EQ(lm["LP_Filter"], json::parse(R"({"N_Filt": 2, "CutOff": [300000.0, 450000.0]})"));
  EXPECT_EQ(lm["GateShape"], 1);  // SaveStackType 13 sends ChA_WinFunc
  EXPECT_EQ(lm["GateShapePar1"], 0.5);
  EXPECT_EQ(hm["Waveform"]["PeriodTime"], 0.01);
  // Times are multiplied by 1e-6, not divided by 1e6.
  const std::string text = ReadWholeFile(job_path);
  // 10 * 1e-6 gives 9.999999999999999e-06, whereas 10 / 1e6 would print as 1e-05, so this text
  // tells the two apart.
  EXPECT_NE(text.find("            \"Time\": [\n              0.0,\n              9.999999999999999e-06,\n"
                      "              0.00019999999999999998,\n              0.001\n            ],"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"PeriodTime\": 0.001\n"), std::string::npos);

  // The fake engine answers 1e-9 (t / 1 ms)^-2.5 at each gate: LM's to LM, HM's to HM.
  ASSERT_EQ(s.Model.dBdt_LM.size(), 7u);
  ASSERT_EQ(s.Model.dBdt_HM.size(), 8u);
  EXPECT_DOUBLE_EQ(s.Model.dBdt_HM[3], 1e-9 * std::pow(s.Model.time_center_HM[3] / 1e-3, -2.5));
  EXPECT_EQ(s.Model.std_LM, std::vector<double>(7, 0.03));
  EXPECT_EQ(s.Model.mask_dBdt_HM, std::vector<bool>(8, true));
  EXPECT_EQ(s.Model.DataFit, 1.25);
  EXPECT_EQ(s.Model.doi, 123.0);
  // The inverted model stays empty, since a forward run has nothing to invert.
  EXPECT_TRUE(s.Model.Res_inv.empty());
  EXPECT_TRUE(fs::exists(program.run_folder() / "fwr_output.json"));
}

TEST(OrvexRun, InversionSendsOnlyUnmaskedGatesAndMapsDatasetsByName) {
  FakeProgramFolder program;
  SystemClass s = LoadedSystem(program);
  // The forward run comes first because it fills the responses, errors and masks that the
  // inversion then sends as data.
  Orvex_Fwr_Inv_1mod_LM_HM(s, TrueModClass(), program.run_folder() / "fwr.json", false, program.path());
  // With its gates all masked, LM contributes no dataset and HM moves up to index 0. Mapping
  // results by index would then put the HM response into LM.
  s.Model.mask_dBdt_LM.assign(7, false);
  s.Model.mask_dBdt_HM = {true, false, true, true, false, false, true, true};
  TrueModClass start;
  // The three layers of the default model have two boundaries, hence two factors.
  start.Vcon = {1.8, 1.8};
  const std::vector<double> lm_before = s.Model.dBdt_LM;
  Orvex_Fwr_Inv_1mod_LM_HM(s, start, program.run_folder() / "inv.json", true, program.path());
  const json job = Job(program.run_folder() / "inv.json");
  EXPECT_EQ(job["Orvex_Settings"]["IteMax"], 40);
  EXPECT_EQ(job["Orvex_Settings"]["DOIcalc"], true);
  EXPECT_EQ(job["Orvex_Settings"]["LogData"], true);
  EXPECT_EQ(job["Smooth_model"], true);
  const json& p = job["Model_position"][0];
  EXPECT_EQ(p["VCon_Res"], json::parse("[1.8, 1.8]"));
  ASSERT_EQ(p["N_DataSet"], 1);
  const json& hm = p["DataSet"][0];
  const auto& t = s.Model.time_center_HM;
  // The mask keeps gates 0, 2, 3, 6 and 7, five in number, and the other gate lists must be
  // thinned in the same way.
  EXPECT_EQ(hm["Time_Cen"].get<std::vector<double>>(), (std::vector<double>{t[0], t[2], t[3], t[6], t[7]}));
  EXPECT_EQ(hm["Time_Open"].size(), 5u);
  // Entry 1 of the job is gate 2 of the moment, because gate 1 is masked.
  EXPECT_EQ(hm["dBdt_Inp"][1].get<double>(), s.Model.dBdt_HM[2]);
  EXPECT_EQ(hm["Waveform"]["PeriodTime"], 0.01);  // the HM waveform, though it is the first dataset
  // The layers of the result are stored as the inverted model; they equal the start model in this
  // run.
  EXPECT_EQ(s.Model.Res_inv, start.Res_start);
  EXPECT_EQ(s.Model.Thk_inv, start.Thk_start);
  // The masked moment keeps its earlier response untouched.
  EXPECT_EQ(s.Model.dBdt_LM, lm_before);
}

TEST(OrvexRun, GateShapeFollowsTheSavedStackType) {
  // Types 3 and 13 give shape 1 and the other three give 0. The first entry spells out the pair
  // type so that the braces after it can be converted to it.
  for (const auto& [type, shape] : {std::pair{3, 1}, {13, 1}, {1, 0}, {2, 0}, {23, 0}}) {
    FakeProgramFolder program;
    SystemClass s = LoadedSystem(program);
    // Set after loading, so it overrides the type read from the file.
    s.Aux.SaveStackType = type;
    Orvex_Fwr_Inv_1mod_LM_HM(s, TrueModClass(), program.run_folder() / "fwr.json", false, program.path());
    const json d = Job(program.run_folder() / "fwr.json")["Model_position"][0]["DataSet"][1];
    EXPECT_EQ(d["GateShape"], shape) << type;
    EXPECT_EQ(d["GateShapePar1"], 0.5) << type;
  }
}

TEST(OrvexRun, FailedEngineStoresNothingAndAStaleResultIsNeverRead) {
  for (const char* mode : {"exit1", "crash", "silent"}) {
    FakeProgramFolder program;
    SystemClass s = LoadedSystem(program);
    const fs::path job = program.run_folder() / "fwr.json";
    // This leftover result is complete, so a run that failed to notice its engine's failure would
    // accept it and store a DataFit of 0.5.
    WriteWholeFile(program.run_folder() / "fwr_output.json",
                   R"({"Inversion_Result": {"Model_position": [{"Model_result": {"Res": [1, 1], "Thk": [1]},
                       "DataFit": 0.5, "DataSet": [{"dBdt_Fwr": [1]}, {"dBdt_Fwr": [1]}]}]}})");
    ScopedEnv env("FAKE_ORVEX_MODE", mode);
    std::string out;
    try {
      out = StdoutOf([&] { Orvex_Fwr_Inv_1mod_LM_HM(s, TrueModClass(), job, false, program.path()); });
      FAIL() << mode;
    } catch (const std::runtime_error& e) {
      // An engine that ends without complaint but writes no result must fail as well; its message
      // is left open here.
      if (std::string(mode) != "silent") {
        EXPECT_STREQ(e.what(), kEngineFailure);
      }
    }
    // -999 and 999 are the values held before the run, so nothing from the leftover file was
    // stored.
    EXPECT_EQ(s.Model.DataFit, -999) << mode;
    EXPECT_EQ(s.Model.dBdt_LM, std::vector<double>(7, 999.0)) << mode;
    // The old result is gone even though no new one was written.
    EXPECT_FALSE(fs::exists(program.run_folder() / "fwr_output.json")) << mode;
  }
}

TEST(OrvexRun, FailedEngineAddsTheLastErrorLineOfItsOwnLog) {
  FakeProgramFolder program;
  SystemClass s = LoadedSystem(program);
  const fs::path job = program.run_folder() / "fwr.json";
  // The variable is set only while the lambda runs, so the two calls below can use different modes
  // on the same system and job path.
  const auto failure = [&](const char* mode) {
    ScopedEnv env("FAKE_ORVEX_MODE", mode);
    try {
      StdoutOf([&] { Orvex_Fwr_Inv_1mod_LM_HM(s, TrueModClass(), job, false, program.path()); });
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(failure("logged"), std::string(kEngineFailure) +
                                   "\n[ERROR] CLI execution failed: Model position 0: every 'VCon_Res' factor must "
                                   "be finite and > 0.");
  // A run that logs nothing is not explained by the log of the run before.
  EXPECT_EQ(failure("exit1"), kEngineFailure);
}

TEST(OrvexRun, MalformedResultEndsWithASentenceNamingTheFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"deep", "it is nested deeper than 256 levels of arrays and objects at line 1."},
      {"array", "the file is not an object."},
  };
  for (const auto& [mode, reason] : cases) {
    FakeProgramFolder program;
    SystemClass s = LoadedSystem(program);
    ScopedEnv env("FAKE_ORVEX_MODE", mode);
    try {
      Orvex_Fwr_Inv_1mod_LM_HM(s, TrueModClass(), program.run_folder() / "fwr.json", false, program.path());
      FAIL() << mode;
    } catch (const std::runtime_error& e) {
      // The whole message is compared, so nothing may follow the reason.
      EXPECT_EQ(e.what(), "The engine result file " + (program.run_folder() / "fwr_output.json").string() +
                              " cannot be used: " + reason);
    }
    EXPECT_EQ(s.Model.DataFit, -999) << mode;
  }
}

TEST(OrvexRun, JobsThatCannotBeBuiltFailBeforeTheEngineStarts) {
  FakeProgramFolder program;
  const fs::path job = program.run_folder() / "j.json";
  // The system is taken by value, so a call cannot change the one the next case starts from. The
  // job path is shared, and the missing file after a call shows that the checks come before the
  // job is written.
  const auto expect_failure = [&](SystemClass s, const TrueModClass& model, bool inversion, const std::string& part) {
    try {
      Orvex_Fwr_Inv_1mod_LM_HM(s, model, job, inversion, program.path());
      FAIL() << part;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(job)) << part;
  };
  const SystemClass s = LoadedSystem(program);
  TrueModClass model;
  model.Res_start = {80, std::nan(""), 150};
  // The text looked for is only the part of the message that names the faulty quantity.
  expect_failure(s, model, false, "resistivity");
  model = TrueModClass();
  // The upper boundary is fine, so the zero second thickness is the single fault.
  model.Thk_start = {70, 0};
  expect_failure(s, model, false, "thickness");
  model = TrueModClass();
  // 129 layers are one too many. The 128 thicknesses match them, so the count of layers is what
  // fails and not the pairing of the lists.
  model.Res_start.assign(129, 10.0);
  model.Thk_start.assign(128, 1.0);
  expect_failure(s, model, false, "2 to 128 layers");
  model = TrueModClass();
  // Three resistivities need two thicknesses.
  model.Thk_start = {70};
  expect_failure(s, model, false, "thicknesses");

  SystemClass no_hm = s;
  // Open, centre and close times are cleared together so that the lists still agree in length and
  // the missing moment is what gets reported.
  no_hm.Model.time_center_HM.clear();
  no_hm.Model.time_open_HM.clear();
  no_hm.Model.time_close_HM.clear();
  expect_failure(no_hm, TrueModClass(), false, "no gates in its HM moment");
  SystemClass masked = s;
  // Data and errors are filled with finite values of the right length, which leaves the masks as
  // the only reason to refuse.
  masked.Model.mask_dBdt_LM.assign(7, false);
  masked.Model.mask_dBdt_HM.assign(8, false);
  masked.Model.dBdt_LM.assign(7, 1.0);
  masked.Model.std_LM.assign(7, 0.5);
  masked.Model.dBdt_HM.assign(8, 1.0);
  masked.Model.std_HM.assign(8, 0.5);
  expect_failure(masked, TrueModClass(), true, "no usable gate");
  SystemClass ragged = masked;
  // Seven flags meet eight HM gates. The flags are true, so the complaint about no usable gate
  // cannot come first.
  ragged.Model.mask_dBdt_HM.assign(7, true);
  expect_failure(ragged, TrueModClass(), true, "differ in length");
  SystemClass non_finite = masked;
  non_finite.Model.mask_dBdt_HM.assign(8, true);
  // JSON has no infinity. The gate is unmasked, so its error would be sent, and the message names
  // the job key it would have gone under.
  non_finite.Model.std_HM[4] = std::numeric_limits<double>::infinity();
  expect_failure(non_finite, TrueModClass(), true, "'Std_Inp'");
}

}  // namespace
}  // namespace quarvel

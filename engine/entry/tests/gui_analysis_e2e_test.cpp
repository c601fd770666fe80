// The GUI's "Analyze" road through the real launcher: a forward run of the true model gives the data, an
// inversion from a 30-layer start model fits them; a trial model whose response goes negative is rejected.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/inversion/tests/gui_job_fixture.h"
#include "launcher/tests/run_program.h"

namespace {

namespace fs = std::filesystem;
using inversion::testing::GuiDataset;
using inversion::testing::GuiJob;
using inversion::testing::GuiSystem;
using inversion::testing::LargeLoopSystem;
using nlohmann::json;
using quarvel_test::ReadWholeFile;
using quarvel_test::RunLauncher;
using quarvel_test::ScratchFolder;
using quarvel_test::WriteWholeFile;

const std::vector<double> kTrueRes = {80.0, 30.0, 150.0};
const std::vector<double> kTrueThk = {70.0, 140.0};

json WithInlineSettings(json job, int ite_max, int norm, bool doi) {
  job["Orvex_Settings"] = {{"DOIdepthMax", 600},
                           {"NormType_VerticalCon", norm},
                           {"IteMax", ite_max},
                           {"DOIcalc", doi},
                           {"DOIreUseG", false}};
  return job;
}

// Runs one job through the launcher with the shipped GUI settings and returns its result document.
json RunJob(const ScratchFolder& dir, const std::string& name, const json& job,
            const std::vector<quarvel_test::EnvChange>& env = {}) {
  WriteWholeFile(dir.path() / (name + ".json"), job.dump(2));
  const fs::path settings = fs::path(QUARVEL_PROGRAM_DIR) / "OrvexCode" / "Orvex_settings_Quarvel.json";
  const auto run = RunLauncher({name + ".json", settings.string()}, dir.path(), env);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  return json::parse(ReadWholeFile(dir.path() / (name + "_output.json"))).at("Inversion_Result");
}

// The LM and HM datasets of `sys` holding the forward response of the true model, each gate with 3 % error.
std::vector<json> NoiseFreeDatasets(const ScratchFolder& dir, const GuiSystem& sys, const std::vector<double>& res,
                                    const std::vector<double>& thk) {
  const json forward = RunJob(
      dir, "fwr",
      WithInlineSettings(GuiJob(res, thk, false, {GuiDataset(sys, false, {}, {}), GuiDataset(sys, true, {}, {})}), 0, 2,
                         false));
  const json& predicted = forward.at("Model_position").at(0).at("DataSet");
  const std::vector<double> lm = predicted.at(0).at("dBdt_Fwr");
  const std::vector<double> hm = predicted.at(1).at("dBdt_Fwr");
  return {GuiDataset(sys, false, lm, std::vector<double>(lm.size(), 0.03)),
          GuiDataset(sys, true, hm, std::vector<double>(hm.size(), 0.03))};
}

TEST(GuiAnalysis, NoiseFreeDataOfTheDefaultModelAreFittedForTwoSystemsAndBothNorms) {
  // The GUI's start model: 30 layers growing logarithmically to 400 m, resistivities of the true model at the
  // layer centres.
  const std::vector<double> thk = inversion::testing::LogThicknesses(30, 2.0, 400.0);
  const std::vector<double> res = inversion::testing::ResistivitiesAtCentres(kTrueRes, kTrueThk, thk);

  for (const GuiSystem& sys : {GuiSystem{}, LargeLoopSystem()}) {
    ScratchFolder dir;
    const std::vector<json> datasets = NoiseFreeDatasets(dir, sys, kTrueRes, kTrueThk);
    for (int norm : {2, 1}) {
      const json result = RunJob(dir, "inv", WithInlineSettings(GuiJob(res, thk, true, datasets), 40, norm, true));
      const json& position = result.at("Model_position").at(0);
      EXPECT_LT(position.at("DataFit").get<double>(), 1.5) << "loop " << sys.side << " norm " << norm;
      EXPECT_GT(position.at("DOI").get<double>(), 50.0);
      const std::string log = ReadWholeFile(dir.path() / "inv.log");
      EXPECT_NE(log.find("End inversion loop: "), std::string::npos) << log;
      // The SSE2 build runs the same inversion to the same bits as the processor's own choice.
      const json sse2 = RunJob(dir, "inv_sse2", WithInlineSettings(GuiJob(res, thk, true, datasets), 40, norm, true),
                               {{"ORVEX_ISA", "sse2"}});
      EXPECT_EQ(sse2.at("Model_position").dump(), result.at("Model_position").dump());
    }
  }
}

// A 400 m loop whose low moment is a 2 ms pulse through two filters, over a 2 Ohm-m, 20 m cap on 200 Ohm-m. The
// start model's cap ends at 10 m, and the first undamped step, which thickens the cover, gives a negative early
// gate: under LogData that trial model has no misfit and must be damped harder, never accepted.
TEST(GuiAnalysis, TrialModelWithANegativeResponseIsRejectedAndNeverEntersTheResult) {
  GuiSystem sys;
  sys.side = 400.0;
  sys.cutoffs = {1.5e5, 3e5};
  sys.lm_wave_time = {-2e-3, -1.94e-3, 0.0, 2.4e-5};
  sys.lm_period = 1e-2;
  sys.hm_wave_time = {-1e-2, -9.4e-3, 0.0, 8e-5};
  sys.hm_period = 5e-2;
  sys.lm_first = 4.77e-5;
  sys.lm_last = 2.23e-3;
  sys.lm_gates = 14;
  sys.hm_first = 1.12e-4;
  sys.hm_last = 1.12e-2;
  sys.hm_gates = 17;
  ScratchFolder dir;
  const std::vector<json> datasets = NoiseFreeDatasets(dir, sys, {2.0, 200.0}, {20.0});
  const std::vector<double> thk = inversion::testing::LogThicknesses(8, 10.0, 1000.0);
  const std::vector<double> res = {2.0, 100.0, 200.0, 200.0, 200.0, 200.0, 200.0, 200.0};

  // With IteMax 1 the rejected trial is the last chance: the start model is kept. With IteMax 3 the step is
  // damped harder and the inversion goes on.
  double start_fit = 0.0;
  for (int ite_max : {1, 3}) {
    SCOPED_TRACE(ite_max);
    json job = WithInlineSettings(GuiJob(res, thk, true, datasets), ite_max, 2, true);
    // Under a step limit of a factor 2 the first undamped step is within its limit and reaches the forward pass.
    job["Orvex_Settings"]["StepMax"] = {2.0, 2.0};
    const json result = RunJob(dir, "inv", job);
    const std::string log = ReadWholeFile(dir.path() / "inv.log");
    EXPECT_NE(log.find("[WARN ] Candidate rejected at iteration 1 (attempt 0): LogData cannot be used with a negative "
                       "forward dB/dt response"),
              std::string::npos)
        << log;
    const json& position = result.at("Model_position").at(0);
    for (const json& dataset : position.at("DataSet")) {
      for (double value : dataset.at("dBdt_Fwr")) EXPECT_GT(value, 0.0);
    }
    EXPECT_GT(position.at("DOI").get<double>(), 0.0);
    const double fit = position.at("DataFit").get<double>();
    if (ite_max == 1) {
      EXPECT_NE(log.find("Candidate response unusable (LogData) -> Restore preceding model"), std::string::npos);
      EXPECT_NE(log.find("End inversion loop: Candidate response unusable under LogData; restored preceding model"),
                std::string::npos);
      EXPECT_EQ(position.at("Model_result").at("Res").get<std::vector<double>>(), res);
      start_fit = fit;
    } else {
      EXPECT_NE(log.find("Candidate response unusable (LogData) -> Continue damping"), std::string::npos);
      EXPECT_NE(log.find("End inversion loop: Reached maximum iteration count"), std::string::npos) << log;
      EXPECT_LT(fit, start_fit);
    }
  }
}

// The GUI's inversion jobs of a 1 Ohm-m, 70 m cap on 500 Ohm-m under a 250 m and a 300 m loop, whose low moment is
// a 2 ms pulse. The data are positive, but the start model (the cap only to 34 m, then graded to 500 Ohm-m by 80 m)
// responds negatively at the first low-moment gates (250 m: gate 0; 300 m: gates 0 to 9). Such a value counts like
// 0 in the start model's misfit and carries no sensitivity, instead of ending the run: under the 250 m loop the
// inversion fits the data; under the 300 m loop no positive trial is found and the start model is kept, with a
// result, a DOI and exit status 0.
TEST(GuiAnalysis, StartModelWithANegativeResponseEndsWithAResult) {
  const json jobs =
      json::parse(ReadWholeFile(fs::path(QUARVEL_SOURCE_DIR) / "engine/entry/tests/data/cap_under_large_loops.json"));
  for (const std::string side : {"250", "300"}) {
    SCOPED_TRACE(side);
    ScratchFolder dir;
    const json result = RunJob(dir, "inv", WithInlineSettings(jobs.at(side), 40, 2, true));
    const std::string log = ReadWholeFile(dir.path() / "inv.log");
    EXPECT_NE(log.find(side == "250" ? "[WARN ] Start model response is negative at 1 of 33 compared samples"
                                     : "[WARN ] Start model response is negative at 10 of 34 compared samples"),
              std::string::npos)
        << log;
    const json& position = result.at("Model_position").at(0);
    EXPECT_GT(position.at("DOI").get<double>(), 0.0);
    const double fit = position.at("DataFit").get<double>();
    if (side == "250") {
      EXPECT_LT(fit, 1.5);
      for (const json& dataset : position.at("DataSet")) {
        for (double value : dataset.at("dBdt_Fwr")) EXPECT_GT(value, 0.0);
      }
    } else {
      EXPECT_NE(log.find("End inversion loop: Candidate response unusable under LogData; restored preceding model"),
                std::string::npos)
          << log;
      EXPECT_EQ(position.at("Model_result").at("Res"),
                jobs.at(side).at("Model_position").at(0).at("Model_start").at("Res"));
    }
  }
}

}  // namespace

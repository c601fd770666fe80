// Batch runs through the real launcher with the Laplace-domain solver switched on: a forward job
// over a half-space against the closed form, and a 30-layer inversion against the same inversion
// with the FHT solver.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/forward/pass/tests/central_loop_truth.h"
#include "engine/inversion/tests/gui_job_fixture.h"
#include "launcher/tests/run_program.h"

namespace {

namespace fs = std::filesystem;
using inversion::testing::CentralLoopHalfSpaceDbdt;
using inversion::testing::GuiDataset;
using inversion::testing::GuiJob;
using inversion::testing::GuiSystem;
using nlohmann::json;
using quarvel_test::ReadWholeFile;
using quarvel_test::RunLauncher;
using quarvel_test::ScratchFolder;
using quarvel_test::WriteWholeFile;

// The shipped GUI settings with the solver switch set as asked, written into dir.
fs::path Settings(const ScratchFolder& dir, bool laplace) {
  // Starting from the shipped file keeps every other setting equal, so two runs of one job differ
  // in the solver alone.
  const fs::path shipped = fs::path(QUARVEL_PROGRAM_DIR) / "OrvexCode" / "Orvex_settings_Quarvel.json";
  json settings = json::parse(ReadWholeFile(shipped));
  settings["Use_Laplace_Forward"] = laplace;
  // The two variants get separate file names because a test runs both in the same scratch folder.
  const fs::path path = dir.path() / (laplace ? "laplace_settings.json" : "fht_settings.json");
  WriteWholeFile(path, settings.dump(2));
  return path;
}

// Writes the job, runs the launcher inside dir and parses the output file named after the job. The
// name must be unique within dir, or a later run overwrites the earlier one's files. The job is
// taken by value, so the settings added here do not reach the caller's copy, which tests pass to
// both solvers. A non-zero exit is recorded without stopping, so the output is still read and
// parsed afterwards.
json RunJob(const ScratchFolder& dir, const std::string& name, json job, int iterations, bool laplace,
            std::string* log = nullptr) {
  job["Orvex_Settings"] = {{"DOIdepthMax", 600},
                           {"NormType_VerticalCon", 2},
                           {"IteMax", iterations},
                           {"DOIcalc", false},
                           {"DOIreUseG", false}};
  WriteWholeFile(dir.path() / (name + ".json"), job.dump(2));
  const auto run = RunLauncher({name + ".json", Settings(dir, laplace).string()}, dir.path(), {});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  if (log != nullptr) *log = ReadWholeFile(dir.path() / (name + ".log"));
  return json::parse(ReadWholeFile(dir.path() / (name + "_output.json"))).at("Inversion_Result");
}

TEST(LaplaceBatchRun, HalfSpaceForwardJobMatchesTheClosedFormAsTheFhtJobDoes) {
  // Cut-offs and taper are removed because the closed form knows neither receiver filters nor a
  // gradual turn-off.
  GuiSystem sys;
  sys.cutoffs = {};
  sys.taper = 0.0;
  sys.hm_first = 2e-5;
  sys.hm_last = 3e-3;
  sys.hm_gates = 12;
  json dataset = GuiDataset(sys, true, {}, {});
  // An ideal turn-off, repeated so rarely that earlier pulses do not count.
  dataset["Waveform"] = {{"Time", {-1e-8, 0.0}}, {"Amplitude", {1.0, 0.0}}, {"PeriodTime", 1.0}};
  dataset["LP_Filter"] = {{"N_Filt", 0}, {"CutOff", json::array()}};
  const json job = GuiJob({100.0}, {}, false, {dataset});
  // Radius of the circle with the square loop's area, since pi r^2 = side^2; a side of 40 m would
  // give about 22.6 m.
  const double radius = sys.side / std::sqrt(M_PI);
  const std::vector<double> centres = dataset.at("Time_Cen");
  ScratchFolder dir;
  std::string log;
  const json laplace = RunJob(dir, "laplace", job, 0, true, &log);
  const json fht = RunJob(dir, "fht", job, 0, false);
  // The numbers cannot show which solver ran, because SolveRawForward falls back to the FHT solver
  // when the Laplace solve fails; hence the search for the timing line in the log.
  EXPECT_NE(log.find("Laplace timing (s): raw_forward="), std::string::npos) << log;
  for (const json* result : {&laplace, &fht}) {
    const std::vector<double> p = result->at("Model_position").at(0).at("DataSet").at(0).at("dBdt_Fwr");
    ASSERT_EQ(p.size(), centres.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
      // The conductivity 0.01 S/m is the reciprocal of the job's 100 ohm-m, and each solver must
      // come within 2.5 % of the closed form on its own.
      const double expected = CentralLoopHalfSpaceDbdt(0.01, radius, centres[i]);
      EXPECT_NEAR(p[i], expected, 0.025 * expected) << (result == &laplace ? "Laplace" : "FHT") << " t " << centres[i];
    }
  }
}

TEST(LaplaceBatchRun, ThirtyLayerInversionReachesTheFhtDataFit) {
  const std::vector<double> trueRes = {80.0, 30.0, 150.0}, trueThk = {70.0, 140.0};
  const GuiSystem sys;
  ScratchFolder dir;
  const json forward = RunJob(
      dir, "fwr", GuiJob(trueRes, trueThk, false, {GuiDataset(sys, false, {}, {}), GuiDataset(sys, true, {}, {})}), 0,
      false);
  const json& predicted = forward.at("Model_position").at(0).at("DataSet");
  // Data of the FHT solver with a fixed pattern of 3 % (rms) errors, so that both fits end near 1
  // rather than at rounding level.
  auto noisy = [](std::vector<double> d) {
    // A sine has an rms of 1/sqrt(2), so the factor sqrt(2) makes the rms error 3 % with peaks
    // near 4.2 %. The first value is scaled by about 1.027. The pattern depends on the index
    // alone, so both inversions see identical data.
    for (std::size_t i = 0; i < d.size(); ++i) d[i] *= 1.0 + 0.03 * std::sqrt(2.0) * std::sin(2.3 * i + 0.7);
    return d;
  };
  const std::vector<double> lm = noisy(predicted.at(0).at("dBdt_Fwr"));
  const std::vector<double> hm = noisy(predicted.at(1).at("dBdt_Fwr"));
  // The stated uncertainty of 0.03 equals the rms of the added errors, which is what puts a good
  // data fit near 1.
  const std::vector<json> datasets = {GuiDataset(sys, false, lm, std::vector<double>(lm.size(), 0.03)),
                                      GuiDataset(sys, true, hm, std::vector<double>(hm.size(), 0.03))};
  const std::vector<double> thk = inversion::testing::LogThicknesses(30, 2.0, 400.0);
  const std::vector<double> res = inversion::testing::ResistivitiesAtCentres(trueRes, trueThk, thk);
  const json job = GuiJob(res, thk, true, datasets);
  const double fhtFit = RunJob(dir, "inv_fht", job, 40, false).at("Model_position").at(0).at("DataFit");
  const double laplaceFit = RunJob(dir, "inv_laplace", job, 40, true).at("Model_position").at(0).at("DataFit");
  // The FHT fit is bounded first, so that two equally poor inversions cannot pass by agreeing with
  // each other. With an FHT fit of 1.0 the Laplace fit must then lie between 0.9 and 1.1.
  EXPECT_GT(fhtFit, 0.5);
  EXPECT_LT(fhtFit, 1.5);
  EXPECT_NEAR(laplaceFit, fhtFit, 0.1 * fhtFit);
}

}  // namespace

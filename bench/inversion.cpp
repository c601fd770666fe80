// The damped inversion on all cores: a 1-position GUI job (30 layers, LM and HM datasets) and a 1000-position,
// 30-layer LCI profile over a smooth 2-D earth (at most 10 iterations). Reports iterations, the mean data fit
// and the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "bench/inversion_runs.h"
#include "engine/inversion/inversion_loop.h"
#include "engine/inversion/tests/gui_job_fixture.h"

namespace inversion {
namespace {

using testing::GuiDataset;
using testing::GuiSystem;

// Noise-free predictions of a set of layered true models (one per position) for both moments.
std::vector<std::vector<std::vector<double>>> TrueData(const GuiSystem& sys,
                                                       const std::vector<std::vector<double>>& res,
                                                       const std::vector<std::vector<double>>& thk) {
  nlohmann::json doc =
      testing::GuiJob(res[0], thk[0], false, {GuiDataset(sys, false, {}, {}), GuiDataset(sys, true, {}, {})});
  const nlohmann::json first = doc["Model_position"][0];
  doc["Model_position"] = nlohmann::json::array();
  for (size_t i = 0; i < res.size(); ++i) {
    nlohmann::json p = first;
    p["Model_start"] = {{"Res", res[i]}, {"Thk", thk[i]}};
    doc["Model_position"].push_back(p);
  }
  EngineSettings settings = testing::QuarvelSettings();
  settings.IteMax = 0;
  settings.DOIcalc = false;
  InversionJob job(settings, ReadInputModel(doc), nullptr, {});
  RunInversionLoop(job);
  std::vector<std::vector<std::vector<double>>> data;
  for (const ModelPositionRecord& p : job.input.Model_position)
    data.push_back({p.DataSet[0].dBdt_Fwr, p.DataSet[1].dBdt_Fwr});
  return data;
}

// An inversion job of `positions` positions 25 m apart; the second layer's resistivity and the first layer's
// thickness vary smoothly along the profile.
nlohmann::json ProfileJob(int positions) {
  const GuiSystem sys;
  std::vector<std::vector<double>> res, thk;
  for (int i = 0; i < positions; ++i) {
    const double phase = 2.0 * std::numbers::pi * i / std::max(positions, 2);
    res.push_back({80.0, 30.0 + 15.0 * std::sin(phase), 150.0});
    thk.push_back({70.0 + 20.0 * std::cos(phase), 140.0});
  }
  const auto data = TrueData(sys, res, thk);
  const std::vector<double> start_thk = testing::LogThicknesses(30, 4.0, 400.0);
  const std::vector<double> start_res(30, 60.0);
  nlohmann::json doc = testing::GuiJob(start_res, start_thk, true, {});
  const nlohmann::json first = doc["Model_position"][0];
  doc["Model_position"] = nlohmann::json::array();
  for (int i = 0; i < positions; ++i) {
    nlohmann::json p = first;
    p["XYZ"] = {25.0 * i, 0.0, 0.0};
    p["LineNum"] = 1;
    p["StaNum"] = i;
    p["DataSet"] = {GuiDataset(sys, false, data[i][0], std::vector<double>(data[i][0].size(), 0.05)),
                    GuiDataset(sys, true, data[i][1], std::vector<double>(data[i][1].size(), 0.05))};
    p["N_DataSet"] = 2;
    p["LCon_Res"] = std::vector<double>(30, 1.3);
    doc["Model_position"].push_back(p);
  }
  doc["N_Model_position"] = positions;
  return doc;
}

void RunInversion(benchmark::State& state, int positions, int max_iterations) {
  const nlohmann::json doc = ProfileJob(positions);
  EngineSettings settings = testing::QuarvelSettings();
  settings.IteMax = max_iterations;
  settings.DOIcalc = false;
  settings.N_Threads = static_cast<int>(std::thread::hardware_concurrency());
  TimeInversionRuns(state, settings, doc);
}

void BM_GuiInversion(benchmark::State& state) { RunInversion(state, 1, 40); }
// Ten iterations bound the profile's cost (about a minute per iteration on a shared 8-core machine).
void BM_LciInversion1000Positions(benchmark::State& state) { RunInversion(state, 1000, 10); }

BENCHMARK(BM_GuiInversion)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_LciInversion1000Positions)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace inversion

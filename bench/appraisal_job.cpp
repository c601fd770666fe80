// A whole inversion job of P positions with model analysis and DOI on: central-loop soundings with a
// low- and a high-moment dataset over the default three-layer model, 30-layer smooth models with
// vertical and lateral constraints, one iteration. Reports the process's peak resident memory.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/forward/pass/forward_pass.h"
#include "engine/inversion/inversion_loop.h"

namespace inversion {
namespace {

constexpr int kLayers = 30;
constexpr double kSide = 40.0;

std::vector<double> Logspace(double a, double b, int n) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = a * std::pow(b / a, static_cast<double>(i) / (n - 1));
  return v;
}

DatasetRecord Gates(const std::vector<double>& centres) {
  DatasetRecord d;
  for (double c : centres) {
    d.Time_Open.push_back(c * 0.95);
    d.Time_Close.push_back(c * 1.05);
  }
  d.ResponseType = 1;
  d.RxTxGeo.TxLoop_Area = kSide * kSide;
  d.RxTxGeo.TxLoop_XYZPos = {0.0, 0.0, 0.0};
  d.RxTxGeo.RxCoil_XYZPos = {0.0, 0.0, 0.0};
  d.RxTxGeo.TxLoop_CornersX = {kSide / 2, -kSide / 2, -kSide / 2, kSide / 2};
  d.RxTxGeo.TxLoop_CornersY = {kSide / 2, kSide / 2, -kSide / 2, -kSide / 2};
  return d;
}

// One sounding: observed data of the true model with 3 % errors, start model on 30 layers to 500 m.
ModelPositionRecord Sounding() {
  InputModel truth;
  truth.N_Layer = 3;
  ModelPositionRecord p;
  p.Model_start.Res = {80.0, 30.0, 150.0};
  p.Model_start.Thk = {70.0, 140.0};
  p.DataSet = {Gates(Logspace(1e-5, 1e-3, 14)), Gates(Logspace(1e-4, 5e-3, 16))};
  truth.Model_position.push_back(p);
  std::vector<InversionModel> models(1);
  models[0].res = p.Model_start.Res;
  models[0].thk = p.Model_start.Thk;
  const ForwardPassResult f = RunForwardPass(
      truth, models, {{0, 0, 3, true, 0}}, EngineSettings{}, ObservedData{},
      {.with_derivatives = false, .record_model_predictions = false, .store_dataset_predictions = false}, nullptr);
  for (int d = 0; d < 2; ++d) {
    p.DataSet[d].dBdt_Inp = f.datasets[d].predicted;
    p.DataSet[d].Std_Inp.assign(f.datasets[d].predicted.size(), 0.03);
  }
  p.Model_start.Res.assign(kLayers, 50.0);
  p.Model_start.Thk.clear();
  double top = 0.0;
  for (double b : Logspace(4.0, 500.0, kLayers - 1)) {
    p.Model_start.Thk.push_back(b - top);
    top = b;
  }
  p.VCon_Res.assign(kLayers - 1, 1.5);
  p.LCon_Res.assign(kLayers, 1.3);
  return p;
}

void BM_InversionJobWithAppraisal(benchmark::State& state) {
  const ModelPositionRecord sounding = Sounding();
  EngineSettings settings;
  settings.ParTypes = {0};
  settings.ParMin = {0.1};
  settings.ParMax = {1e5};
  settings.LogData = true;
  settings.IteMax = 1;
  settings.ModelAnalysis = true;
  settings.DOIcalc = true;
  for (auto _ : state) {
    state.PauseTiming();
    InputModel input;
    input.N_Layer = kLayers;
    for (int i = 0; i < state.range(0); ++i) {
      input.Model_position.push_back(sounding);
      input.Model_position.back().XYZ = {20.0 * i, 0.0, 0.0};
    }
    InversionJob job(settings, std::move(input), nullptr, "");
    state.ResumeTiming();
    RunInversionLoop(job);
    benchmark::DoNotOptimize(job.results.models.data());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_InversionJobWithAppraisal)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace inversion

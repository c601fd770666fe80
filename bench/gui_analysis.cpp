// Wall time of one "Analyze" of the default slot-1 system over the default true model: two engine child
// processes (forward, then the 30-layer inversion with DOI) and the GUI's work between them, on all cores.
// The window waits on it. Reports the inversion's data fit; the forward run alone gives the fixed cost of a run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "gui/App_functions/analysis_run.h"
#include "gui/App_functions/orvex_run.h"
#include "gui/App_functions/system_catalogue.h"

namespace quarvel {
namespace {

void BM_AnalyzeDefaultSystem(benchmark::State& state) {
  const DefaultClass settings;
  const TrueModClass true_model;
  const auto systems =
      load_all_System_wqs(QUARVEL_SOURCE_DIR, settings.InstrumentType_StackTime, [](const std::string&, int) {});
  QTemporaryDir work;
  const AnalysisSetup app{true_model, work.path().toStdString(), settings, 1, 1, 1, 1, QUARVEL_PROGRAM_DIR};
  double fit = 0;
  for (auto _ : state) {
    SystemClass s = systems.at(8);
    s.Model.label = "System 1";
    s.Inv_ModelNorm = ModelNorm("Smooth");
    Orvex_fwr_std_inv(s, app, settings.Inv_Nlayer, settings.Inv_Vertical_con, settings.Inv_Tkh_1layer,
                      settings.Inv_MaxDepth_Scaling, settings.Inv_Layer1_Thk_Scaling);
    fit = s.Model.DataFit;
  }
  state.counters["DataFit"] = fit;
  state.counters["cores"] = std::thread::hardware_concurrency();
  state.SetLabel(systems.at(8).SystemName);
}
BENCHMARK(BM_AnalyzeDefaultSystem)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The forward run alone (one child process, no iterations): the fixed cost of an engine run.
void BM_ForwardRunDefaultSystem(benchmark::State& state) {
  const DefaultClass settings;
  const auto systems =
      load_all_System_wqs(QUARVEL_SOURCE_DIR, settings.InstrumentType_StackTime, [](const std::string&, int) {});
  QTemporaryDir work;
  const std::filesystem::path job = std::filesystem::path(work.path().toStdString()) / "fwr.json";
  for (auto _ : state) {
    SystemClass s = systems.at(8);
    Orvex_Fwr_Inv_1mod_LM_HM(s, TrueModClass(), job, false, QUARVEL_PROGRAM_DIR);
  }
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_ForwardRunDefaultSystem)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
}  // namespace quarvel

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

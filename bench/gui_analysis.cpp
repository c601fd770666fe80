// One "Analyze" of the default slot-1 system over the default true model, the way the window waits on it: two
// engine child processes (forward, then the 30-layer inversion with DOI) and the GUI's work between them. The runs
// on their own give the split: the forward run, the inversion run (the job the analysis sent, run again), and the
// analysis without drawing minus both is what lies between them. The click on "Analyze" in the window, to the
// drawn and repainted plots, adds the window's part (wait box, clearing, drawing). Counters: the inversion's data
// fit, the core count and the machine's load average at the start.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "gui/App_functions/analysis_run.h"
#include "gui/App_functions/orvex_run.h"
#include "gui/App_functions/system_catalogue.h"
#include "gui/Quarvel/my_app.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

void Describe(benchmark::State& state) {
  state.counters["cores"] = std::thread::hardware_concurrency();
  double load[1] = {0.0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

std::vector<SystemClass> Systems(const DefaultClass& settings) {
  return load_all_System_wqs(QUARVEL_SOURCE_DIR, settings.InstrumentType_StackTime, [](const std::string&, int) {});
}

// The window's default slot-1 system with the form's default model type.
SystemClass DefaultSystem(const std::vector<SystemClass>& systems) {
  SystemClass s = systems.at(8);
  s.Model.label = "System 1";
  s.Inv_ModelNorm = ModelNorm("Blocky");
  return s;
}

void Analyze(SystemClass& s, const AnalysisSetup& app, const DefaultClass& settings) {
  Orvex_fwr_std_inv(s, app, settings.Inv_Nlayer, settings.Inv_Vertical_con, settings.Inv_Tkh_1layer,
                    settings.Inv_MaxDepth_Scaling, settings.Inv_Layer1_Thk_Scaling);
}

void BM_AnalyzeDefaultSystem(benchmark::State& state) {
  const DefaultClass settings;
  const TrueModClass true_model;
  const auto systems = Systems(settings);
  QTemporaryDir work;
  const AnalysisSetup app{true_model, work.path().toStdString(), settings, 1, 1, 1, 1, QUARVEL_PROGRAM_DIR};
  Describe(state);
  double fit = 0;
  for (auto _ : state) {
    SystemClass s = DefaultSystem(systems);
    Analyze(s, app, settings);
    fit = s.Model.DataFit;
  }
  state.counters["DataFit"] = fit;
  state.SetLabel(systems.at(8).SystemName);
}
BENCHMARK(BM_AnalyzeDefaultSystem)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The forward run alone (one child process, no iterations).
void BM_ForwardRunDefaultSystem(benchmark::State& state) {
  const DefaultClass settings;
  const auto systems = Systems(settings);
  QTemporaryDir work;
  const fs::path job = fs::path(work.path().toStdString()) / "fwr.json";
  Describe(state);
  for (auto _ : state) {
    SystemClass s = systems.at(8);
    Orvex_Fwr_Inv_1mod_LM_HM(s, TrueModClass(), job, false, QUARVEL_PROGRAM_DIR);
  }
}
BENCHMARK(BM_ForwardRunDefaultSystem)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The inversion run alone: the start model, data and masks of one analysis, sent again.
void BM_InversionRunDefaultSystem(benchmark::State& state) {
  const DefaultClass settings;
  const TrueModClass true_model;
  const auto systems = Systems(settings);
  QTemporaryDir work;
  const AnalysisSetup app{true_model, work.path().toStdString(), settings, 1, 1, 1, 1, QUARVEL_PROGRAM_DIR};
  SystemClass analysed = DefaultSystem(systems);
  Analyze(analysed, app, settings);
  const fs::path job = fs::path(work.path().toStdString()) / "inv.json";
  const nlohmann::json sent = nlohmann::json::parse(std::ifstream(job))["Model_position"][0];
  TrueModClass start;
  start.Res_start = sent["Model_start"]["Res"].get<std::vector<double>>();
  start.Thk_start = sent["Model_start"]["Thk"].get<std::vector<double>>();
  start.Vcon = sent["VCon_Res"].get<std::vector<double>>();
  Describe(state);
  for (auto _ : state) {
    SystemClass s = analysed;
    Orvex_Fwr_Inv_1mod_LM_HM(s, start, job, true, QUARVEL_PROGRAM_DIR);
    if (s.Model.DataFit != analysed.Model.DataFit) state.SkipWithError("the inversion run gave another result");
  }
}
BENCHMARK(BM_InversionRunDefaultSystem)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// A click on slot 1's "Analyze" in the window (its work folder under a scratch LOCALAPPDATA) until the results are
// drawn and the window has repainted; popups are recorded, not shown.
void BM_AnalyzeClickToDrawn(benchmark::State& state) {
  QTemporaryDir local;
  qputenv("LOCALAPPDATA", local.path().toLocal8Bit());
  const PopupPresenter before = MyApp::set_popup_presenter([](QWidget*, const QString&, int) {});
  {
    MyApp w(QUARVEL_PROGRAM_DIR);
    w.show();
    QApplication::processEvents();
    Describe(state);
    for (auto _ : state) {
      w.runBut_s1->click();
      QApplication::processEvents();
    }
    state.counters["DataFit"] = w.TEMsys1.Model.DataFit;
    state.SetLabel(w.TEMsys1.SystemName);
  }
  MyApp::set_popup_presenter(before);
}
BENCHMARK(BM_AnalyzeClickToDrawn)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
}  // namespace quarvel

int main(int argc, char** argv) {
  // Without a display the window draws offscreen.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// One forward pass of a GUI-like job (one position, 30 layers, LM and HM datasets with waveforms,
// low-pass filter and tapered gates), response only and with the resistivity columns, and a pass with
// derivatives for 1000 such positions; each on 1 thread and on all cores (the argument). The GUI job on one
// thread once more with the transmitter's earlier pulses (as shipped) and with its current pulse alone.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <optional>
#include <thread>

#include "engine/forward/pass/forward_pass.h"
#include "engine/input/parameter_types.h"
#include "engine/inversion/inversion_models.h"
#include "engine/inversion/parameter_layout.h"
#include "engine/inversion/tests/gui_job_fixture.h"

namespace inversion {
namespace {

struct Job {
  InputModel input;
  EngineSettings settings = testing::QuarvelSettings();
  std::vector<ParameterLayoutEntry> layout;
  std::vector<InversionModel> models;
};

Job GuiLikeJob(int positions, int threads) {
  const testing::GuiSystem sys;
  const std::vector<double> thk = testing::LogThicknesses(30, 4.0, 400.0);
  std::vector<double> res;
  double top = 0.0;
  for (double t : thk) {
    res.push_back(testing::ResistivityAt({80.0, 30.0, 150.0}, {70.0, 140.0}, top + 0.5 * t));
    top += t;
  }
  res.push_back(150.0);
  nlohmann::json doc = testing::GuiJob(
      res, thk, true, {testing::GuiDataset(sys, false, {}, {}), testing::GuiDataset(sys, true, {}, {})});
  const nlohmann::json position = doc["Model_position"][0];
  for (int i = 1; i < positions; ++i) doc["Model_position"].push_back(position);
  Job job;
  job.input = ReadInputModel(doc);
  job.settings.N_Threads = threads;
  job.layout = BuildParameterLayout(job.settings, job.input.N_Layer, ActiveParameterTypes(job.input));
  job.models = BuildInversionModels(job.input, job.layout, nullptr);
  return job;
}

void RunPass(benchmark::State& state, int positions, bool derivatives, int threads,
             std::optional<bool> repeated = std::nullopt) {
  Job job = GuiLikeJob(positions, threads);
  if (repeated) job.settings.Waveform_Rep = *repeated;
  const ObservedData observed;
  // A single position runs the solver's own parallel loop over times, sized by OpenMP's default.
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  for (auto _ : state) {
    ForwardPassResult r = RunForwardPass(
        job.input, job.models, job.layout, job.settings, observed,
        {.with_derivatives = derivatives, .record_model_predictions = false, .store_dataset_predictions = false},
        nullptr);
    benchmark::DoNotOptimize(r);
  }
  omp_set_num_threads(saved);
  state.counters["positions"] = positions;
  state.counters["threads"] = threads;
  state.counters["cores"] = std::thread::hardware_concurrency();
}

void ThreadArgs(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(static_cast<int>(std::thread::hardware_concurrency()))->Unit(benchmark::kMillisecond)->UseRealTime();
}

int Threads(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BM_ForwardPassGuiJobResponse(benchmark::State& state) { RunPass(state, 1, false, Threads(state)); }
void BM_ForwardPassGuiJob(benchmark::State& state) { RunPass(state, 1, true, Threads(state)); }
void BM_ForwardPass1000Positions(benchmark::State& state) { RunPass(state, 1000, true, Threads(state)); }
// Arguments: earlier pulses (1) or the current pulse alone (0); response only (0) or with derivatives (1).
void BM_ForwardPassGuiJobPulses(benchmark::State& state) {
  RunPass(state, 1, state.range(1) != 0, 1, state.range(0) != 0);
}

BENCHMARK(BM_ForwardPassGuiJobResponse)->Apply(ThreadArgs)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ForwardPassGuiJob)->Apply(ThreadArgs)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ForwardPass1000Positions)->Apply(ThreadArgs)->Iterations(1);
BENCHMARK(BM_ForwardPassGuiJobPulses)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"repeated", "derivatives"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace inversion

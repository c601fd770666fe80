// Shared by the forward-solver benchmarks: the 30-layer model, the timed loop of solves on the 70-sample grid
// (PeriodTime 0.02 s) with the argument as the solver's thread count, and the thread counts they run at.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>

#include "engine/forward/laplace/solve_raw_forward.h"

namespace inversion::bench {

inline EarthModel ThirtyLayers() {
  EarthModel m;
  m.layerCount = 30;
  double depth = 0.0;
  for (int i = 0; i < 30; ++i) {
    m.resistivity.push_back(30.0 * std::pow(3.0, std::sin(0.4 * i)));
    m.topDepth.push_back(depth);
    depth += 2.0 * std::pow(1.12, i);
  }
  return m;
}

inline void TimeSolves(benchmark::State& state, const EarthModel& model, const LoopGeometry& geometry,
                       ForwardOptions options) {
  ReceiverLowPass lowPass;
  lowPass.halfRepetitionRate = 0.5 / 0.02;
  options.solverThreads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    RawForwardResult r = SolveRawForward(model, geometry, RequestedTimes{}, lowPass, options);
    benchmark::DoNotOptimize(r.response.data());
    if (r.sampleCount != 70) state.SkipWithError("unexpected sample count");
  }
  state.counters["threads"] = static_cast<double>(state.range(0));
  state.counters["cores"] = static_cast<double>(omp_get_num_procs());
}

// One thread, the engine's automatic count (two cores left free) and every core.
inline void ThreadArgs(benchmark::internal::Benchmark* b) {
  const int cores = omp_get_num_procs();
  b->Arg(1);
  if (cores > 3) b->Arg(cores - 2);
  b->Arg(cores)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}

}  // namespace inversion::bench

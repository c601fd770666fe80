// The Laplace-domain and FHT solvers side by side on one configuration: a 30-layer model on the
// 70-sample grid (PeriodTime 0.02 s), a 40 m square loop with a central receiver (the FHT solver
// with its segmented loop), response only and with conductivity columns; each on one thread and on
// all cores (the argument is the thread count).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>

#include "engine/forward/laplace/solve_raw_forward.h"

namespace {

using namespace inversion;

EarthModel ThirtyLayers() {
  EarthModel m;
  m.layer_count = 30;
  double depth = 0.0;
  for (int i = 0; i < 30; ++i) {
    m.resistivity.push_back(30.0 * std::pow(3.0, std::sin(0.4 * i)));
    m.top_depth.push_back(depth);
    depth += 2.0 * std::pow(1.12, i);
  }
  return m;
}

void Solve(benchmark::State& state, bool laplace, bool derivatives) {
  const EarthModel model = ThirtyLayers();
  LoopGeometry geometry;
  geometry.loop_area = 40.0 * 40.0;
  geometry.corners_x = {-20.0, 20.0, 20.0, -20.0};
  geometry.corners_y = {-20.0, -20.0, 20.0, 20.0};
  FilterRepetitionConfig lowPass;
  lowPass.half_inverse_period = 0.5 / 0.02;
  ForwardOptions options;
  options.want_derivatives = derivatives ? 1 : 0;
  options.fixed_thickness = 1;
  options.adjoint_derivatives = 1;
  options.segmented_loop = 1;
  SetUseLaplaceForward(laplace ? 1 : 0);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    RawForwardResult r = SolveRawForward(model, geometry, RequestedTimes{}, lowPass, options);
    benchmark::DoNotOptimize(r.response.data());
    if (r.sampleCount != 70) state.SkipWithError("unexpected sample count");
  }
  omp_set_num_threads(saved);
  SetUseLaplaceForward(0);
  state.counters["threads"] = static_cast<double>(state.range(0));
}

void ThreadArgs(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(omp_get_num_procs())->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_LaplaceResponse(benchmark::State& state) { Solve(state, true, false); }
void BM_LaplaceConductivityColumns(benchmark::State& state) { Solve(state, true, true); }
void BM_FhtSegmentedResponse(benchmark::State& state) { Solve(state, false, false); }
void BM_FhtSegmentedConductivityColumns(benchmark::State& state) { Solve(state, false, true); }

BENCHMARK(BM_LaplaceResponse)->Apply(ThreadArgs);
BENCHMARK(BM_LaplaceConductivityColumns)->Apply(ThreadArgs);
BENCHMARK(BM_FhtSegmentedResponse)->Apply(ThreadArgs);
BENCHMARK(BM_FhtSegmentedConductivityColumns)->Apply(ThreadArgs);

}  // namespace

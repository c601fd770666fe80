// The Laplace-domain and FHT solvers side by side on one configuration: a 30-layer model on the
// 70-sample grid (PeriodTime 0.02 s), a 40 m square loop with a central receiver (the FHT solver
// with its segmented loop), response only and with conductivity columns; each on one thread and on
// all cores (the argument is the thread count).
#include "bench/forward_solves.h"

namespace {

using namespace inversion;
using inversion::bench::ThreadArgs;

void Solve(benchmark::State& state, bool laplace, bool derivatives) {
  LoopGeometry geometry;
  geometry.loopArea = 40.0 * 40.0;
  geometry.cornersX = {-20.0, 20.0, 20.0, -20.0};
  geometry.cornersY = {-20.0, -20.0, 20.0, 20.0};
  ForwardOptions options;
  options.wantDerivatives = derivatives ? 1 : 0;
  options.fixedThickness = 1;
  options.adjointDerivatives = 1;
  options.segmentedLoop = 1;
  SetUseLaplaceForward(laplace ? 1 : 0);
  bench::TimeSolves(state, bench::ThirtyLayers(), geometry, options);
  SetUseLaplaceForward(0);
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

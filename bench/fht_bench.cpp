// FHT forward solves of a 30-layer model on the 70-sample grid (PeriodTime 0.02 s), circular loop
// with a central receiver: response only, with resistivity columns, and with resistivity and
// thickness columns; each on one thread and on all cores (the argument is the thread count). The IP
// runs give every layer a Cole-Cole model: the response, and the whole Jacobian (conductivity,
// thickness, m, tau and c columns).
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

void Solve(benchmark::State& state, bool derivatives, bool thickness, bool ip = false) {
  EarthModel model = ThirtyLayers();
  if (ip) {
    for (int i = 0; i < model.layer_count; ++i) {
      model.ip_cha.push_back(0.05 + 0.01 * (i % 7));
      model.ip_tau.push_back(1e-3 * std::pow(2.0, i % 5));
      model.ip_pow.push_back(0.5);
    }
  }
  LoopGeometry geometry;
  geometry.loop_area = 40.0 * 40.0;
  FilterRepetitionConfig lowPass;
  lowPass.half_inverse_period = 0.5 / 0.02;
  ForwardOptions options;
  options.want_derivatives = derivatives ? 1 : 0;
  options.fixed_thickness = thickness ? 0 : 1;
  options.adjoint_derivatives = 1;
  options.ip_active = ip ? 1 : 0;
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    RawForwardResult r = SolveRawForward(model, geometry, RequestedTimes{}, lowPass, options);
    benchmark::DoNotOptimize(r.response.data());
    if (r.sampleCount != 70) state.SkipWithError("unexpected sample count");
  }
  omp_set_num_threads(saved);
  state.counters["threads"] = static_cast<double>(state.range(0));
}

void ThreadArgs(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(omp_get_num_procs())->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_FhtResponse(benchmark::State& state) { Solve(state, false, false); }
void BM_FhtResistivityColumns(benchmark::State& state) { Solve(state, true, false); }
void BM_FhtResistivityAndThicknessColumns(benchmark::State& state) { Solve(state, true, true); }

void BM_FhtIpResponse(benchmark::State& state) { Solve(state, false, false, true); }
void BM_FhtIpJacobian(benchmark::State& state) { Solve(state, true, true, true); }

BENCHMARK(BM_FhtResponse)->Apply(ThreadArgs);
BENCHMARK(BM_FhtResistivityColumns)->Apply(ThreadArgs);
BENCHMARK(BM_FhtResistivityAndThicknessColumns)->Apply(ThreadArgs);
BENCHMARK(BM_FhtIpResponse)->Apply(ThreadArgs);
BENCHMARK(BM_FhtIpJacobian)->Apply(ThreadArgs);

}  // namespace

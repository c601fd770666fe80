// FHT forward solves of a 30-layer model on the 70-sample grid (PeriodTime 0.02 s), circular loop
// with a central receiver: response only, with resistivity columns, and with resistivity and
// thickness columns; each on one thread and on all cores (the argument is the thread count). The IP
// runs give every layer a Cole-Cole model: the response, and the whole Jacobian (conductivity,
// thickness, m, tau and c columns). Also the deterministic exp over 1024 arguments of the kernel's
// range (attenuation exponents -2 u h), in lanes and one at a time.
#include <cmath>
#include <vector>

#include "bench/forward_solves.h"
#include "engine/forward/deterministic_exp.h"

namespace {

using namespace inversion;
using inversion::bench::ThreadArgs;

void Solve(benchmark::State& state, bool derivatives, bool thickness, bool ip = false) {
  EarthModel model = bench::ThirtyLayers();
  if (ip) {
    for (int i = 0; i < model.layerCount; ++i) {
      model.ipCharge.push_back(0.05 + 0.01 * (i % 7));
      model.ipTau.push_back(1e-3 * std::pow(2.0, i % 5));
      model.ipPower.push_back(0.5);
    }
  }
  LoopGeometry geometry;
  geometry.loopArea = 40.0 * 40.0;
  ForwardOptions options;
  options.wantDerivatives = derivatives ? 1 : 0;
  options.fixedThickness = thickness ? 0 : 1;
  options.adjointDerivatives = 1;
  options.ipActive = ip ? 1 : 0;
  bench::TimeSolves(state, model, geometry, options);
}

void BM_FhtResponse(benchmark::State& state) { Solve(state, false, false); }
void BM_FhtResistivityColumns(benchmark::State& state) { Solve(state, true, false); }
void BM_FhtResistivityAndThicknessColumns(benchmark::State& state) { Solve(state, true, true); }

void BM_FhtIpResponse(benchmark::State& state) { Solve(state, false, false, true); }
void BM_FhtIpJacobian(benchmark::State& state) { Solve(state, true, true, true); }

std::vector<double> ExpArguments() {
  std::vector<double> x(1024);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = -45.0 * std::fmod(0.618033988749895 * i, 1.0);
  return x;
}

void BM_DeterministicExpLanes(benchmark::State& state) {
  const std::vector<double> x = ExpArguments();
  std::vector<double> y(x.size());
  for (auto _ : state) {
    DeterministicExp(x.data(), y.data(), x.size());
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}

void BM_DeterministicExpScalar(benchmark::State& state) {
  const std::vector<double> x = ExpArguments();
  std::vector<double> y(x.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = DeterministicExp(x[i]);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}

BENCHMARK(BM_FhtResponse)->Apply(ThreadArgs);
BENCHMARK(BM_FhtResistivityColumns)->Apply(ThreadArgs);
BENCHMARK(BM_FhtResistivityAndThicknessColumns)->Apply(ThreadArgs);
BENCHMARK(BM_FhtIpResponse)->Apply(ThreadArgs);
BENCHMARK(BM_FhtIpJacobian)->Apply(ThreadArgs);
BENCHMARK(BM_DeterministicExpLanes);
BENCHMARK(BM_DeterministicExpScalar);

}  // namespace

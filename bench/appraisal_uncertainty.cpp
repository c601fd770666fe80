// Model uncertainty of a profile of P positions with 30 layers each (the GUI's inversion layering),
// two datasets of 25 gates per position, vertical and lateral smoothness and a weak prior: the final
// Jacobian assembly and the uncertainty solve. Reports the process's peak resident memory.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/inversion/appraisal/model_uncertainty.h"

namespace inversion {
namespace {

constexpr int kLayers = 30;
constexpr int kDatasets = 2;
constexpr int kGates = 25;

struct Profile {
  InputModel input;
  ForwardPassResult forward;
  ObservedData observed;
  Eigen::SparseMatrix<double> constraints;
  Eigen::VectorXd prior;
};

// Sensitivities that peak at a depth growing with gate time, as TEM sensitivities do.
Profile MakeProfile(int positions) {
  Profile f;
  f.input.Model_position.resize(positions);
  const int rows = positions * kDatasets * kGates;
  f.observed.data = Eigen::VectorXd::Zero(rows);
  f.observed.weight = Eigen::VectorXd::Constant(rows, 1.0 / std::log(1.05));
  int row = 0;
  for (int p = 0; p < positions; ++p) {
    f.input.Model_position[p].DataSet.resize(kDatasets);
    for (int d = 0; d < kDatasets; ++d) {
      Eigen::MatrixXd j(kGates, kLayers);
      for (int g = 0; g < kGates; ++g) {
        const double peak = (g + 1 + d * kGates / 2) * kLayers / (1.5 * kGates);
        for (int l = 0; l < kLayers; ++l) j(g, l) = 0.3 * std::exp(-0.5 * std::pow((l - peak) / 2.0, 2)) + 1e-4 * p;
      }
      f.forward.datasets.push_back({std::vector<double>(kGates, 1e-9), j});
      f.observed.start.push_back(row);
      f.observed.count.push_back(kGates);
      row += kGates;
    }
  }
  const int n = positions * kLayers;
  std::vector<Eigen::Triplet<double>> entries;
  auto pair = [&](int a, int b, double w) {
    entries.emplace_back(a, a, w);
    entries.emplace_back(b, b, w);
    entries.emplace_back(a, b, -w);
    entries.emplace_back(b, a, -w);
  };
  for (int p = 0; p < positions; ++p) {
    for (int l = 0; l + 1 < kLayers; ++l) pair(p * kLayers + l, p * kLayers + l + 1, 25.0);
    if (p + 1 < positions) {
      for (int l = 0; l < kLayers; ++l) pair(p * kLayers + l, (p + 1) * kLayers + l, 10.0);
    }
  }
  f.constraints.resize(n, n);
  f.constraints.setFromTriplets(entries.begin(), entries.end());
  f.prior = Eigen::VectorXd::Constant(n, 1e-4);
  return f;
}

void BM_ModelUncertainty(benchmark::State& state) {
  const Profile f = MakeProfile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const Eigen::SparseMatrix<double> j = AssembleFinalJacobian(f.forward, f.input, f.observed, kLayers);
    std::vector<double> factors = ComputeModelUncertainty(j, f.observed.weight, f.constraints, f.prior, nullptr);
    benchmark::DoNotOptimize(factors.data());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["parameters"] = static_cast<double>(state.range(0) * kLayers);
}
BENCHMARK(BM_ModelUncertainty)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace inversion

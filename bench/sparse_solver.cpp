// Sparse solver layer on the normal matrix of a 1000-position, 30-layer LCI inversion (resistivities only,
// N = 30 000): per position a dense 30 x 30 data block, vertical ties inside each position, lateral ties between
// consecutive positions and a prior diagonal. One iteration analyses once and then factorizes and solves once per
// damping attempt. BLAS threads: all hardware threads.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "engine/inversion/solver/blas_threads.h"
#include "engine/inversion/solver/normal_equation_solve.h"
#include "engine/inversion/solver/sparse_lu_solver.h"

namespace {

using Sparse = Eigen::SparseMatrix<double>;

constexpr int kPositions = 1000;
constexpr int kLayers = 30;
constexpr int kGates = 40;

Sparse LciNormalMatrix() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<Eigen::Triplet<double>> t;
  t.reserve(static_cast<size_t>(kPositions) * (kLayers * kLayers + 8 * kLayers));
  Eigen::MatrixXd j(kGates, kLayers);
  for (int p = 0; p < kPositions; ++p) {
    for (int g = 0; g < kGates; ++g)
      for (int l = 0; l < kLayers; ++l) j(g, l) = uniform(rng) * std::exp(-0.1 * l);  // deep layers see less
    const Eigen::MatrixXd gtg = j.transpose() * j;
    const int o = p * kLayers;
    for (int a = 0; a < kLayers; ++a)
      for (int b = 0; b < kLayers; ++b) t.emplace_back(o + a, o + b, gtg(a, b));
  }
  auto tie = [&t](int a, int b, double w) {
    t.emplace_back(a, a, w);
    t.emplace_back(b, b, w);
    t.emplace_back(a, b, -w);
    t.emplace_back(b, a, -w);
  };
  const double vertical = 1.0 / std::pow(std::log(1.8), 2);
  const double lateral = 1.0 / std::pow(std::log(1.3), 2);
  for (int p = 0; p < kPositions; ++p) {
    for (int l = 0; l + 1 < kLayers; ++l) tie(p * kLayers + l, p * kLayers + l + 1, vertical);
    if (p + 1 < kPositions)
      for (int l = 0; l < kLayers; ++l) tie(p * kLayers + l, (p + 1) * kLayers + l, lateral);
  }
  const int n = kPositions * kLayers;
  for (int i = 0; i < n; ++i) t.emplace_back(i, i, 1e-4);
  Sparse m(n, n);
  m.setFromTriplets(t.begin(), t.end());
  return m;
}

const Sparse& Normal() {
  static const Sparse m = LciNormalMatrix();
  return m;
}

Sparse Damped(double lambda) {
  Sparse d(Normal().rows(), Normal().cols());
  d.setIdentity();
  return Normal() + lambda * d;
}

Eigen::VectorXd Rhs() { return Eigen::VectorXd::LinSpaced(Normal().rows(), -1.0, 1.0); }

int AllThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// One iteration of the damping loop: one analysis, then range(0) damped factorizations and solves.
void BM_DampingIteration(benchmark::State& state, int code) {
  const inversion::BlasThreadScope threads(AllThreads());
  const int attempts = static_cast<int>(state.range(0));
  std::vector<Sparse> damped;
  for (int k = 0; k < attempts; ++k) damped.push_back(Damped(std::pow(3.0, k)));
  const Sparse pattern = Damped(1.0);
  const Eigen::VectorXd b = Rhs();
  for (auto _ : state) {
    auto solver = inversion::CreateSparseSolver(code);
    inversion::SparseSolverAnalyze(*solver, pattern);
    for (const Sparse& a : damped) {
      inversion::SparseSolverFactorize(*solver, a);
      Eigen::VectorXd x = inversion::SparseSolverSolve(*solver, b);
      if (!inversion::SparseSolverSucceeded(*solver)) state.SkipWithError("solve failed");
      benchmark::DoNotOptimize(x.data());
    }
  }
  state.counters["N"] = static_cast<double>(pattern.rows());
  state.counters["nnz"] = static_cast<double>(pattern.nonZeros());
  state.counters["blas_threads"] = AllThreads();
}
BENCHMARK_CAPTURE(BM_DampingIteration, cholmod, 0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DampingIteration, eigen_sparselu, 2)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The one-shot solve of one damped matrix (UMFPACK, or Eigen SparseLU for code 2).
void BM_OneShotSolve(benchmark::State& state, int code) {
  const Sparse a = Damped(1.0);
  const Eigen::VectorXd b = Rhs();
  for (auto _ : state) {
    Eigen::VectorXd x = inversion::SolveNormalEquations(a, b, nullptr, AllThreads(), code);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK_CAPTURE(BM_OneShotSolve, umfpack, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OneShotSolve, eigen_sparselu, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

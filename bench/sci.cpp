// Spatially constrained inversion. The triangulation of 10^6 random points, the SCI neighbour set-up of
// 10 000 positions, the inversion of a grid of positions (30 layers, LM and HM datasets of the GUI's system,
// data of a smooth 2-D earth) with SCI and with LCI, 32 x 32 positions for three iterations and 100 x 100 for
// one, their memory per position at 1024 and 10 000 positions, both modes on 256 positions with and without a
// busy process on every core, and the constraint matrix and damped solve of 1024 and 10 000 positions in both
// modes.
// peak_rss_MB is the process's peak resident memory (for the inversions it includes the forward run that makes
// the data); job_peak_MB and job_KB_per_position are the inversion job's own peak above what the process held
// before it. The inversions factorize with BLAS on one thread, whatever N_Threads; the constraint solves leave
// the BLAS thread count to the environment (on a loaded machine run with OPENBLAS_NUM_THREADS=1).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <random>
#include <thread>

#include "bench/inversion_runs.h"
#include "engine/input/parameter_types.h"
#include "engine/inversion/constraints/constraint_system.h"
#include "engine/inversion/inversion_loop.h"
#include "engine/inversion/inversion_models.h"
#include "engine/inversion/lateral/delaunay.h"
#include "engine/inversion/lateral/sci_connections.h"
#include "engine/inversion/parameter_layout.h"
#include "engine/inversion/solver/sparse_lu_solver.h"
#include "engine/inversion/tests/gui_job_fixture.h"

namespace inversion {
namespace {

using testing::GuiDataset;
using testing::GuiSystem;

constexpr double kSpacing = 25.0;  // m

// A side x side grid, row by row; the second layer's resistivity and the first layer's thickness vary
// smoothly across it.
nlohmann::json GridJob(int side, const std::vector<std::vector<double>>* data) {
  const GuiSystem sys;
  const std::vector<double> start_thk = testing::LogThicknesses(30, 4.0, 400.0);
  nlohmann::json doc = testing::GuiJob(std::vector<double>(30, 60.0), start_thk, data != nullptr, {});
  const nlohmann::json first = doc["Model_position"][0];
  doc["Model_position"] = nlohmann::json::array();
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      const int k = side * i + j;
      nlohmann::json p = first;
      p["XYZ"] = {kSpacing * j, kSpacing * i, 0.0};
      p["LineNum"] = i;
      p["StaNum"] = j;
      if (data == nullptr) {
        const double u = static_cast<double>(i) / side, v = static_cast<double>(j) / side;
        p["Model_start"] = {{"Res", {80.0, 30.0 + 15.0 * std::sin(6.0 * u) * std::cos(4.0 * v), 150.0}},
                            {"Thk", {70.0 + 20.0 * std::cos(5.0 * v + 2.0 * u), 140.0}}};
        p["DataSet"] = {GuiDataset(sys, false, {}, {}), GuiDataset(sys, true, {}, {})};
      } else {
        const std::vector<double>& lm = (*data)[2 * k];
        const std::vector<double>& hm = (*data)[2 * k + 1];
        p["DataSet"] = {GuiDataset(sys, false, lm, std::vector<double>(lm.size(), 0.05)),
                        GuiDataset(sys, true, hm, std::vector<double>(hm.size(), 0.05))};
        p["LCon_Res"] = std::vector<double>(30, 1.3);
      }
      p["N_DataSet"] = 2;
      doc["Model_position"].push_back(p);
    }
  }
  doc["N_Model_position"] = side * side;
  doc["N_Layer"] = data == nullptr ? 3 : 30;
  doc["EPSG"] = 32632;
  return doc;
}

// threads: the job's N_Threads (forward pass and solver BLAS); 0 takes every core.
EngineSettings BenchSettings(int iterations, int threads = 0) {
  EngineSettings settings = testing::QuarvelSettings();
  settings.IteMax = iterations;
  settings.DOIcalc = false;
  settings.N_Threads = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
  return settings;
}

// The inversion job of a side x side grid, with data from a forward run over the true earth.
const nlohmann::json& InversionGrid(int side) {
  static std::map<int, nlohmann::json> jobs;
  auto it = jobs.find(side);
  if (it != jobs.end()) return it->second;
  InversionJob forward(BenchSettings(0), ReadInputModel(GridJob(side, nullptr)), nullptr, {});
  RunInversionLoop(forward);
  std::vector<std::vector<double>> data;
  for (const ModelPositionRecord& p : forward.input.Model_position) {
    data.push_back(p.DataSet[0].dBdt_Fwr);
    data.push_back(p.DataSet[1].dBdt_Fwr);
  }
  return jobs.emplace(side, GridJob(side, &data)).first->second;
}

void RunGrid(benchmark::State& state, bool sci, bool doi = false) {
  const int side = static_cast<int>(state.range(0));
  const int iterations = static_cast<int>(state.range(1));
  const nlohmann::json& doc = InversionGrid(side);
  EngineSettings settings = BenchSettings(iterations, static_cast<int>(state.range(2)));
  settings.DOIcalc = doi;
  settings.SCI_Contraints = sci;
  settings.SCI_MaxDistance = 2.0 * kSpacing;
  TimeInversionRuns(state, settings, doc);
}

void BM_SciInversion(benchmark::State& state) { RunGrid(state, true); }
void BM_LciInversion(benchmark::State& state) { RunGrid(state, false); }

// {grid side, iterations, threads}: 1024 positions for three iterations, and 10 000 positions for one
// iteration only (each iteration there is a forward pass with Jacobian of every position and a damped solve
// per damping trial). Six threads, a fair share of a shared machine.
BENCHMARK(BM_SciInversion)->Args({32, 3, 6})->Args({100, 1, 6})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LciInversion)->Args({32, 3, 6})->Args({100, 1, 6})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Memory per position: one iteration and the DOI of the shipped settings (a forward pass with Jacobian on the
// 25-layer DOI grid), 1024 and 10 000 positions; job_KB_per_position is the figure to read.
void BM_SciMemory(benchmark::State& state) { RunGrid(state, true, true); }
void BM_LciMemory(benchmark::State& state) { RunGrid(state, false, true); }
BENCHMARK(BM_SciMemory)->Args({32, 1, 6})->Args({100, 1, 6})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LciMemory)->Args({32, 1, 6})->Args({100, 1, 6})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Busy processes, one per core, for the lifetime of the object: the load another user puts on the machine.
class MachineLoad {
 public:
  explicit MachineLoad(bool on) {
    if (!on) return;
    for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        std::atomic<unsigned long> spin{0};
        for (;;) spin.fetch_add(1, std::memory_order_relaxed);
      }
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~MachineLoad() {
    for (pid_t pid : children_) kill(pid, SIGKILL);
    for (pid_t pid : children_) waitpid(pid, nullptr, 0);
  }
  MachineLoad(const MachineLoad&) = delete;
  MachineLoad& operator=(const MachineLoad&) = delete;

 private:
  std::vector<pid_t> children_;
};

// {grid side, iterations, threads, load}: SCI and LCI on a 16 x 16 grid (30 layers) with the machine as it is
// (load 0) and with one more busy process on every core (load 1). The ratio loaded / unloaded of each mode is the
// figure to read; the machine's own load at the time belongs beside it.
void RunGridUnderLoad(benchmark::State& state, bool sci) {
  const MachineLoad load(state.range(3) != 0);
  RunGrid(state, sci);
}
void BM_SciUnderLoad(benchmark::State& state) { RunGridUnderLoad(state, true); }
void BM_LciUnderLoad(benchmark::State& state) { RunGridUnderLoad(state, false); }
BENCHMARK(BM_SciUnderLoad)->Args({16, 2, 6, 0})->Args({16, 2, 6, 1})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LciUnderLoad)->Args({16, 2, 6, 0})->Args({16, 2, 6, 1})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// What the lateral mode changes in one iteration of a side x side grid with 30 resistivities per position:
// the job set-up (SCI neighbours and order), the full constraint matrix, and one damped sparse solve
// (CHOLMOD: analysis, factorization, solve) of that matrix plus a dense 30 x 30 data block per position.
void RunConstraintSolve(benchmark::State& state, bool sci) {
  const int side = static_cast<int>(state.range(0));
  const std::vector<double> thk = testing::LogThicknesses(30, 4.0, 400.0);
  nlohmann::json doc = testing::GuiJob(std::vector<double>(30, 60.0), thk, true, {});
  const nlohmann::json first = doc["Model_position"][0];
  doc["Model_position"] = nlohmann::json::array();
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      nlohmann::json p = first;
      p["XYZ"] = {kSpacing * j, kSpacing * i, 0.0};
      p["LineNum"] = i;
      p["LCon_Res"] = std::vector<double>(30, 1.3);
      doc["Model_position"].push_back(p);
    }
  }
  doc["N_Model_position"] = side * side;
  doc["EPSG"] = 32632;
  const InputModel input = ReadInputModel(doc);
  EngineSettings settings = BenchSettings(1);
  settings.SCI_Contraints = sci;
  settings.SCI_MaxDistance = 2.0 * kSpacing;
  const std::vector<std::int32_t> types = {Res};
  const std::vector<ParameterLayoutEntry> layout = BuildParameterLayout(settings, 30, types);
  const int n = side * side * 30;

  std::mt19937 rng(11);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<Eigen::Triplet<double>> data;
  Eigen::MatrixXd j(40, 30);
  for (int p = 0; p < side * side; ++p) {
    for (int g = 0; g < 40; ++g)
      for (int l = 0; l < 30; ++l) j(g, l) = uniform(rng) * std::exp(-0.1 * l);
    const Eigen::MatrixXd jtj = j.transpose() * j;
    for (int a = 0; a < 30; ++a)
      for (int b = 0; b < 30; ++b) data.emplace_back(30 * p + a, 30 * p + b, jtj(a, b));
  }
  Eigen::SparseMatrix<double> normal(n, n), damping(n, n);
  normal.setFromTriplets(data.begin(), data.end());
  damping.setIdentity();
  const Eigen::VectorXd rhs = Eigen::VectorXd::LinSpaced(n, -1.0, 1.0);

  double nonzeros = 0.0;
  for (auto _ : state) {
    InversionJob job(settings, input, nullptr, {});
    const std::vector<InversionModel> models = BuildInversionModels(job.input, layout, nullptr);
    const ConstraintSystem c = BuildConstraintSystem(job.input, models, layout, types, 30, job.state.sci_active,
                                                     job.state.sci_neighbours, settings);
    const Eigen::SparseMatrix<double> a = normal + c.matrix + 10.0 * damping;
    auto solver = CreateSparseSolver(0);
    SparseSolverAnalyze(*solver, a);
    SparseSolverFactorize(*solver, a);
    const Eigen::VectorXd x = SparseSolverSolve(*solver, rhs);
    if (!SparseSolverSucceeded(*solver)) state.SkipWithError("solve failed");
    benchmark::DoNotOptimize(x.data());
    nonzeros = static_cast<double>(a.nonZeros());
  }
  state.counters["positions"] = side * side;
  state.counters["N"] = n;
  state.counters["nnz"] = nonzeros;
  state.counters["peak_rss_MB"] = PeakResidentMegabytes();
  state.counters["cores"] = std::thread::hardware_concurrency();
}

void BM_SciConstraintSolve(benchmark::State& state) { RunConstraintSolve(state, true); }
void BM_LciConstraintSolve(benchmark::State& state) { RunConstraintSolve(state, false); }
BENCHMARK(BM_SciConstraintSolve)->Arg(32)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LciConstraintSolve)->Arg(32)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<double> RandomPoints(std::size_t n) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(0.0, 1e5);
  std::vector<double> p(2 * n);
  for (double& v : p) v = u(rng);
  return p;
}

void BM_DelaunayTriangulate(benchmark::State& state) {
  const std::vector<double> points = RandomPoints(static_cast<std::size_t>(state.range(0)));
  std::size_t triangles = 0;
  for (auto _ : state) {
    const DelaunayTriangulation d = DelaunayTriangulate(points);
    triangles = d.triangle_vertices.size() / 3;
    benchmark::DoNotOptimize(triangles);
  }
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["peak_rss_MB"] = PeakResidentMegabytes();
}
BENCHMARK(BM_DelaunayTriangulate)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The SCI set-up of 10 000 positions: triangulation, neighbour graph and ordering.
void BM_BuildSciConnections(benchmark::State& state) {
  const std::vector<double> points = RandomPoints(static_cast<std::size_t>(state.range(0)));
  std::vector<ModelPositionRecord> positions(points.size() / 2);
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i].XYZ = {points[2 * i], points[2 * i + 1], 0.0};
  for (auto _ : state) benchmark::DoNotOptimize(BuildSciConnections(positions, 0.0));
}
BENCHMARK(BM_BuildSciConnections)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace inversion

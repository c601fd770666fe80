#include "engine/inversion/damped_solver.h"

#include <malloc.h>

#include <exception>
#include <stdexcept>

#include "engine/forward/pass/forward_counters.h"
#include "engine/inversion/solver/normal_equation_solve.h"

namespace inversion {

namespace {

// gcg + diag(value) over the parameters of every group (value per group; groups with value <= 0 skipped).
Eigen::SparseMatrix<double> AddGroupDiagonal(const Eigen::SparseMatrix<double>& gcg,
                                             const std::vector<ParameterTypeBlock>& groups,
                                             const std::vector<double>& values) {
  const Eigen::Index n = gcg.rows();
  std::vector<Eigen::Triplet<double>> triplets;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (!(values[g] > 0.0)) continue;
    for (int p : groups[g].indices) {
      if (p >= 0 && p < n) triplets.emplace_back(p, p, values[g]);
    }
  }
  Eigen::SparseMatrix<double> diagonal(n, n);
  diagonal.setFromTriplets(triplets.begin(), triplets.end());
  Eigen::SparseMatrix<double> sum = gcg + diagonal;
  sum.makeCompressed();
  return sum;
}

// The lower triangle of the pattern of every damped matrix, gcg's entries on and below the diagonal and the
// diagonal of every group's parameters, built straight from gcg with its exact room; its values are 0, as an
// analysis reads only the pattern.
Eigen::SparseMatrix<double> LowerDampedPattern(const Eigen::SparseMatrix<double>& gcg,
                                               const std::vector<ParameterTypeBlock>& groups) {
  const Eigen::Index n = gcg.rows();
  std::vector<unsigned char> damped(static_cast<size_t>(n), 0);
  for (const ParameterTypeBlock& group : groups) {
    for (int p : group.indices) {
      if (p >= 0 && p < n) damped[static_cast<size_t>(p)] = 1;
    }
  }
  // Column j's entries: those of gcg at rows >= j, with (j, j) in front of them when damped and not stored.
  auto for_each_entry = [&](Eigen::Index j, auto&& emit) {
    Eigen::SparseMatrix<double>::InnerIterator it(gcg, j);
    while (it && it.row() < j) ++it;
    if (damped[static_cast<size_t>(j)] && !(it && it.row() == j)) emit(j);
    for (; it; ++it) emit(it.row());
  };
  Eigen::Index entries = 0;
  for (Eigen::Index j = 0; j < n; ++j) for_each_entry(j, [&](Eigen::Index) { ++entries; });
  Eigen::SparseMatrix<double> lower(n, n);
  lower.reserve(entries);
  for (Eigen::Index j = 0; j < n; ++j) {
    lower.startVec(j);
    for_each_entry(j, [&](Eigen::Index row) { lower.insertBack(row, j) = 0.0; });
  }
  lower.finalize();
  return lower;
}

// The diagonal that AddGroupDiagonal(gcg, groups, values) adds to gcg, summed in the same order.
DiagonalShift GroupDiagonal(Eigen::Index n, const std::vector<ParameterTypeBlock>& groups,
                            const std::vector<double>& values) {
  DiagonalShift shift{Eigen::VectorXd::Zero(n), std::vector<unsigned char>(static_cast<size_t>(n), 0)};
  for (size_t g = 0; g < groups.size(); ++g) {
    if (!(values[g] > 0.0)) continue;
    for (int p : groups[g].indices) {
      if (p < 0 || p >= n) continue;
      unsigned char& has = shift.has_added[static_cast<size_t>(p)];
      shift.added[p] = has ? shift.added[p] + values[g] : values[g];
      has = 1;
    }
  }
  return shift;
}

}  // namespace

DampedSolver::DampedSolver(int sparse_solver, SimpleLogger* logger, const LoopState& st, NormalEquations& eq)
    : sparse_solver_(sparse_solver),
      logger_(logger),
      st_(st),
      eq_(eq),
      n_(eq.gcg_matrix.rows()),
      solver_(CreateSparseSolver(sparse_solver)) {
  if (logger != nullptr)
    logger->Log(LogLevel::info, nullptr, "Sparse solve backend used : {}", SolverBackendName(*solver_));
  if (eq.lower_only && !solver_->factorization->ReadsLowerTriangleOnly()) {
    throw std::logic_error(string_format("The normal matrix holds its lower triangle only, but {} reads both.",
                                         SolverBackendName(*solver_)));
  }
  if (solver_->factorization->ReadsLowerTriangleOnly()) {
    SparseSolverAnalyze(*solver_, LowerDampedPattern(eq.gcg_matrix, st.type_blocks));
  } else {
    SparseSolverAnalyze(
        *solver_, AddGroupDiagonal(eq.gcg_matrix, st.type_blocks, std::vector<double>(st.type_blocks.size(), 1.0)));
  }
  analysed_ = SparseSolverSucceeded(*solver_);
  if (analysed_) {
    SparseSolverKeep(*solver_, eq.gcg_matrix);
    analysed_ = SparseSolverSucceeded(*solver_);
  }
  // Swapped out, as an assignment would keep the storage's capacity.
  if (analysed_) Eigen::SparseMatrix<double>().swap(eq.gcg_matrix);
  // The analysed pattern, the orderings' work memory and the released matrix go back to the system: their freed
  // pieces are too small to hold the factor that the factorizations allocate next.
  malloc_trim(0);
  if (analysed_ && logger != nullptr) {
    logger->Log(LogLevel::debug, "DEBUG", "  Symbolic analysis done ({} reused for all damping levels)",
                SolverBackendName(*solver_));
  }
}

std::optional<Eigen::VectorXd> DampedSolver::Solve(const std::vector<double>& lambdas, int k, int attempt) {
  SimpleLogger* logger = logger_;
  Eigen::VectorXd delta;
  const double solve_start = SteadySeconds();
  try {
    if (analysed_) {
      SparseSolverFactorizeKept(*solver_, GroupDiagonal(n_, st_.type_blocks, lambdas));
      if (SparseSolverSucceeded(*solver_)) {
        delta = SparseSolverSolve(*solver_, eq_.normal_rhs);
        if (!SparseSolverSucceeded(*solver_)) throw std::runtime_error("Failed to solve sparse normal equations.");
      } else {
        delta = SolveNormalEquations(Damped(lambdas), eq_.normal_rhs, logger, st_.solver_threads, sparse_solver_);
      }
    } else {
      delta = SolveNormalEquations(Damped(lambdas), eq_.normal_rhs, logger, st_.solver_threads, 0);
    }
  } catch (const std::exception& e) {
    if (logger != nullptr) {
      logger->Log(LogLevel::error, "ERROR", "Failed to solve damped system at iteration {} (attempt {}): {}", k,
                  attempt, e.what());
    }
    return std::nullopt;
  }
  const double seconds = SteadySeconds() - solve_start;
  solve_seconds_ += seconds;
  ++solves_;
  if (delta.size() != n_) {
    throw std::logic_error(
        string_format("The damped solve gave a step of {} values for {} parameters.", delta.size(), n_));
  }
  if (logger != nullptr) {
    logger->Log(LogLevel::debug, "DEBUG", "delta head: {}", FormatVectorHead(delta));
    if (attempt > 0) {
      logger->Log(LogLevel::debug, "DEBUG", "  Solve attempt {}: {:.6f} s", attempt + 1, seconds);
    } else {
      logger->Log(LogLevel::debug, "DEBUG", "  Matrix inversion time: {:.6f} s (sparse LU)", seconds);
    }
  }
  return delta;
}

Eigen::SparseMatrix<double> DampedSolver::Damped(const std::vector<double>& lambdas) const {
  const bool lower = analysed_ ? solver_->factorization->ReadsLowerTriangleOnly() : eq_.lower_only;
  if (!analysed_ && !lower) return AddGroupDiagonal(eq_.gcg_matrix, st_.type_blocks, lambdas);
  const Eigen::SparseMatrix<double> held = analysed_ ? SparseSolverKeptMatrix(*solver_) : eq_.gcg_matrix;
  if (!lower) return AddGroupDiagonal(held, st_.type_blocks, lambdas);
  const Eigen::SparseMatrix<double> whole = held.selfadjointView<Eigen::Lower>();
  return AddGroupDiagonal(whole, st_.type_blocks, lambdas);
}

}  // namespace inversion

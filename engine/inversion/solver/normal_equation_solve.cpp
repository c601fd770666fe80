/*
 * Solves one system per call and keeps nothing between calls. The solver code picks a sparse
 * backend, which analyses and factorizes the matrix and then solves. Only a failed analysis or
 * factorization leads to the dense solver; a failed solve on a good factor throws at once.
 */
#include "engine/inversion/solver/normal_equation_solve.h"

#include <chrono>
#include <stdexcept>

#include "engine/inversion/solver/blas_threads.h"
#include "engine/inversion/solver/dense_fallback.h"
#include "engine/inversion/solver/sparse_factorization.h"
#include "engine/inversion/solver/sparse_lu_solver.h"
#include "engine/logging/string_format.h"

namespace inversion {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count()) * 1e-9;
}

// The size limit is tested here only for the warning. SolveDenseFullPivot tests it again and
// returns false, so 3001 equations give the warning and then the exception, while 3000 are
// attempted.
Eigen::VectorXd DenseFallback(const Eigen::SparseMatrix<double>& a, const Eigen::VectorXd& b, SimpleLogger* logger) {
  if (a.rows() > kDenseFallbackMaxSize && logger != nullptr) {
    logger->Log(LogLevel::warn, "WARN ", "Dense fallback refused: {} normal equations exceed its limit of {}.",
                static_cast<long long>(a.rows()), static_cast<long long>(kDenseFallbackMaxSize));
  }
  Eigen::VectorXd x;
  if (!SolveDenseFullPivot(a, b, x))
    throw std::runtime_error("Failed to factorize normal equations (both sparse and dense).");
  return x;
}

// Runs without a BLAS thread scope and without timings, unlike SolveSuiteSparse; the thread
// setting does not reach this path.
Eigen::VectorXd SolveForcedEigen(const Eigen::SparseMatrix<double>& a, const Eigen::VectorXd& b, SimpleLogger* logger) {
  const std::unique_ptr<SparseFactorization> lu = MakeEigenLuFactorization();
  if (lu->Analyze(a) && lu->Factorize(a)) {
    Eigen::VectorXd x;
    if (!lu->Solve(b, x)) throw std::runtime_error("Failed to solve sparse normal equations.");
    return x;
  }
  if (logger != nullptr) {
    logger->Log(LogLevel::warn, "WARN ", "Sparse factorization failed (forced Eigen), falling back to dense solver");
  }
  return DenseFallback(a, b, logger);
}

Eigen::VectorXd SolveSuiteSparse(const Eigen::SparseMatrix<double>& a, const Eigen::VectorXd& b, SimpleLogger* logger,
                                 int threads) {
  const Clock::time_point t0 = Clock::now();
  // Lives until the function returns or throws, so the dense fallback below also runs under the
  // changed count.
  const BlasThreadScope thread_scope(threads);
  if (thread_scope.active() && logger != nullptr) {
    const int count = BlasThreadCount();
    if (count > 0) logger->Log(LogLevel::debug, "DEBUG", "    OpenBLAS sparse solve thread count: {}", count);
  }
  const std::unique_ptr<SparseFactorization> lu = MakeUmfpackFactorization();
  const Clock::time_point t1 = Clock::now();
  // The short circuit keeps Factorize from running without an analysis. The logged factorization
  // time covers both steps.
  const bool factorized = lu->Analyze(a) && lu->Factorize(a);
  const Clock::time_point t2 = Clock::now();
  if (!factorized) {
    if (logger != nullptr) {
      logger->Log(LogLevel::warn, "WARN ", "Sparse factorization failed, falling back to dense solver");
    }
    return DenseFallback(a, b, logger);
  }
  const Clock::time_point t3 = Clock::now();
  Eigen::VectorXd x;
  const bool solved = lu->Solve(b, x);
  const Clock::time_point t4 = Clock::now();
  if (!solved) throw std::runtime_error("Failed to solve sparse normal equations.");
  if (logger != nullptr) {
    // The total starts before the thread count is set and the backend is made, so it can exceed
    // the sum of the other two times.
    logger->Log(LogLevel::debug, "DEBUG", "    Factorization: {:.6f} s, Solve: {:.6f} s, Total: {:.6f} s",
                Seconds(t1, t2), Seconds(t3, t4), Seconds(t0, Clock::now()));
  }
  return x;
}

}  // namespace

Eigen::VectorXd SolveNormalEquations(const Eigen::SparseMatrix<double>& a, const Eigen::VectorXd& b,
                                     SimpleLogger* logger, int threads, int code) {
  // The empty cases come before the length check: a matrix with 0 rows and a b of 5 values gives
  // five zeros, not an exception.
  if (a.rows() == 0) return Eigen::VectorXd::Zero(b.size());
  if (b.size() == 0) return Eigen::VectorXd();
  if (b.size() != a.rows()) {
    throw std::invalid_argument(string_format("The right-hand side holds {} values for {} normal equations.",
                                              static_cast<long long>(b.size()), static_cast<long long>(a.rows())));
  }
  if (code == kSparseSolverEigen) return SolveForcedEigen(a, b, logger);
  return SolveSuiteSparse(a, b, logger, threads);
}

}  // namespace inversion

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/inversion/solver/blas_threads.h"
#include "engine/inversion/solver/dense_fallback.h"
#include "engine/inversion/solver/normal_equation_solve.h"
#include "engine/inversion/solver/sparse_lu_solver.h"
#include "engine/logging/simple_logger.h"

namespace inversion {
namespace {

using Sparse = Eigen::SparseMatrix<double>;
using Triplets = std::vector<Eigen::Triplet<double>>;
using ::testing::HasSubstr;
using ::testing::Not;

// A normal matrix shaped like an inversion's: per position a dense J'J block, a vertical chain inside each
// position, lateral ties between the same parameter of neighbouring positions and a small prior diagonal.
Sparse NormalLikeMatrix(int positions, int per_position, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const int n = positions * per_position;
  Triplets t;
  for (int p = 0; p < positions; ++p) {
    Eigen::MatrixXd j(per_position + 4, per_position);
    for (Eigen::Index r = 0; r < j.rows(); ++r)
      for (Eigen::Index c = 0; c < j.cols(); ++c) j(r, c) = uniform(rng);
    const Eigen::MatrixXd g = j.transpose() * j;
    const int o = p * per_position;
    for (int a = 0; a < per_position; ++a)
      for (int b = 0; b < per_position; ++b) t.emplace_back(o + a, o + b, g(a, b));
  }
  auto tie = [&t](int a, int b, double w) {
    t.emplace_back(a, a, w);
    t.emplace_back(b, b, w);
    t.emplace_back(a, b, -w);
    t.emplace_back(b, a, -w);
  };
  for (int p = 0; p < positions; ++p)
    for (int k = 0; k + 1 < per_position; ++k) tie(p * per_position + k, p * per_position + k + 1, 1.0);
  for (int p = 0; p + 1 < positions; ++p)
    for (int k = 0; k < per_position; ++k) tie(p * per_position + k, (p + 1) * per_position + k, 0.5);
  for (int i = 0; i < n; ++i) t.emplace_back(i, i, 1e-3);
  Sparse m(n, n);
  m.setFromTriplets(t.begin(), t.end());
  return m;
}

Sparse Damped(const Sparse& g, double lambda) {
  Sparse d(g.rows(), g.cols());
  d.setIdentity();
  return g + lambda * d;
}

Sparse FromDense(const Eigen::MatrixXd& m) { return m.sparseView(); }

Eigen::VectorXd Rhs(Eigen::Index n) {
  Eigen::VectorXd b(n);
  for (Eigen::Index i = 0; i < n; ++i) b(i) = std::sin(0.7 * static_cast<double>(i)) + 0.1;
  return b;
}

double RelativeDifference(const Eigen::VectorXd& x, const Eigen::VectorXd& y) { return (x - y).norm() / y.norm(); }

// Runs f with a debug-level logger and returns what it wrote.
template <class F>
std::string Logged(F f) {
  SimpleLogger logger("OrvexInversion", LogLevel::debug);
  testing::internal::CaptureStdout();
  try {
    f(&logger);
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

class ReusableRecord : public testing::TestWithParam<int> {};

// One analysis of the union pattern serves every damping level, and each factorization gives the solution of a
// fresh one-shot solve of that damped matrix.
TEST_P(ReusableRecord, DampedFactorizationsOnOneAnalysisMatchFreshSolves) {
  const Sparse g = NormalLikeMatrix(6, 9, 7);
  const Eigen::VectorXd b = Rhs(g.rows());
  auto solver = CreateSparseSolver(GetParam());
  SparseSolverAnalyze(*solver, Damped(g, 1.0));
  ASSERT_TRUE(SparseSolverSucceeded(*solver));
  for (double lambda : {1e-2, 1.0, 30.0, 1e3, 0.5}) {
    const Sparse a = Damped(g, lambda);
    SparseSolverFactorize(*solver, a);
    ASSERT_TRUE(SparseSolverSucceeded(*solver)) << lambda;
    const Eigen::VectorXd x = SparseSolverSolve(*solver, b);
    ASSERT_TRUE(SparseSolverSucceeded(*solver)) << lambda;
    const Eigen::VectorXd fresh = SolveNormalEquations(a, b, nullptr, 2, GetParam());
    EXPECT_LT(RelativeDifference(x, fresh), 1e-10) << lambda;
    EXPECT_LT((a * x - b).norm() / b.norm(), 1e-12) << lambda;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ReusableRecord, testing::Values(0, 2));

// A damping diagonal on every second parameter: scale x (j + 1) at j = 0, 2, 4, ...
DiagonalShift EverySecondShift(Eigen::Index n, double scale) {
  DiagonalShift shift{Eigen::VectorXd::Zero(n), std::vector<unsigned char>(static_cast<size_t>(n), 0)};
  for (Eigen::Index j = 0; j < n; j += 2) {
    shift.added[j] = scale * static_cast<double>(j + 1);
    shift.has_added[static_cast<size_t>(j)] = 1;
  }
  return shift;
}

// A damping attempt hands over the normal matrix and its damping diagonal apart: the factorization is that of
// their sum to the bit, also where the matrix stores no diagonal entry, and a shift outside the analysed pattern
// fails.
TEST_P(ReusableRecord, ShiftedFactorizationIsThatOfTheSumToTheBit) {
  Sparse g = NormalLikeMatrix(5, 7, 3);
  g.prune([](Eigen::Index r, Eigen::Index c, double) { return !(r == 12 && c == 12); });
  ASSERT_EQ(g.coeff(12, 12), 0.0);
  const Eigen::Index n = g.rows();
  const DiagonalShift shift = EverySecondShift(n, 0.37);
  Triplets diagonal;
  for (Eigen::Index j = 0; j < n; ++j) {
    if (shift.has_added[static_cast<size_t>(j)]) diagonal.emplace_back(j, j, shift.added[j]);
  }
  Sparse d(n, n);
  d.setFromTriplets(diagonal.begin(), diagonal.end());
  const Sparse sum = g + d;
  const Eigen::VectorXd b = Rhs(n);

  auto solver = CreateSparseSolver(GetParam());
  SparseSolverAnalyze(*solver, sum);
  ASSERT_TRUE(SparseSolverSucceeded(*solver));
  SparseSolverFactorize(*solver, sum);
  ASSERT_TRUE(SparseSolverSucceeded(*solver));
  const Eigen::VectorXd formed = SparseSolverSolve(*solver, b);
  SparseSolverFactorize(*solver, g, shift);
  ASSERT_TRUE(SparseSolverSucceeded(*solver));
  EXPECT_EQ(SparseSolverSolve(*solver, b), formed);

  SparseSolverAnalyze(*solver, g);
  ASSERT_TRUE(SparseSolverSucceeded(*solver));
  SparseSolverFactorize(*solver, g, shift);
  if (GetParam() == 0) {
    EXPECT_FALSE(SparseSolverSucceeded(*solver)) << "(12, 12) is not in the analysed pattern";
  }
}

// The damped step hands the normal matrix over once and releases its own: factorizing the kept matrix with an
// attempt's shift is factorizing the matrix with that shift, to the bit, attempt after attempt, and the kept
// matrix comes back as handed over (CHOLMOD: its lower triangle). For CHOLMOD, a shift outside the analysed
// pattern fails, and a plain factorization reuses the storage and ends the keeping.
TEST_P(ReusableRecord, KeptMatrixFactorizesAsTheMatrixToTheBit) {
  Sparse g = NormalLikeMatrix(5, 7, 3);
  g.prune([](Eigen::Index r, Eigen::Index c, double) { return !(r == 12 && c == 12); });
  const Eigen::Index n = g.rows();
  const DiagonalShift shifts[] = {EverySecondShift(n, 0.37), EverySecondShift(n, 2.5), EverySecondShift(n, 0.9)};
  Sparse identity(n, n);
  identity.setIdentity();
  const Sparse pattern = g + identity;
  const Eigen::VectorXd b = Rhs(n);

  auto solver = CreateSparseSolver(GetParam());
  SparseSolverAnalyze(*solver, pattern);
  ASSERT_TRUE(SparseSolverSucceeded(*solver));
  SparseSolverKeep(*solver, g);
  ASSERT_TRUE(SparseSolverSucceeded(*solver));
  auto fresh = CreateSparseSolver(GetParam());
  SparseSolverAnalyze(*fresh, pattern);
  for (const DiagonalShift& shift : shifts) {
    SparseSolverFactorize(*fresh, g, shift);
    ASSERT_TRUE(SparseSolverSucceeded(*fresh));
    SparseSolverFactorizeKept(*solver, shift);
    ASSERT_TRUE(SparseSolverSucceeded(*solver));
    EXPECT_EQ(SparseSolverSolve(*solver, b), SparseSolverSolve(*fresh, b));
  }
  const Sparse kept = SparseSolverKeptMatrix(*solver);
  const Sparse handed = GetParam() == 0 ? Sparse(g.triangularView<Eigen::Lower>()) : g;
  EXPECT_EQ(kept.nonZeros(), handed.nonZeros());
  EXPECT_TRUE(Eigen::MatrixXd(kept) == Eigen::MatrixXd(handed));
  if (GetParam() != 0) return;

  SparseSolverFactorize(*solver, Damped(g, 50.0));
  ASSERT_TRUE(SparseSolverSucceeded(*solver));
  SparseSolverFactorizeKept(*solver, shifts[0]);
  EXPECT_FALSE(SparseSolverSucceeded(*solver));
  EXPECT_EQ(SparseSolverKeptMatrix(*solver).nonZeros(), 0);

  SparseSolverAnalyze(*solver, g);
  SparseSolverKeep(*solver, g);
  ASSERT_TRUE(SparseSolverSucceeded(*solver));
  SparseSolverFactorizeKept(*solver, shifts[0]);
  EXPECT_FALSE(SparseSolverSucceeded(*solver)) << "(12, 12) is not in the analysed pattern";
}

TEST(SparseLuSolver, CodeTwoSelectsEigenAndEveryOtherCodeCholmod) {
  for (int code : {-1, 0, 1, 3}) {
    auto solver = CreateSparseSolver(code);
    EXPECT_EQ(solver->backend, 0);
    EXPECT_FALSE(SparseSolverSucceeded(*solver));
    EXPECT_EQ(SolverBackendName(*solver), "SuiteSparse CHOLMOD");
    EXPECT_EQ(SparseSolverBackendName(code), "SuiteSparse CHOLMOD");
  }
  auto eigen = CreateSparseSolver(2);
  EXPECT_EQ(eigen->backend, 2);
  EXPECT_EQ(SolverBackendName(*eigen), "Eigen SparseLU");
  EXPECT_EQ(SparseSolverBackendName(2), "Eigen SparseLU");
}

// A symmetric indefinite but regular matrix: Cholesky must refuse it, an LU (code 2) must solve it.
TEST(SparseLuSolver, IndefiniteMatrixFailsCholeskyButNotForcedLu) {
  Eigen::MatrixXd dense(3, 3);
  dense << 2, 1, 0, 1, -3, 1, 0, 1, 4;
  const Sparse a = FromDense(dense);
  const Eigen::VectorXd b = Rhs(3);

  auto cholesky = CreateSparseSolver(0);
  SparseSolverAnalyze(*cholesky, a);
  ASSERT_TRUE(SparseSolverSucceeded(*cholesky));
  SparseSolverFactorize(*cholesky, a);
  EXPECT_FALSE(SparseSolverSucceeded(*cholesky));
  EXPECT_EQ(SparseSolverSolve(*cholesky, b).size(), 0);
  EXPECT_FALSE(SparseSolverSucceeded(*cholesky));

  // The analysis survives the failure: a damped, positive definite matrix of the same pattern factorizes.
  const Sparse damped = Damped(a, 10.0);
  SparseSolverFactorize(*cholesky, damped);
  ASSERT_TRUE(SparseSolverSucceeded(*cholesky));
  const Eigen::VectorXd xd = SparseSolverSolve(*cholesky, b);
  EXPECT_LT((Eigen::MatrixXd(damped).lu().solve(b) - xd).norm(), 1e-12);

  auto lu = CreateSparseSolver(2);
  SparseSolverAnalyze(*lu, a);
  SparseSolverFactorize(*lu, a);
  ASSERT_TRUE(SparseSolverSucceeded(*lu));
  const Eigen::VectorXd x = SparseSolverSolve(*lu, b);
  ASSERT_TRUE(SparseSolverSucceeded(*lu));
  EXPECT_LT((dense * x - b).norm(), 1e-12);
}

TEST(SparseLuSolver, SolveWithoutFactorizationAndMismatchedSizesFail) {
  const Sparse a = NormalLikeMatrix(2, 3, 1);
  for (int code : {0, 2}) {
    auto solver = CreateSparseSolver(code);
    EXPECT_EQ(SparseSolverSolve(*solver, Rhs(a.rows())).size(), 0);
    SparseSolverAnalyze(*solver, a);
    EXPECT_EQ(SparseSolverSolve(*solver, Rhs(a.rows())).size(), 0) << "analysed, not factorized";
    SparseSolverFactorize(*solver, NormalLikeMatrix(3, 3, 1));
    EXPECT_FALSE(SparseSolverSucceeded(*solver)) << "size differs from the analysis";
    SparseSolverFactorize(*solver, a);
    ASSERT_TRUE(SparseSolverSucceeded(*solver));
    EXPECT_EQ(SparseSolverSolve(*solver, Rhs(a.rows() + 1)).size(), 0);
    EXPECT_FALSE(SparseSolverSucceeded(*solver));
    Sparse rectangular(3, 2);
    SparseSolverAnalyze(*solver, rectangular);
    EXPECT_FALSE(SparseSolverSucceeded(*solver));
  }
}

// The one-shot solve factorizes as a general matrix: a nonsymmetric and an indefinite system are solved exactly.
TEST(SolveNormalEquations, SolvesGeneralMatricesWithEitherBackend) {
  Eigen::MatrixXd nonsymmetric(4, 4);
  nonsymmetric << 4, 1, 0, 0, 2, 5, 1, 0, 0, 3, 6, 1, 1, 0, 2, 7;
  Eigen::MatrixXd indefinite(3, 3);
  indefinite << 2, 1, 0, 1, -3, 1, 0, 1, 4;
  for (const Eigen::MatrixXd& m : {nonsymmetric, indefinite}) {
    const Eigen::VectorXd b = Rhs(m.rows());
    const Eigen::VectorXd truth = m.fullPivLu().solve(b);
    for (int code : {0, 1, 2}) {
      const Eigen::VectorXd x = SolveNormalEquations(FromDense(m), b, nullptr, 1, code);
      EXPECT_LT((x - truth).norm(), 1e-12 * truth.norm()) << code;
    }
  }
}

TEST(SolveNormalEquations, EmptySystemsNeedNoSolver) {
  const Eigen::VectorXd zeros = SolveNormalEquations(Sparse(0, 0), Rhs(4), nullptr, 1, 0);
  EXPECT_EQ(zeros, Eigen::VectorXd::Zero(4));
  EXPECT_EQ(SolveNormalEquations(NormalLikeMatrix(2, 2, 3), Eigen::VectorXd(), nullptr, 1, 0).size(), 0);
  EXPECT_THROW(SolveNormalEquations(NormalLikeMatrix(2, 2, 3), Rhs(3), nullptr, 1, 0), std::invalid_argument);
}

struct SingularCase {
  int code;
  const char* warning;
};

// Names the case by its solver code (the default printer would show the pointer's bytes).
void PrintTo(const SingularCase& c, std::ostream* os) { *os << "code " << c.code; }

class SingularSystem : public testing::TestWithParam<SingularCase> {};

// A singular matrix fails the sparse factorization (warning), then the dense one, and the solve raises.
TEST_P(SingularSystem, FallsBackToDenseThenRaises) {
  Eigen::MatrixXd dense(3, 3);
  dense << 1, 1, 0, 1, 1, 0, 0, 0, 2;  // rows 0 and 1 equal
  const std::string out = Logged([&](SimpleLogger* logger) {
    try {
      SolveNormalEquations(FromDense(dense), Rhs(3), logger, 2, GetParam().code);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Failed to factorize normal equations (both sparse and dense).");
    }
  });
  EXPECT_THAT(out, HasSubstr(std::string("[WARN ] ") + GetParam().warning + "\n"));
  EXPECT_THAT(out, Not(HasSubstr("Dense fallback refused")));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SingularSystem,
    testing::Values(SingularCase{0, "Sparse factorization failed, falling back to dense solver"},
                    SingularCase{1, "Sparse factorization failed, falling back to dense solver"},
                    SingularCase{2, "Sparse factorization failed (forced Eigen), falling back to dense solver"}));

// A failed sparse factorization of a large system does not build the N x N dense matrix.
TEST(SolveNormalEquations, DenseFallbackIsRefusedAboveItsSizeLimit) {
  const Eigen::Index n = kDenseFallbackMaxSize + 1;
  Sparse a(n, n);
  a.setIdentity();
  a.coeffRef(n / 2, n / 2) = 0.0;  // a stored zero pivot: singular
  for (int code : {0, 2}) {
    const std::string out = Logged([&](SimpleLogger* logger) {
      EXPECT_THROW(SolveNormalEquations(a, Rhs(n), logger, 1, code), std::runtime_error);
    });
    EXPECT_THAT(out, HasSubstr("[WARN ] Dense fallback refused: 3001 normal equations exceed its limit of 3000."));
  }
}

TEST(SolveNormalEquations, LogsThreadsAndTimingOnlyForSuiteSparseAndOnlyWithALogger) {
  const Sparse a = Damped(NormalLikeMatrix(3, 4, 5), 1.0);
  const std::string suitesparse =
      Logged([&](SimpleLogger* logger) { SolveNormalEquations(a, Rhs(a.rows()), logger, 2, 0); });
  EXPECT_THAT(suitesparse, HasSubstr("[DEBUG]     OpenBLAS sparse solve thread count: 2\n"));
  EXPECT_THAT(suitesparse,
              testing::ContainsRegex(R"(\[DEBUG\]     Factorization: [0-9]+\.[0-9]{6} s, Solve: [0-9]+\.[0-9]{6} s, )"
                                     R"(Total: [0-9]+\.[0-9]{6} s)"));
  const std::string eigen = Logged([&](SimpleLogger* logger) { SolveNormalEquations(a, Rhs(a.rows()), logger, 2, 2); });
  EXPECT_EQ(eigen, "");
  const std::string without_threads =
      Logged([&](SimpleLogger* logger) { SolveNormalEquations(a, Rhs(a.rows()), logger, 0, 0); });
  EXPECT_THAT(without_threads, Not(HasSubstr("thread count")));

  Eigen::MatrixXd singular = Eigen::MatrixXd::Zero(2, 2);
  singular(0, 0) = 1.0;
  testing::internal::CaptureStdout();
  SolveNormalEquations(a, Rhs(a.rows()), nullptr, 2, 0);
  EXPECT_THROW(SolveNormalEquations(FromDense(singular), Rhs(2), nullptr, 2, 0), std::runtime_error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(BlasThreadScope, SetsAndRestoresNestedCounts) {
  const int before = BlasThreadCount();
  {
    const BlasThreadScope outer(2);
    EXPECT_TRUE(outer.active());
    EXPECT_EQ(BlasThreadCount(), 2);
    {
      const BlasThreadScope inner(1);
      EXPECT_EQ(BlasThreadCount(), 1);
    }
    EXPECT_EQ(BlasThreadCount(), 2);
    const BlasThreadScope none(0);
    EXPECT_FALSE(none.active());
    EXPECT_EQ(BlasThreadCount(), 2);
  }
  EXPECT_EQ(BlasThreadCount(), before);
  Eigen::MatrixXd singular = Eigen::MatrixXd::Zero(2, 2);
  EXPECT_THROW(SolveNormalEquations(FromDense(singular), Rhs(2), nullptr, 1, 0), std::runtime_error);
  EXPECT_EQ(BlasThreadCount(), before) << "restored after a raise";
}

TEST(DenseFallback, SolvesRegularAndRefusesSingularOrNonSquare) {
  Eigen::MatrixXd m(2, 2);
  m << 0, 2, 3, 1;  // needs pivoting
  Eigen::VectorXd x;
  ASSERT_TRUE(SolveDenseFullPivot(FromDense(m), Eigen::Vector2d(4, 5), x));
  EXPECT_NEAR(x(0), 1.0, 1e-15);
  EXPECT_NEAR(x(1), 2.0, 1e-15);
  m << 1, 2, 2, 4;
  EXPECT_FALSE(SolveDenseFullPivot(FromDense(m), Eigen::Vector2d(1, 1), x));
  EXPECT_FALSE(SolveDenseFullPivot(Sparse(2, 3), Eigen::Vector2d(1, 1), x));
}

}  // namespace
}  // namespace inversion

/*
 * Forwards each analysis, factorization and solve request to one factorization backend picked at
 * creation, and turns the returned bool into the record's `succeeded` flag. The next operation
 * overwrites that flag, so a caller has to read it in between. The name functions, the triangle
 * query and the read of the kept matrix leave the flag as it is.
 */
#include "engine/inversion/solver/sparse_lu_solver.h"

namespace inversion {
namespace {

constexpr const char* kCholmodName = "SuiteSparse CHOLMOD";
constexpr const char* kEigenName = "Eigen SparseLU";

}  // namespace

std::unique_ptr<SparseLuSolver> CreateSparseSolver(int code) {
  auto solver = std::make_unique<SparseLuSolver>();
  // Codes collapse to two values here, so an unknown code acts as kSparseSolverAuto: -1, 1 and 3
  // all give backend 0.
  solver->backend = code == kSparseSolverEigen ? kSparseSolverEigen : kSparseSolverAuto;
  solver->factorization =
      solver->backend == kSparseSolverEigen ? MakeEigenLuFactorization() : MakeCholmodFactorization();
  return solver;
}

void SparseSolverAnalyze(SparseLuSolver& solver, const Eigen::SparseMatrix<double>& a) {
  // Cleared first because the backend may throw std::bad_alloc: the assignment below is then
  // skipped, and the record must not keep the success of an earlier operation.
  solver.succeeded = false;
  solver.succeeded = solver.factorization->Analyze(a);
}

void SparseSolverFactorize(SparseLuSolver& solver, const Eigen::SparseMatrix<double>& a) {
  solver.succeeded = false;
  solver.succeeded = solver.factorization->Factorize(a);
}

void SparseSolverFactorize(SparseLuSolver& solver, const Eigen::SparseMatrix<double>& a, const DiagonalShift& shift) {
  solver.succeeded = false;
  solver.succeeded = solver.factorization->FactorizeShifted(a, shift);
}

void SparseSolverKeep(SparseLuSolver& solver, const Eigen::SparseMatrix<double>& a) {
  solver.succeeded = false;
  solver.succeeded = solver.factorization->Keep(a);
}

void SparseSolverFactorizeKept(SparseLuSolver& solver, const DiagonalShift& shift) {
  solver.succeeded = false;
  solver.succeeded = solver.factorization->FactorizeKept(shift);
}

Eigen::SparseMatrix<double> SparseSolverKeptMatrix(const SparseLuSolver& solver) {
  return solver.factorization->KeptMatrix();
}

Eigen::VectorXd SparseSolverSolve(SparseLuSolver& solver, const Eigen::VectorXd& b) {
  solver.succeeded = false;
  Eigen::VectorXd x;
  solver.succeeded = solver.factorization->Solve(b, x);
  if (!solver.succeeded) return Eigen::VectorXd();
  return x;
}

bool SparseSolverSucceeded(const SparseLuSolver& solver) { return solver.succeeded; }

bool SparseSolverReadsLowerTriangleOnly(int code) {
  // Builds a temporary record just to ask its backend, so the answer follows the same code mapping
  // as a real solve, at the cost of one backend construction per call.
  return CreateSparseSolver(code)->factorization->ReadsLowerTriangleOnly();
}

std::string SolverBackendName(const SparseLuSolver& solver) {
  return solver.backend == kSparseSolverEigen ? kEigenName : kCholmodName;
}

std::string SparseSolverBackendName(int code) { return code == kSparseSolverEigen ? kEigenName : kCholmodName; }

}  // namespace inversion

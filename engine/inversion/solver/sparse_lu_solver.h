#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <memory>
#include <string>

#include "engine/input/engine_settings.h"
#include "engine/inversion/solver/sparse_factorization.h"

namespace inversion {

// The SparseSolver setting's codes (kSparseSolverAuto, kSparseSolverDirect, kSparseSolverEigen) pick the backend:
// kSparseSolverEigen selects Eigen SparseLU; every other code the SuiteSparse backends (CHOLMOD for the reusable
// record, UMFPACK for the one-shot solve).

// Reusable solver record of one inversion iteration: analysed once on a pattern that covers every damped matrix of
// the iteration, then factorized and solved once per damping attempt. Calling order: CreateSparseSolver;
// SparseSolverAnalyze; per attempt SparseSolverFactorize, check SparseSolverSucceeded, SparseSolverSolve, check
// SparseSolverSucceeded; release (destroy the handle) after the damping loop. No operation throws for a solver
// failure; `succeeded` describes the last operation only (false after creation). Allocation failures throw
// std::bad_alloc.
struct SparseLuSolver {
  int backend = kSparseSolverAuto;  // kSparseSolverAuto (CHOLMOD) or kSparseSolverEigen (Eigen SparseLU)
  bool succeeded = false;
  std::unique_ptr<SparseFactorization> factorization;
};

std::unique_ptr<SparseLuSolver> CreateSparseSolver(int code);
// Symbolic analysis of a's pattern.
void SparseSolverAnalyze(SparseLuSolver& solver, const Eigen::SparseMatrix<double>& a);
// Numeric factorization of a, whose entries must lie inside the analysed pattern. For the CHOLMOD backend a matrix
// that is not symmetric positive definite does not succeed.
void SparseSolverFactorize(SparseLuSolver& solver, const Eigen::SparseMatrix<double>& a);
// The same for a + D, D the diagonal of `shift`, without forming the sum where the backend can (CHOLMOD).
void SparseSolverFactorize(SparseLuSolver& solver, const Eigen::SparseMatrix<double>& a, const DiagonalShift& shift);
// Keeps a copy of a, whose entries must lie inside the analysed pattern, for SparseSolverFactorizeKept, so that
// the caller may release its own (CHOLMOD keeps the lower triangle in the storage it factorizes from).
void SparseSolverKeep(SparseLuSolver& solver, const Eigen::SparseMatrix<double>& a);
// Numeric factorization of the kept matrix + D, D the diagonal of `shift`; a plain SparseSolverFactorize in
// between ends the keeping.
void SparseSolverFactorizeKept(SparseLuSolver& solver, const DiagonalShift& shift);
// The kept matrix (CHOLMOD: its lower triangle); empty when none is kept.
Eigen::SparseMatrix<double> SparseSolverKeptMatrix(const SparseLuSolver& solver);
// Solves with the last factorization; an empty vector when the solve failed.
Eigen::VectorXd SparseSolverSolve(SparseLuSolver& solver, const Eigen::VectorXd& b);
bool SparseSolverSucceeded(const SparseLuSolver& solver);

// true when the backend of a SparseSolver code reads the lower triangle of a matrix only, so that a caller may
// keep just that half.
bool SparseSolverReadsLowerTriangleOnly(int code);

// Name of the backend a record factorizes with, and of the backend a SparseSolver code selects.
std::string SolverBackendName(const SparseLuSolver& solver);
std::string SparseSolverBackendName(int code);

}  // namespace inversion

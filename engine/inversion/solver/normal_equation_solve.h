#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "engine/logging/simple_logger.h"

namespace inversion {

// One-shot solve of the damped normal equations A x = b (A square, compressed by columns).
//  - A with 0 rows gives |b| zeros; an empty b gives an empty result; no solver runs.
//  - Code 2 (SparseSolver "eigen"): Eigen SparseLU with COLAMD. Other codes: SuiteSparse UMFPACK, with the BLAS
//    thread count set to `threads` for the call when it is above 0 and put back afterwards.
//  - A failed sparse factorization is a warning (when a logger is given) and falls back to a dense LU with full
//    pivoting, which is refused for systems above kDenseFallbackMaxSize equations.
// Throws std::runtime_error "Failed to solve sparse normal equations." when the sparse solve after a successful
// factorization fails, "Failed to factorize normal equations (both sparse and dense)." when both factorizations
// fail; std::invalid_argument when b does not have one value per row of A. Never returns a partial result.
// Without a logger nothing is written.
Eigen::VectorXd SolveNormalEquations(const Eigen::SparseMatrix<double>& a, const Eigen::VectorXd& b,
                                     SimpleLogger* logger, int threads, int code);

}  // namespace inversion

#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

namespace inversion {

// Largest system the dense fallback takes on. Its N x N matrix and full-pivoting LU grow as N^2 in memory and N^3
// in time; beyond this size (about 70 MB and tens of seconds) the fallback is refused.
inline constexpr Eigen::Index kDenseFallbackMaxSize = 3000;

// Solves A x = b through a dense LU with full pivoting (Eigen FullPivLU). False, with x untouched, when A is not
// square, is larger than kDenseFallbackMaxSize, or is not invertible under the decomposition's default threshold.
bool SolveDenseFullPivot(const Eigen::SparseMatrix<double>& a, const Eigen::VectorXd& b, Eigen::VectorXd& x);

}  // namespace inversion

/*
 * Expands the sparse matrix to dense form only after the size checks, so an oversized system is
 * refused before its N x N storage is allocated.
 */
#include "engine/inversion/solver/dense_fallback.h"

#include <Eigen/LU>

namespace inversion {

bool SolveDenseFullPivot(const Eigen::SparseMatrix<double>& a, const Eigen::VectorXd& b, Eigen::VectorXd& x) {
  if (a.rows() != a.cols() || a.rows() > kDenseFallbackMaxSize || b.size() != a.rows()) return false;
  const Eigen::MatrixXd dense(a);
  const Eigen::FullPivLU<Eigen::MatrixXd> lu(dense);
  if (!lu.isInvertible()) return false;
  x = lu.solve(b);
  return true;
}

}  // namespace inversion

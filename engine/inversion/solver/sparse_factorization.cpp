/*
 * Default shifted and kept operations for a backend that overrides none of them. They reduce to a
 * matrix sum passed to the backend's own Factorize.
 */
#include "engine/inversion/solver/sparse_factorization.h"

namespace inversion {

bool SparseFactorization::FactorizeShifted(const Eigen::SparseMatrix<double>& matrix, const DiagonalShift& shift) {
  std::vector<Eigen::Triplet<double>> triplets;
  for (Eigen::Index j = 0; j < shift.added.size(); ++j) {
    if (shift.has_added[static_cast<size_t>(j)]) triplets.emplace_back(j, j, shift.added[j]);
  }
  Eigen::SparseMatrix<double> diagonal(matrix.rows(), matrix.cols());
  diagonal.setFromTriplets(triplets.begin(), triplets.end());
  // The sum holds the union of both patterns, so a shift creates a diagonal entry where the matrix
  // has none.
  Eigen::SparseMatrix<double> sum = matrix + diagonal;
  sum.makeCompressed();
  return Factorize(sum);
}

bool SparseFactorization::Keep(const Eigen::SparseMatrix<double>& matrix) {
  kept_ = matrix;
  kept_.makeCompressed();
  has_kept_ = true;
  return true;
}

// The shift goes into a separate sum, so successive shifts of the kept matrix do not accumulate.
bool SparseFactorization::FactorizeKept(const DiagonalShift& shift) {
  return has_kept_ && FactorizeShifted(kept_, shift);
}

Eigen::SparseMatrix<double> SparseFactorization::KeptMatrix() const {
  return has_kept_ ? kept_ : Eigen::SparseMatrix<double>();
}

}  // namespace inversion

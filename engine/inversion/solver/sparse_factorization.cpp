#include "engine/inversion/solver/sparse_factorization.h"

namespace inversion {

bool SparseFactorization::FactorizeShifted(const Eigen::SparseMatrix<double>& matrix, const DiagonalShift& shift) {
  std::vector<Eigen::Triplet<double>> triplets;
  for (Eigen::Index j = 0; j < shift.added.size(); ++j) {
    if (shift.has_added[static_cast<size_t>(j)]) triplets.emplace_back(j, j, shift.added[j]);
  }
  Eigen::SparseMatrix<double> diagonal(matrix.rows(), matrix.cols());
  diagonal.setFromTriplets(triplets.begin(), triplets.end());
  Eigen::SparseMatrix<double> sum = matrix + diagonal;
  sum.makeCompressed();
  return Factorize(sum);
}

}  // namespace inversion

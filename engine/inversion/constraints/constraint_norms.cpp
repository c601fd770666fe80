/*
 * Measures constraint blocks on a set of models and supplies their terms for the normal equations.
 * The norm runs over a block's flat terms, while the matrix side moves type-local rows and columns
 * to global ones through the column map, where a negative entry means no column. The block norm
 * and the right-hand side both read their values from GatherParameterValues, so a log-scaled type
 * is compared in logarithms.
 */
#include "engine/inversion/constraints/constraint_norms.h"

#include "engine/inversion/constraints/constraint_bindings.h"

namespace inversion {

NormSum ConstraintNorm(const std::vector<ConstraintTerm>& terms, const Eigen::VectorXd& values) {
  NormSum part;
  const Eigen::Index n = values.size();
  for (const ConstraintTerm& t : terms) {
    // The negated test also drops a NaN weight, which a plain `<= 0` would let through.
    if (t.anchor < 0 || t.anchor >= n || !(t.weight > 0.0) || t.partner < 0 || t.partner >= n) continue;
    const double d = values(t.anchor) - values(t.partner);
    // With weight 4 and values 2.0 and 1.5 the term adds 4 * 0.25 = 1.
    part.sum_of_squares += t.weight * d * d;
    ++part.count;
  }
  return part;
}

NormSum ConstraintNormPart(const NormSum& part) { return part; }

NormSum BlocksNormPart(const std::vector<ConstraintBlock>& blocks, const std::vector<InversionModel>& models,
                       const InputModel& input) {
  NormSum total;
  for (const ConstraintBlock& block : blocks) {
    if (block.index.total == 0) continue;
    const NormSum part =
        ConstraintNormPart(ConstraintNorm(block.terms, GatherParameterValues(models, input, block.index, block.type)));
    total.sum_of_squares += part.sum_of_squares;
    total.count += part.count;
  }
  return total;
}

int AppendMappedTriplets(const Eigen::SparseMatrix<double>& matrix, const std::vector<int>& column_map,
                         std::vector<Eigen::Triplet<double>>& triplets) {
  const auto n = static_cast<Eigen::Index>(column_map.size());
  int appended = 0;
  for (Eigen::Index j = 0; j < matrix.outerSize() && j < n; ++j) {
    for (Eigen::SparseMatrix<double>::InnerIterator it(matrix, j); it; ++it) {
      if (it.row() < 0 || it.row() >= n) continue;
      const int r = column_map[static_cast<size_t>(it.row())];
      const int c = column_map[static_cast<size_t>(j)];
      if (r < 0 || c < 0) continue;
      // Blocks may append the same (r, c) again; setFromTriplets sums such repeats.
      triplets.emplace_back(r, c, it.value());
      ++appended;
    }
  }
  return appended;
}

void SubtractBindingProduct(const ConstraintBlock& block, Eigen::VectorXd& rhs,
                            const std::vector<InversionModel>& models, const InputModel& input) {
  if (block.column_map.empty() || block.index.total <= 0) return;
  const Eigen::VectorXd values = GatherParameterValues(models, input, block.index, block.type);
  const Eigen::SparseMatrix<double> matrix = BlockMatrix(block);
  if (values.size() != matrix.cols()) return;
  // The whole type-local vector enters the product before any mapping, so a partner without a
  // global column still acts through its value.
  const Eigen::VectorXd y = matrix * values;
  const Eigen::Index n = std::min<Eigen::Index>(y.size(), static_cast<Eigen::Index>(block.column_map.size()));
  for (Eigen::Index j = 0; j < n; ++j) {
    const int g = block.column_map[static_cast<size_t>(j)];
    if (g >= 0 && g < rhs.size()) rhs(g) -= y(j);
  }
}

}  // namespace inversion

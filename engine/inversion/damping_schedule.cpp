/*
 * Turns damping levels into the values added to the diagonal of the normal matrix. The base comes
 * from that matrix and the iteration number, the levels from the last stored step, and
 * DampingAtLevels joins the two for each attempt. Index g means the same group in all vectors and
 * tables.
 */
#include "engine/inversion/damping_schedule.h"

#include <algorithm>
#include <cmath>

#include "engine/inversion/per_type_entry.h"

namespace inversion {

std::vector<int> StartingDampingLevels(const StepControl& control, size_t group_count) {
  std::vector<int> levels(group_count, 1);
  // Stored levels for another number of groups are ignored, and every group starts at 1.
  if (static_cast<size_t>(control.damping_levels.size()) == group_count) {
    for (size_t g = 0; g < group_count; ++g) levels[g] = control.damping_levels[static_cast<Eigen::Index>(g)];
  }
  for (int& level : levels) level = std::max(level - 3, 1);
  return levels;
}

std::vector<double> BaseDamping(const StepTables& tables, const std::vector<ParameterTypeBlock>& groups,
                                const Eigen::SparseMatrix<double>& gcg, int k) {
  const Eigen::Index n = gcg.rows();
  Eigen::VectorXd diagonal = Eigen::VectorXd::Zero(n);
  for (Eigen::Index c = 0; c < gcg.outerSize(); ++c) {
    for (Eigen::SparseMatrix<double>::InnerIterator it(gcg, c); it; ++it) {
      // Reads only the diagonal, so a matrix holding just its lower triangle works too.
      if (it.row() == c) diagonal[c] = it.value();
    }
  }
  std::vector<double> base(groups.size(), 0.0);
  for (size_t g = 0; g < groups.size(); ++g) {
    const double initial = Entry(tables.damp_maxdiag_scaling, g, 1.0);
    const double growth = Entry(tables.damp_maxdiag_scaling_up, g, 1.0);
    const double cap = Entry(tables.damp_maxdiag_scaling_max, g, 0.0);
    // The scale divides the base, so growth weakens damping over the iterations: initial 1 and
    // growth 2 give 8 at k = 4, or 5 under a cap of 5.
    double scale = (k > 0 && growth > 0.0) ? initial * std::pow(growth, k - 1) : initial;
    if (cap > 0.0) scale = std::min(cap, scale);
    if (!(scale > 0.0)) scale = 1.0;
    double largest = groups[g].indices.empty() ? 1.0 : 0.0;
    for (int p : groups[g].indices) {
      if (p >= 0 && p < n && !std::isnan(diagonal[p])) largest = std::max(largest, diagonal[p]);
    }
    base[g] = std::clamp(largest, 0.001, 100000.0) / scale;
  }
  return base;
}

std::vector<double> DampingAtLevels(const StepTables& tables, const std::vector<double>& base,
                                    const std::vector<int>& levels) {
  std::vector<double> lambdas(base.size(), 0.0);
  for (size_t g = 0; g < base.size(); ++g) {
    const double factor = Entry(tables.damp_factor_up, g, 1.0);
    // Base 2 and factor 10 give 2 at level 1 and 200 at level 3.
    lambdas[g] = (levels[g] >= 2 && factor > 0.0) ? base[g] * std::pow(factor, levels[g] - 1) : base[g];
  }
  return lambdas;
}

}  // namespace inversion

/*
 * Sums the squared distances between the packed model parameters and the prior reference, each
 * divided by a scale s drawn from its prior factor. Indices beyond the shortest vector or without
 * a usable factor add to neither sum nor count.
 */
#include <cmath>

#include "engine/inversion/loop_state.h"
#include "engine/inversion/parameter_layout.h"

namespace inversion {

NormSum PriorNormPart(const LoopState& st, const std::vector<InversionModel>& models, const InputModel& input) {
  NormSum part;
  const Eigen::VectorXd m = PackParameterVector(models, input, st.layout, true);
  const Eigen::Index n = std::min({st.prior_factors.size(), st.prior_reference.size(), m.size()});
  for (Eigen::Index i = 0; i < n; ++i) {
    const double f = st.prior_factors[i];
    if (!std::isfinite(f) || !(f > 0.0) || !(f < 99.0)) continue;
    double s;
    if (static_cast<size_t>(i) < st.log_mask.size() && st.log_mask[static_cast<size_t>(i)]) {
      s = std::log(f);
    } else {
      const bool scaled =
          i < st.parameter_scale.size() && std::isfinite(st.parameter_scale[i]) && st.parameter_scale[i] > 0.0;
      s = (f - 1.0) * (scaled ? st.parameter_scale[i] : st.prior_reference[i]);
    }
    // A factor of 1 gives s = 0 in both branches, so that parameter is left out instead of
    // dividing by zero.
    if (!std::isfinite(s) || std::fabs(s) < 1e-12) continue;
    const double r = (st.prior_reference[i] - m[i]) / s;
    part.sum_of_squares += r * r;
    ++part.count;
  }
  return part;
}

}  // namespace inversion

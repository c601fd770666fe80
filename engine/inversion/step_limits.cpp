/*
 * Tests a parameter step against per-group limits and scales those limits between damping
 * attempts. The limits sit in control.step_max, indexed by group position: raising and lowering
 * rewrite them in place, and AtMinimumStep tells when further lowering would gain nothing.
 */
#include "engine/inversion/step_limits.h"

#include <algorithm>
#include <cmath>

namespace inversion {

namespace {

// A log-scaled group needs a factor above 1, others just a positive one. An index past the groups
// gets the stricter log rule, and NaN fails both comparisons, so the caller leaves that limit
// alone.
bool LimitFactorUsable(const std::vector<ParameterTypeBlock>& groups, size_t t, double factor) {
  const bool log_group = t >= groups.size() || groups[t].log_scaled;
  return log_group ? factor > 1.0 : factor > 0.0;
}

}  // namespace

bool AtMinimumStep(const StepControl& control, const StepTables& tables,
                   const std::vector<ParameterTypeBlock>& groups) {
  const size_t limit = static_cast<size_t>(std::min(control.step_max.size(), tables.step_min.size()));
  bool examined = false;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].indices.empty()) continue;
    // A group with indices but no table entry cannot be shown to be at its minimum, so the answer
    // is false.
    if (g >= limit) return false;
    examined = true;
    const double lo = tables.step_min[static_cast<Eigen::Index>(g)];
    if (!(lo > 0.0)) continue;
    // The slack absorbs rounding: for lo = 2 the threshold is 2.002, so 2.001 counts as reached
    // and 2.01 does not.
    if (control.step_max[static_cast<Eigen::Index>(g)] > 1.001 * lo) return false;
  }
  return examined;
}

std::vector<bool> CheckStepLimits(const Eigen::VectorXd& delta, const std::vector<ParameterTypeBlock>& groups,
                                  const Eigen::VectorXd& step_max) {
  std::vector<bool> within(groups.size(), true);
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].indices.empty() || static_cast<Eigen::Index>(g) >= step_max.size()) continue;
    double limit = step_max[static_cast<Eigen::Index>(g)];
    if (!(limit > 0.0) || !std::isfinite(limit)) continue;
    if (groups[g].log_scaled) {
      // The step of a log group is a difference of logarithms, so a factor of 2 and one of 0.5
      // both allow |delta| up to about 0.693. A factor of exactly 1 gives 0 and counts as no
      // limit.
      limit = std::fabs(std::log(std::max(limit, 1e-12)));
      if (!(limit > 0.0)) continue;
    }
    for (int p : groups[g].indices) {
      if (p >= 0 && p < delta.size() && std::fabs(delta[p]) > limit) {
        within[g] = false;
        break;
      }
    }
  }
  return within;
}

void RaiseStepLimits(StepControl& control, const StepTables& tables, const std::vector<ParameterTypeBlock>& groups) {
  Eigen::VectorXd& step_max = control.step_max;
  for (Eigen::Index t = 0; t < step_max.size(); ++t) {
    if (t >= tables.step_max_up.size()) continue;
    const double up = tables.step_max_up[t];
    if (LimitFactorUsable(groups, static_cast<size_t>(t), up)) step_max[t] *= up;
  }
}

void LowerStepLimits(StepControl& control, const StepTables& tables, const std::vector<ParameterTypeBlock>& groups) {
  Eigen::VectorXd& step_max = control.step_max;
  for (Eigen::Index t = 0; t < step_max.size(); ++t) {
    if (t >= tables.step_max_down.size()) continue;
    const double down = tables.step_max_down[t];
    if (!LimitFactorUsable(groups, static_cast<size_t>(t), down)) continue;
    step_max[t] /= down;
    const double lo = t < tables.step_min.size() ? tables.step_min[t] : 0.0;
    if (lo > 0.0) step_max[t] = std::max(step_max[t], lo);
    // A log-scaled limit is |ln step_max|: at 1 it would vanish and below 1 it would grow again.
    const bool log_group = static_cast<size_t>(t) >= groups.size() || groups[static_cast<size_t>(t)].log_scaled;
    // Runs after the division and the StepMin clamp: 1.2 divided by 2 is 0.6, which without a
    // StepMin is lifted to 1.000001.
    if (log_group) step_max[t] = std::max(step_max[t], std::max(lo, 1.0 + 1e-6));
  }
}

}  // namespace inversion

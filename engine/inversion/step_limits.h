// The per-type step limits of the damped step: the check of a step against them and their control between
// damping attempts.
#pragma once

#include <vector>

#include <Eigen/Dense>

#include "engine/inversion/constraints/constraint_records.h"
#include "engine/inversion/inversion_job.h"

namespace inversion {

// One bit per group: set when every |delta_p| of the group is within its limit. The limit of a log-scaled
// group is |ln step_max| (a factor on the value); a limit not above 0 or not finite means none.
std::vector<bool> CheckStepLimits(const Eigen::VectorXd& delta, const std::vector<ParameterTypeBlock>& groups,
                                  const Eigen::VectorXd& step_max);

// Multiplies (raise) or divides (lower) the step limits by the per-type factors. Lowering keeps each limit at or
// above its StepMin, and a log-scaled type above max(StepMin, 1 + 1e-6) so that the limit never vanishes.
void RaiseStepLimits(StepControl& control, const StepTables& tables, const std::vector<ParameterTypeBlock>& groups);
void LowerStepLimits(StepControl& control, const StepTables& tables, const std::vector<ParameterTypeBlock>& groups);

// MinStep: every examined group with indices is within 0.1 % of its StepMin (or has none).
bool AtMinimumStep(const StepControl& control, const StepTables& tables, const std::vector<ParameterTypeBlock>& groups);

}  // namespace inversion

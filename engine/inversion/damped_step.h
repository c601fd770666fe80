// The damped Gauss-Newton step of one iteration: damping per parameter type, sparse solves on one symbolic
// analysis, step limits, candidate evaluation and the accept / restore / stop decision.
#pragma once

#include <string>
#include <vector>

#include <Eigen/Dense>

#include "engine/inversion/loop_state.h"
#include "engine/inversion/normal_equations.h"

namespace inversion {

// What the damped step hands to the close of the iteration.
struct StepOutcome {
  bool accepted = false;
  bool stop = false;
  std::string stop_reason;
  std::vector<InversionModel> models;
  ForwardPassResult forward;  // predictions of the accepted models (empty datasets: none)
  NormSum data;
  NormSum vertical;
  NormSum lateral;
};

// One bit per group: set when every |delta_p| of the group is within its limit. The limit of a log-scaled
// group is |ln step_max| (a factor on the value); a limit not above 0 or not finite means none.
std::vector<bool> CheckStepLimits(const Eigen::VectorXd& delta, const std::vector<ParameterTypeBlock>& groups,
                                  const Eigen::VectorXd& step_max);

// Multiplies (raise) or divides (lower) the step limits by the per-type factors. Lowering keeps each limit at or
// above its StepMin, and a log-scaled type above max(StepMin, 1 + 1e-6) so that the limit never vanishes.
void RaiseStepLimits(InversionJob& job, const std::vector<ParameterTypeBlock>& groups);
void LowerStepLimits(InversionJob& job, const std::vector<ParameterTypeBlock>& groups);

// The damping table: heading once per iteration, then one row per decision.
struct DampingTable {
  SimpleLogger* logger = nullptr;
  std::vector<int> active_blocks;
  bool header_printed = false;
};
void DumpDampedMatrix(DampingTable& table, const std::vector<ParameterTypeBlock>& groups,
                      const Eigen::VectorXd& step_max, const std::string& status, const std::vector<int>& levels,
                      const std::vector<double>& lambdas);

// Runs the damping attempts of iteration k on the assembled equations. `forward` is the iteration's forward
// result with derivatives (of the current models); `preceding_total` the TotalAbs of the last record.
StepOutcome RunDampedStep(InversionJob& job, LoopState& st, int k, const NormalEquations& eq,
                          const ForwardPassResult& forward, double preceding_total, double forward_seconds,
                          DampingTable& table);

}  // namespace inversion

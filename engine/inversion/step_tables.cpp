#include "engine/inversion/step_tables.h"

#include <algorithm>

namespace inversion {

Eigen::VectorXd SelectPerTypeValues(const InversionJob& job, const std::vector<double>& values) {
  const std::vector<std::int32_t>& types = job.settings.ParTypes;
  Eigen::VectorXd out = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(job.active_types.size()));
  for (size_t i = 0; i < job.active_types.size(); ++i) {
    const auto it = std::find(types.begin(), types.end(), job.active_types[i]);
    const size_t k = static_cast<size_t>(it - types.begin());
    if (it != types.end() && k < values.size()) out[static_cast<Eigen::Index>(i)] = values[k];
  }
  return out;
}

void InitStepControlTables(InversionJob& job) {
  if (job.step_tables_ready) return;
  if (job.active_types.empty()) job.active_types = job.settings.ParTypes;
  const EngineSettings& s = job.settings;
  job.step_max = SelectPerTypeValues(job, s.StepMax);
  job.step_min = SelectPerTypeValues(job, s.StepMin);
  job.step_max_up = SelectPerTypeValues(job, s.StepMaxUp);
  job.step_max_down = SelectPerTypeValues(job, s.StepMaxDown);
  job.damp_maxdiag_scaling = SelectPerTypeValues(job, s.Damp_MaxDiag_Scaling);
  job.damp_maxdiag_scaling_max = SelectPerTypeValues(job, s.Damp_MaxDiag_ScalingMax);
  job.damp_maxdiag_scaling_up = SelectPerTypeValues(job, s.Damp_MaxDiag_ScalingUp);
  job.damp_factor_up = SelectPerTypeValues(job, s.Damp_FactorUp);
  job.damping_levels = Eigen::VectorXi::Ones(static_cast<Eigen::Index>(job.active_types.size()));
  job.step_tables_ready = true;
}

}  // namespace inversion

/*
 * Reorders per-type settings, listed in ParTypes order, into vectors in active-type order, so
 * entry i of each belongs to active type i. The fixed tables go to the configuration, the changing
 * limits and damping levels to the control record.
 */
#include "engine/inversion/step_tables.h"

#include <algorithm>

namespace inversion {

Eigen::VectorXd SelectPerTypeValues(const JobConfiguration& config, const std::vector<double>& values) {
  const std::vector<std::int32_t>& types = config.settings.ParTypes;
  const std::vector<std::int32_t>& active = config.active_types;
  Eigen::VectorXd out = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(active.size()));
  for (size_t i = 0; i < active.size(); ++i) {
    const auto it = std::find(types.begin(), types.end(), active[i]);
    const size_t k = static_cast<size_t>(it - types.begin());
    // A type absent from ParTypes, or a list too short for it, leaves 0: ParTypes {3, 5, 7},
    // active {7, 3} and values {1.5, 2} give {0, 1.5}.
    if (it != types.end() && k < values.size()) out[static_cast<Eigen::Index>(i)] = values[k];
  }
  return out;
}

void InitStepControlTables(JobConfiguration& config, StepControl& control) {
  // Later calls return before touching control, so limits already raised or lowered are not reset.
  if (config.step_tables_ready) return;
  // Must come before the selections, which take their length and order from active_types.
  if (config.active_types.empty()) config.active_types = config.settings.ParTypes;
  const EngineSettings& s = config.settings;
  StepTables& t = config.step_tables;
  control.step_max = SelectPerTypeValues(config, s.StepMax);
  t.step_min = SelectPerTypeValues(config, s.StepMin);
  t.step_max_up = SelectPerTypeValues(config, s.StepMaxUp);
  t.step_max_down = SelectPerTypeValues(config, s.StepMaxDown);
  t.damp_maxdiag_scaling = SelectPerTypeValues(config, s.Damp_MaxDiag_Scaling);
  t.damp_maxdiag_scaling_max = SelectPerTypeValues(config, s.Damp_MaxDiag_ScalingMax);
  t.damp_maxdiag_scaling_up = SelectPerTypeValues(config, s.Damp_MaxDiag_ScalingUp);
  t.damp_factor_up = SelectPerTypeValues(config, s.Damp_FactorUp);
  control.damping_levels = Eigen::VectorXi::Ones(static_cast<Eigen::Index>(config.active_types.size()));
  config.step_tables_ready = true;
}

}  // namespace inversion

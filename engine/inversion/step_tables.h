// Per-type step and damping tables of a job: the settings lists (parallel to ParTypes) turned into one
// value per active type, in the order of the job's active types.
#pragma once

#include <vector>

#include <Eigen/Dense>

#include "engine/inversion/inversion_job.h"

namespace inversion {

// values[k] for the first k with ParTypes[k] == active type, 0 when the type is missing or k is past the
// end of `values`.
Eigen::VectorXd SelectPerTypeValues(const JobConfiguration& config, const std::vector<double>& values);

// Builds the step tables and the step control (StepMax, every damping level 1), unless step_tables_ready is
// set. An empty active_types list becomes a copy of ParTypes.
void InitStepControlTables(JobConfiguration& config, StepControl& control);

}  // namespace inversion

// The damping schedule of the damped step: the level of each type group, its base damping and the damping at a
// level.
#pragma once

#include <cstddef>
#include <vector>

#include <Eigen/SparseCore>

#include "engine/inversion/constraints/constraint_records.h"
#include "engine/inversion/inversion_job.h"

namespace inversion {

// The levels of the last accepted step, lowered by 3 (at least 1).
std::vector<int> StartingDampingLevels(const StepControl& control, size_t group_count);

// The base damping of each group, the largest diagonal entry of its parameters (clamped to
// 0.001 .. 100000) over the group's scaling of iteration k.
std::vector<double> BaseDamping(const StepTables& tables, const std::vector<ParameterTypeBlock>& groups,
                                const Eigen::SparseMatrix<double>& gcg, int k);

// The damping of each group at its level, base * Damp_FactorUp^(level - 1).
std::vector<double> DampingAtLevels(const StepTables& tables, const std::vector<double>& base,
                                    const std::vector<int>& levels);

}  // namespace inversion

// The damping table of the damped step's log.
#pragma once

#include <string>
#include <vector>

#include <Eigen/Dense>

#include "engine/inversion/constraints/constraint_records.h"
#include "engine/logging/simple_logger.h"

namespace inversion {

// The damping table: heading once per iteration, then one row per decision.
struct DampingTable {
  SimpleLogger* logger = nullptr;
  std::vector<int> active_blocks;
  bool header_printed = false;
};
void DumpDampedMatrix(DampingTable& table, const std::vector<ParameterTypeBlock>& groups,
                      const Eigen::VectorXd& step_max, const std::string& status, const std::vector<int>& levels,
                      const std::vector<double>& lambdas);

}  // namespace inversion

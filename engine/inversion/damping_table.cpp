/*
 * Formats the damping choices of the inverted parameter blocks as fixed-width log lines, one row
 * per call. The table object carries the state between calls: the heading goes out with the first
 * row and its flag then holds it back until a caller clears it. Heading and rows both walk
 * active_blocks, so that list must stay unchanged while the flag is set, or columns no longer
 * match their names.
 */
#include "engine/inversion/damping_table.h"

#include "engine/input/parameter_types.h"
#include "engine/inversion/per_type_entry.h"

namespace inversion {

namespace {

std::string BlockName(int type) {
  if (type == TxHeight) return "TxH";
  if (type == RxTxDist) return "Rx-Tx";
  return std::string(ParameterTypeName(type));
}

}  // namespace

void DumpDampedMatrix(DampingTable& table, const std::vector<ParameterTypeBlock>& groups,
                      const Eigen::VectorXd& step_max, const std::string& status, const std::vector<int>& levels,
                      const std::vector<double>& lambdas) {
  if (table.logger == nullptr) return;
  const std::string indent(8, ' ');
  if (!table.header_printed) {
    table.logger->Log(LogLevel::info, nullptr, "Damping GCG-matrix:");
    std::string heading = indent;
    for (int g : table.active_blocks) {
      const std::string name = BlockName(groups[static_cast<size_t>(g)].type);
      for (const char* prefix : {"Level_", "Val_", "StepMax_"}) heading += string_format("{:<15}", prefix + name);
    }
    heading += string_format("{:<15}", "  Status");
    table.logger->Log(LogLevel::info, nullptr, heading);
    table.header_printed = true;
  }
  std::string row = indent;
  for (int g : table.active_blocks) {
    const size_t gi = static_cast<size_t>(g);
    // The lists are indexed by block number, not by place in active_blocks. With active blocks 0
    // and 2 and two levels given, block 2 prints level 0 instead of reading past the end.
    const int level = gi < levels.size() ? levels[gi] : 0;
    const double lambda = gi < lambdas.size() ? lambdas[gi] : 0.0;
    row += string_format(" {:<15}{:<15.3f}{:<15.3f}", level, lambda, Entry(step_max, gi, 0.0));
  }
  row += string_format("{:<15}", status);
  table.logger->Log(LogLevel::info, nullptr, row);
}

}  // namespace inversion

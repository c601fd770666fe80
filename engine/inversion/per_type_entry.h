// One entry of a per-type table, which may be shorter than the list of type groups.
#pragma once

#include <cstddef>

#include <Eigen/Dense>

namespace inversion {

// table[g], or `missing` past the end of the table.
inline double Entry(const Eigen::VectorXd& table, size_t g, double missing) {
  return static_cast<Eigen::Index>(g) < table.size() ? table[static_cast<Eigen::Index>(g)] : missing;
}

}  // namespace inversion

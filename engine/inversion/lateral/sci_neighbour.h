// One spatial neighbour of a model position in SCI order.
#pragma once

#include <cstdint>

namespace inversion {

struct SciNeighbour {
  std::int32_t partner = 0;  // SCI index of the neighbour, greater than the index of the list holding it
  double distance = 0.0;     // horizontal distance, coordinate units
  bool same_line = false;    // both positions carry the same LineNum
};

}  // namespace inversion

// Thread count of a forward solver's own loops over times or derivative columns.
#pragma once

#include <omp.h>

#include <algorithm>

#include "engine/forward/forward_records.h"

namespace inversion {

// The solve's threads for a loop over `items`: 1 below `threshold` items or inside an active parallel
// region (a solve made by a forward-pass worker or by a finite-difference column), else the solve's
// count with at most one thread per item.
inline int LoopThreads(const ForwardOptions& options, int items, int threshold) {
  if (items < threshold || options.solverThreads <= 1 || omp_in_parallel()) return 1;
  return std::min(options.solverThreads, items);
}

}  // namespace inversion

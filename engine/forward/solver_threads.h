// Thread count of a forward solver's own loops over times or derivative columns.
#pragma once

#include <omp.h>

#include "engine/forward/forward_records.h"

namespace inversion {

// The team of a region over `items` out of `threads`: one thread for a single item, else all of them,
// never a size in between. A smaller team ends the surplus threads of OpenMP's pool, and the next full
// team starts them anew (a one-position inversion would start hundreds of threads).
inline int TeamThreads(int threads, int items) { return items < 2 ? 1 : threads; }

// The solve's threads for a loop over `items`: 1 below `threshold` items or inside an active parallel
// region (a solve made by a forward-pass worker or by a finite-difference column), else the solve's
// whole count.
inline int LoopThreads(const ForwardOptions& options, int items, int threshold) {
  if (items < threshold || options.solverThreads <= 1 || omp_in_parallel()) return 1;
  return TeamThreads(options.solverThreads, items);
}

}  // namespace inversion

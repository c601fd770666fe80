// SCI neighbours of a job's model positions: the Delaunay edges of their horizontal coordinates that are not
// longer than a maximum distance, a link from every position left without a neighbour to its nearest
// position, and a reverse Cuthill-McKee order of that graph (a narrow band in the constraint matrix).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/input/model_position.h"
#include "engine/inversion/lateral/sci_neighbour.h"

namespace inversion {

struct SciConnections {
  // Entry k: the input index of the position that stands at index k in SCI order.
  std::vector<std::int32_t> order;
  // One list per position in SCI order: its neighbours with a greater SCI index, sorted, each once.
  std::vector<std::vector<SciNeighbour>> neighbours;
};

// x and y are XYZ[0] and XYZ[1] (0 where missing). A maximum distance of 0 or below sets no limit. The
// positions are first taken by y, then x, so the SCI order and the lists are the same for every order of the
// same positions in the file (coincident positions apart). With 0 or 1 positions the order is the identity
// and the lists are empty; two positions are linked to each other.
// Throws std::runtime_error "SCI Delaunay triangulation failed: " followed by the triangulation's error.
SciConnections BuildSciConnections(const std::vector<ModelPositionRecord>& positions, double maximum_distance);

}  // namespace inversion

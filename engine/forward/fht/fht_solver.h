// The FHT forward solver: step response of a layered earth for a circular (equivalent-radius) or
// segmented (polygon) transmitter loop at a logarithmic time grid (10 samples per decade from
// 1e-8 s), with derivative columns analytic or by finite differences.
#pragma once

#include <vector>

#include "engine/forward/fht/fht_setup.h"
#include "engine/forward/forward_records.h"

namespace inversion {

// Solves one model position and configuration into output, which is always left in a defined state
// (all empty and zero when the model has no layers). Throws std::runtime_error for more than
// MAX_LAYERS layers. With IP active every layer follows the Cole-Cole model of the model's IP vectors.
void SolveFhtForward(const EarthModel& model, const LoopGeometry& geometry, const RequestedTimes& requestedTimes,
                     const ReceiverLowPass& lowPass, const ForwardOptions& options, ForwardSolverOutput& output);

}  // namespace inversion

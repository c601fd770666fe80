// Finite-difference derivative columns of the FHT solver: each column re-solves a perturbed copy of
// the model or geometry and takes the one-sided difference quotient (with IP a logarithmic secant). Without a
// finite-difference request (no numerical derivatives, no RxTxDist column) there is nothing to do: the analytic pass
// gave every column.
#pragma once

#include <vector>

#include "engine/forward/fht/fht_setup.h"

namespace inversion {

// Fills the columns it is responsible for; false when a perturbed solve failed (the caller then
// drops every column).
bool FhtFiniteDifferenceSensitivities(const FhtSetup& setup, FhtDerivativeColumns& columns,
                                      const std::vector<double>& baseResponse);

// The RxTxDist column alone, by the IP step (3 %, at least 0.03 m); false when the re-solve failed.
bool FhtRxTxDistFiniteDifference(const FhtSetup& setup, FhtDerivativeColumns& columns,
                                 const std::vector<double>& baseResponse);

// Solves modelCopy with geometry and derivatives switched off; writes the response into perturbed
// (already sized to the base response) and returns true when the solve gave that many samples.
bool SolvePerturbedFhtModel(const RequestedTimes& requestedTimes, const ReceiverLowPass& lowPass,
                            const ForwardOptions& options, const EarthModel& modelCopy, const LoopGeometry& geometry,
                            std::vector<double>& perturbed);

}  // namespace inversion

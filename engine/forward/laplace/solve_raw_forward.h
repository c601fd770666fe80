// The single entry through which the forward pass obtains the raw response of one model position
// for one transmitter/receiver configuration.
#pragma once

#include "engine/forward/forward_records.h"

namespace inversion {

// Process-wide solver switch (the Use_Laplace_Forward setting). Stores the low byte of flag; only
// bit 0 is tested. Call before any worker thread starts.
void SetUseLaplaceForward(int flag);

// Raw response (and derivative columns when options.wantDerivatives is set) at the solver's own
// time grid: the Laplace-domain solver when the switch is on and no IP parameter is inverted, the
// FHT solver otherwise and whenever the Laplace solve fails. The Laplace solve never throws;
// exceptions of the FHT solver pass through unchanged.
RawForwardResult SolveRawForward(const EarthModel& model, const LoopGeometry& geometry,
                                 const RequestedTimes& requestedTimes, const ReceiverLowPass& lowPass,
                                 const ForwardOptions& options);

// Deep copy of a solver's output into the forward pass's record.
RawForwardResult CopyRawForwardResult(const ForwardSolverOutput& source);

}  // namespace inversion

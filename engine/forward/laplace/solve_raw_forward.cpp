/*
 * Picks one of two solvers for each call and hands back a plain copy of what it produced. An
 * atomic switch, shared by the whole process, is read at every call, so changing it during a pass
 * would mix solvers within that pass. Both solvers fill the same local output record, which
 * CopyRawForwardResult then flattens, moving the layout's column numbers up into the result
 * itself.
 */
#include "engine/forward/laplace/solve_raw_forward.h"

#include <atomic>

#include "engine/forward/fht/fht_solver.h"
#include "engine/forward/laplace/laplace_solver.h"

namespace inversion {
namespace {

// Written before the forward pass starts its workers, read by them.
std::atomic<unsigned char> laplaceSwitch{0};

}  // namespace

// A flag of 3 selects the Laplace solver because bit 0 is set; 2 leaves it off, and 256 is stored
// as 0.
void SetUseLaplaceForward(int flag) { laplaceSwitch.store(static_cast<unsigned char>(flag & 0xff)); }

RawForwardResult CopyRawForwardResult(const ForwardSolverOutput& source) {
  RawForwardResult result;
  result.sampleCount = source.sampleCount;
  result.totalColumns = source.layout.totalColumns;
  result.resistivityColumns = source.layout.resistivityColumns;
  result.thicknessColumns = source.layout.thicknessColumns;
  result.txHeightColumn = source.layout.txHeightColumn;
  result.rxTxDistColumn = source.layout.rxTxDistColumn;
  result.ipChargeColumns = source.layout.ipChargeColumns;
  result.ipTauColumns = source.layout.ipTauColumns;
  result.ipPowerColumns = source.layout.ipPowerColumns;
  result.times = source.times;
  result.response = source.response;
  result.derivatives = source.derivatives;
  return result;
}

RawForwardResult SolveRawForward(const EarthModel& model, const LoopGeometry& geometry,
                                 const RequestedTimes& requestedTimes, const ReceiverLowPass& lowPass,
                                 const ForwardOptions& options) {
  ForwardSolverOutput output;
  if ((laplaceSwitch.load() & 1) != 0 && options.ipActive == 0 &&
      SolveLaplaceWithDerivatives(model, geometry, requestedTimes, lowPass, options, output)) {
    return CopyRawForwardResult(output);
  }
  // The FHT solver overwrites every field, so nothing of a failed Laplace attempt survives.
  SolveFhtForward(model, geometry, requestedTimes, lowPass, options, output);
  return CopyRawForwardResult(output);
}

}  // namespace inversion

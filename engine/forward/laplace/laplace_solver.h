// The Laplace road of the solver dispatch: one model position turned into the solver's layered
// model, wire-segment loop and time grid, the cached solve, the response per unit transmitter
// moment and the derivative columns (conductivity analytic, or by finite differences; layer
// boundaries and TxHeight by single-sided finite differences).
#pragma once

#include <vector>

#include "engine/forward/forward_records.h"
#include "engine/forward/laplace/laplace_records.h"

namespace inversion {

LaplaceEarthModel BuildLaplaceEarthModel(const EarthModel& model);

// Position (0, 0, -transmitter height); the closed polygon of the corners, or a centred square of
// the loop's area (1 m side when the area is not positive) for fewer than three corners.
LaplaceTxSource BuildLaplaceTxSource(const LoopGeometry& geometry);
void BuildSquareLoopSegments(LaplaceTxSource& source, double side);

// Receiver, field component, positive cut-offs and the time grid: ten samples per decade from
// 1e-8 s to the end of the decade that holds five (two without repetition) half periods, or 1 s.
LaplaceForwardConfig BuildLaplaceForwardConfig(const LoopGeometry& geometry, const ReceiverLowPass& lowPass,
                                               bool repetition, const LaplaceTxSource& source);

// Twice the signed area of the segments' polygon: positive when the corners run counter-clockwise.
double SegmentLoopOrientation(const std::vector<WireSegment>& segments);

// The response alone (per unit moment, step response of the FHT solver's sign); false when the
// model is ill-shaped or the solve fails.
bool SolveLaplaceForward(const EarthModel& model, const LoopGeometry& geometry, const RequestedTimes& requestedTimes,
                         const ReceiverLowPass& lowPass, const ForwardOptions& options, std::vector<double>& times,
                         std::vector<double>& response);

// The response and the layer-major conductivity Jacobian.
bool SolveLaplaceForwardJacobian(const EarthModel& model, const LoopGeometry& geometry,
                                 const RequestedTimes& requestedTimes, const ReceiverLowPass& lowPass,
                                 const ForwardOptions& options, std::vector<double>& times,
                                 std::vector<double>& response, std::vector<double>& jacobian);

// What a perturbed re-solve of one position needs besides the perturbed record.
struct LaplacePerturbationContext {
  const RequestedTimes* requestedTimes = nullptr;
  const ReceiverLowPass* lowPass = nullptr;
  const ForwardOptions* options = nullptr;
  const std::vector<double>* times = nullptr;
  const std::vector<double>* response = nullptr;
};

// A re-solve of a perturbed copy; accepted only with the unperturbed lengths.
bool SolveLaplacePerturbed(const LaplacePerturbationContext& context, const EarthModel& model,
                           const LoopGeometry& geometry, std::vector<double>& response);

// Response and derivative columns into output. False (output unused) when the solve fails, when an
// RxTxDist column is asked for (this solver has none) or when a finite-difference re-solve fails.
bool SolveLaplaceWithDerivatives(const EarthModel& model, const LoopGeometry& geometry,
                                 const RequestedTimes& requestedTimes, const ReceiverLowPass& lowPass,
                                 const ForwardOptions& options, ForwardSolverOutput& output);

}  // namespace inversion

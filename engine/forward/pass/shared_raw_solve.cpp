/*
 * Translates one dataset, the run settings and the current model into the solver's geometry,
 * filter and option records, runs the solver and accounts for the time it took. BuildSolveInputs
 * does the translation: it applies the model's height and distance overrides first, because the
 * receiver checks need the resulting values, and derives the option flags from the parameter
 * layout. SolveSharedRawForward adds the thread count, times the solve alone and updates the
 * process-wide counters. An exception from the checks or the solver leaves those counters
 * untouched.
 */
#include "engine/forward/pass/shared_raw_solve.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/forward/laplace/solve_raw_forward.h"
#include "engine/forward/pass/forward_counters.h"
#include "engine/logging/string_format.h"

namespace inversion {

namespace {

// A coordinate missing from a short position vector reads as 0 instead of being accessed out of
// range.
double Element(const std::vector<double>& v, size_t i) { return i < v.size() ? v[i] : 0.0; }

// An entry with count 0 does not count as present, so a type that is listed but has no values
// switches nothing on.
bool LayoutHas(const std::vector<ParameterLayoutEntry>& layout, std::int32_t type) {
  return std::any_of(layout.begin(), layout.end(),
                     [type](const ParameterLayoutEntry& e) { return e.type == type && e.count > 0; });
}

}  // namespace

double ReceiverHeight(const TxLoopInput& geo, std::optional<double> tx_height) {
  const double tx_z = Element(geo.TxLoop_XYZPos, 2);
  // With the receiver at 32 m, the transmitter at 30 m and a TxHeight of 35 m, this gives 32 + (35
  // - 30) = 37 m. Without an override the bracket is zero.
  return Element(geo.RxCoil_XYZPos, 2) + (tx_height.value_or(tx_z) - tx_z);
}

std::string NegativeReceiverHeightText(const TxLoopInput& geo, std::optional<double> tx_height) {
  const double rx_z = Element(geo.RxCoil_XYZPos, 2);
  const std::string start = "Rx coil height became negative after TxHeight override: ";
  if (!tx_height) {
    return start + string_format(
                       "no TxHeight replaces the transmitter height, so the receiver height is the 'RxCoil_XYZPos' "
                       "z of {} m, below the ground (heights count upwards from the ground)",
                       rx_z);
  }
  return start + string_format(
                     "the receiver height is {} m, the 'RxCoil_XYZPos' z of {} m moved with the transmitter from its "
                     "'TxLoop_XYZPos' z of {} m to TxHeight {} m, below the ground",
                     ReceiverHeight(geo, tx_height), rx_z, Element(geo.TxLoop_XYZPos, 2), *tx_height);
}

bool LowPassFilterInEffect(const DatasetRecord& d) {
  return d.LP_Filter.has_value() && d.LP_Filter->N_Filt > 0 &&
         d.LP_Filter->CutOff.size() == static_cast<size_t>(d.LP_Filter->N_Filt);
}

SolveInputs BuildSolveInputs(const DatasetRecord& d, const EngineSettings& settings, const InversionModel& model,
                             bool smooth_model, const std::vector<ParameterLayoutEntry>& layout,
                             bool with_derivatives) {
  const TxLoopInput& geo = d.RxTxGeo;
  const double tx_x = Element(geo.TxLoop_XYZPos, 0);
  const double tx_y = Element(geo.TxLoop_XYZPos, 1);
  const double tx_z = Element(geo.TxLoop_XYZPos, 2);
  const double rx_x = Element(geo.RxCoil_XYZPos, 0);
  const double rx_y = Element(geo.RxCoil_XYZPos, 1);

  const double h_t = model.tx_height.value_or(tx_z);
  const double h_r = ReceiverHeight(geo, model.tx_height);
  // A receiver exactly on the ground, at height 0, is accepted.
  if (h_r < 0.0) throw std::runtime_error(NegativeReceiverHeightText(geo, model.tx_height) + ".");

  double dx = rx_x - tx_x;
  double dy = rx_y - tx_y;
  double r = 0.0;
  if (model.rxtx_dist.has_value()) {
    r = std::max(*model.rxtx_dist, 0.0);
    // The distance is compared with the largest corner x plus a 0.1 margin: for a corner at 20, a
    // distance of 20.05 throws and 20.2 passes. The test runs only when the model overrides the
    // distance.
    if (settings.Segmented_loop && !geo.TxLoop_CornersX.empty() &&
        *std::max_element(geo.TxLoop_CornersX.begin(), geo.TxLoop_CornersX.end()) + 0.1 > r) {
      throw std::runtime_error(
          "Rx coil is too close to segmented Tx loop; increase RxTxDist or disable segmented loop.");
    }
    // The override changes the length of the horizontal offset and keeps its direction: an offset
    // of (3, 4) with distance 10 becomes (6, 8). When receiver and transmitter coincide, atan2(0,
    // 0) is 0 and the receiver moves along the positive x axis.
    const double phi = std::atan2(dy, dx);
    dx = r * std::cos(phi);
    dy = r * std::sin(phi);
  } else {
    r = std::hypot(dx, dy);
  }

  SolveInputs in;
  LoopGeometry& g = in.geometry;
  g.loopArea = geo.TxLoop_Area;
  g.rxOffset = r;
  g.zeroCoupled = settings.Zero_Coupled ? 1 : 0;
  g.txHeightWeight = {1, 0};
  g.rxHeightWeight = {1, 0};
  // Both entries of each pair hold the same height, matching the weights of 1 and 0 set above.
  g.txHeight = {h_t, h_t};
  g.rxHeight = {h_r, h_r};
  g.cornersX = geo.TxLoop_CornersX;
  g.cornersY = geo.TxLoop_CornersY;
  g.rxX = dx;
  g.rxY = dy;

  const bool filter = LowPassFilterInEffect(d);
  if (filter) in.filter.cutoffFrequencies = d.LP_Filter->CutOff;
  const double period = d.Waveform.PeriodTime;
  // A period of 0.02 gives 25; a zero or negative period gives 0 and avoids the division.
  in.filter.halfRepetitionRate = period > 0.0 ? 0.5 / period : 0.0;

  ForwardOptions& o = in.options;
  // Thicknesses count as fixed when the layout has no values of type 1, and for a smooth model
  // even when it has.
  o.fixedThickness = (!LayoutHas(layout, 1) || smooth_model) ? 1 : 0;
  // Depends on the layout alone, so it stays set in solves without derivatives, unlike the two
  // column flags below.
  o.ipActive = (LayoutHas(layout, 2) || LayoutHas(layout, 3) || LayoutHas(layout, 4)) ? 1 : 0;
  o.outputMode = 0;
  o.wantDerivatives = with_derivatives ? 1 : 0;
  o.numericalDerivatives = (settings.Numerical_Derivatives || settings.NBC_Numerical_Derivative) ? 1 : 0;
  o.adjointDerivatives = settings.NBC_Adjoint_Derivative ? 1 : 0;
  o.txHeightColumn = (with_derivatives && LayoutHas(layout, 5)) ? 1 : 0;
  o.rxTxDistColumn = (with_derivatives && LayoutHas(layout, 6)) ? 1 : 0;
  o.waveformRepetition = (d.ResponseType == 2 && period > 0.0 && settings.Waveform_Rep) ? 1 : 0;
  o.spareMode = 0;
  o.lowPassFilter = filter ? 1 : 0;
  o.centralReceiverLock = 1;
  o.segmentedLoop = settings.Segmented_loop ? 1 : 0;
  o.directTransform = 0;
  o.reservedMode = 0;
  return in;
}

RawForwardResult SolveSharedRawForward(const EarthModel& earth, const DatasetRecord& dataset,
                                       const EngineSettings& settings, const InversionModel& model, bool smooth_model,
                                       const std::vector<ParameterLayoutEntry>& layout, bool with_derivatives,
                                       int solver_threads, SimpleLogger* logger, std::atomic<double>* raw_timing) {
  SolveInputs in = BuildSolveInputs(dataset, settings, model, smooth_model, layout, with_derivatives);
  // BuildSolveInputs leaves the thread count unset, so it has to be filled in before the solve.
  in.options.solverThreads = solver_threads;
  const RequestedTimes requested;
  const double start = SteadySeconds();
  RawForwardResult result = SolveRawForward(earth, in.geometry, requested, in.filter, in.options);
  const double elapsed = SteadySeconds() - start;
  // The caller's timing total grows only under Use_Laplace_Forward, while the global counters
  // below record each completed solve. Both are updated atomically.
  if (settings.Use_Laplace_Forward && raw_timing != nullptr) AtomicAdd(*raw_timing, elapsed);
  ForwardEvaluationCounters& counters = GlobalForwardCounters();
  if (with_derivatives) {
    counters.with_derivatives.fetch_add(1, std::memory_order_relaxed);
    AtomicAdd(counters.with_derivatives_seconds, elapsed);
  } else {
    counters.without_derivatives.fetch_add(1, std::memory_order_relaxed);
    AtomicAdd(counters.without_derivatives_seconds, elapsed);
  }
  // An empty result is only logged: it has already been counted and is still returned, so callers
  // must handle a sampleCount of 0.
  if (result.sampleCount <= 0 && logger != nullptr) {
    logger->Log(LogLevel::warn, "WARN ", "Shared raw forward solve produced no time samples.");
  }
  return result;
}

}  // namespace inversion

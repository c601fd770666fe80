/*
 * Runs one forward solve: it turns the model and options into an FhtSetup, computes the response
 * and the requested derivative columns, and copies both to the output. Columns come from an
 * analytic pass, which also fills the response, or from finite differences, which need the
 * response first. The finite differences call SolveFhtForward again with derivatives switched off,
 * so the recursion stops after one level. The optional time differentiation comes last, because
 * those inner solves return the undifferentiated response.
 */
#include "engine/forward/fht/fht_solver.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/forward/fht/analytic_sensitivities.h"
#include "engine/forward/fht/finite_difference.h"
#include "engine/forward/fht/log_log_decay.h"
#include "engine/forward/fht/loop_response.h"

namespace inversion {
namespace {

constexpr double kFirstTime = 1e-8;
constexpr double kTimeRatio = 1.2589254117941673;  // 10^0.1
// A grid for a solve without a valid repetition rate: that of PeriodTime 0.02 s.
constexpr double kDefaultHalfRepetitionRate = 25.0;
constexpr int kMinTimeCount = 10;
constexpr int kMaxTimeCount = 200;

// The setup stores a pointer to this record, so it is static and outlives each solve.
const ReceiverLowPass& EmptyLowPass() {
  static const ReceiverLowPass empty;
  return empty;
}

void PrepareFhtOutputBuffers(const FhtSetup& setup, FhtDerivativeColumns& columns) {
  columns = FhtDerivativeColumns{};
  const ForwardOptions& o = *setup.options;
  const int n = setup.layerCount;
  // Leaves the layout at zero columns, which the solver reads as nothing to differentiate.
  if (o.wantDerivatives <= 0 || n <= 0) return;
  DerivativeColumnLayout& l = columns.layout;
  l.resistivityColumns = n;
  l.thicknessColumns = (o.fixedThickness == 0 && n >= 2) ? n - 1 : 0;
  l.txHeightColumn = o.txHeightColumn != 0 ? 1 : 0;
  l.rxTxDistColumn = o.rxTxDistColumn != 0 ? 1 : 0;
  const int ip = o.ipActive != 0 ? n : 0;
  l.ipChargeColumns = l.ipTauColumns = l.ipPowerColumns = ip;
  // For 3 layers with free thicknesses, a TxHeight column and IP this is 3 + 2 + 1 + 0 + 9 = 15
  // columns.
  l.totalColumns = l.resistivityColumns + l.thicknessColumns + l.txHeightColumn + l.rxTxDistColumn + 3 * ip;
  columns.columns.assign(l.totalColumns, std::vector<double>(setup.timeCount, 0.0));
}

void StoreFhtTimeGrid(const FhtSetup& setup, std::vector<double>& response, FhtDerivativeColumns& columns,
                      ForwardSolverOutput& output) {
  output.sampleCount = static_cast<int>(setup.times.size());
  output.times = setup.times;
  output.response = std::move(response);
  if (setup.options->wantDerivatives > 0 && columns.valid) {
    output.layout = columns.layout;
    const std::size_t n = static_cast<std::size_t>(output.sampleCount);
    // One flat array, column after column: sample k of column c is at c * n + k. A column shorter
    // than the time grid keeps zeros at its end.
    output.derivatives.assign(static_cast<std::size_t>(columns.layout.totalColumns) * n, 0.0);
    for (std::size_t c = 0; c < columns.columns.size(); ++c) {
      const auto& column = columns.columns[c];
      std::copy_n(column.begin(), std::min(column.size(), n), output.derivatives.begin() + c * n);
    }
  } else {
    // The output may be reused from an earlier solve, so old derivatives must not remain beside
    // the new response.
    output.derivatives.clear();
    output.layout = DerivativeColumnLayout{};
  }
}

}  // namespace

int FhtTimeGridCount(double halfRepetitionRate, bool periodicRepetition) {
  const double c = periodicRepetition ? 2.5e8 : 1e8;
  double ratio = c / halfRepetitionRate;
  // A zero, negative or NaN rate, or one so small that the ratio overflows, takes the default
  // rate.
  if (!(halfRepetitionRate > 0.0) || !std::isfinite(ratio)) ratio = c / kDefaultHalfRepetitionRate;
  // Whole decades are kept, plus one more. A half rate of 25 without periodic repetition gives 1e8
  // / 25 = 4e6, so 6 full decades and 70 samples, the last near 0.079 s. Clamping before the cast
  // keeps the value within the range of int.
  const double count = 10.0 * std::floor(std::log10(ratio)) + 10.0;
  return static_cast<int>(std::clamp(count, double{kMinTimeCount}, double{kMaxTimeCount}));
}

std::vector<double> FhtTimeGrid(double halfRepetitionRate, bool periodicRepetition) {
  std::vector<double> times(static_cast<size_t>(FhtTimeGridCount(halfRepetitionRate, periodicRepetition)));
  times[0] = kFirstTime;
  for (size_t k = 1; k < times.size(); ++k) times[k] = times[k - 1] * kTimeRatio;
  return times;
}

std::pair<double, double> FhtTimeGridSpan(double halfRepetitionRate, bool periodicRepetition) {
  // Builds the whole grid so that the last time carries the same accumulated rounding as the
  // solver's; a closed formula could differ in the last digits.
  const std::vector<double> times = FhtTimeGrid(halfRepetitionRate, periodicRepetition);
  return {times.front(), times.back()};
}

// The result points into the setup and its records, so it is valid only while they live and the
// vectors are not resized. termConductivity stays null here, which makes the kernel use the plain
// conductivities.
FhtKernelParams KernelParams(const FhtSetup& setup) {
  FhtKernelParams p;
  p.conductivity = setup.conductivity.data();
  p.thickness = setup.thickness.data();
  p.layerCount = setup.layerCount;
  p.txHeight = setup.txHeight;
  p.rxHeight = setup.rxHeight;
  p.txWeight = setup.geometry->txHeightWeight;
  p.rxWeight = setup.geometry->rxHeightWeight;
  p.loopRadius = setup.loopRadius;
  p.centralReceiver = !setup.offsetReceiver;
  p.segmented = setup.segmented;
  p.cutoffs = &setup.activeLowPass->cutoffFrequencies;
  return p;
}

bool SetupFhtForward(const EarthModel& model, const LoopGeometry& geometry, const RequestedTimes& requestedTimes,
                     const ReceiverLowPass& lowPass, const ForwardOptions& options, FhtSetup& setup) {
  // Clears results of an earlier use. The setup then keeps pointers to the arguments, not copies,
  // so they must outlive it.
  setup = FhtSetup{};
  setup.model = &model;
  setup.geometry = &geometry;
  setup.requestedTimes = &requestedTimes;
  setup.lowPass = &lowPass;
  setup.options = &options;
  setup.activeLowPass = options.lowPassFilter != 0 ? &lowPass : &EmptyLowPass();
  setup.layerCount = model.layerCount;
  const int n = setup.layerCount;
  if (n <= 0) return false;
  if (n > MAX_LAYERS) {
    throw std::runtime_error("Layer count (" + std::to_string(n) + ") exceeds MAX_LAYERS (" +
                             std::to_string(MAX_LAYERS) + ")");
  }
  // Must precede the loops below, which index both vectors up to n - 1.
  if (model.resistivity.size() < static_cast<std::size_t>(n) || model.topDepth.size() < static_cast<std::size_t>(n)) {
    throw std::invalid_argument("The earth model holds fewer resistivities or layer depths than its layer count.");
  }
  setup.conductivity.resize(n);
  for (int i = 0; i < n; ++i) setup.conductivity[i] = 1.0 / model.resistivity[i];
  setup.thickness.resize(n - 1);
  for (int i = 0; i + 1 < n; ++i) setup.thickness[i] = model.topDepth[i + 1] - model.topDepth[i];
  // A loop of 1600 square metres gets a radius of about 22.57 m.
  setup.loopRadius = std::sqrt(geometry.loopArea * 0.3183098861837907);
  for (int k = 0; k < 2; ++k) {
    setup.txHeight[k] = std::fabs(geometry.txHeight[k]);
    setup.rxHeight[k] = std::fabs(geometry.rxHeight[k]);
  }
  // The repetition rate comes from lowPass, not activeLowPass: switching the filters off must not
  // change the time grid.
  setup.times = FhtTimeGrid(lowPass.halfRepetitionRate, options.waveformRepetition != 0);
  setup.timeCount = static_cast<int>(setup.times.size());
  setup.directTransform = options.directTransform == 1 ? 1 : 0;
  setup.outputMode = std::clamp(options.outputMode, 0, 2);
  setup.rxOffset = geometry.rxOffset;
  setup.offsetReceiver = false;
  setup.segmented = false;
  // A polygon needs at least three corners with matching coordinates. Otherwise, or when the
  // geometry cannot be built, segmented stays false and the loop is solved as a circle.
  if (options.segmentedLoop != 0 && geometry.cornersX.size() > 2 &&
      geometry.cornersY.size() == geometry.cornersX.size()) {
    setup.segmented = BuildSegmentedLoopGeometry(geometry, setup.segmentedGeometry);
  }
  return true;
}

void SolveFhtForward(const EarthModel& model, const LoopGeometry& geometry, const RequestedTimes& requestedTimes,
                     const ReceiverLowPass& lowPass, const ForwardOptions& options, ForwardSolverOutput& output) {
  FhtSetup setup;
  if (!SetupFhtForward(model, geometry, requestedTimes, lowPass, options, setup)) {
    output = ForwardSolverOutput{};
    return;
  }
  if (!setup.segmented) PrepareCircularLoopGeometry(setup);

  std::vector<double> response(setup.timeCount, 0.0);
  FhtDerivativeColumns columns;
  // The sensitivity routines write into these columns by index, so they must have their full size
  // beforehand.
  PrepareFhtOutputBuffers(setup, columns);

  const bool ip = options.ipActive != 0;
  const bool wanted = options.wantDerivatives > 0;
  const bool numeric = options.numericalDerivatives != 0;
  // With IP the analytic pass forms the RxTxDist column by a finite difference itself.
  const bool analytic = wanted && !numeric && (ip || options.rxTxDistColumn == 0);
  // Finite differences subtract this response from each perturbed one, so it must exist first; the
  // analytic pass computes it itself. Without IP, a requested RxTxDist column sends all columns
  // down the finite-difference route.
  if (!analytic) {
    if (setup.segmented) {
      (ip ? FhtSegmentedLoopResponseIp : FhtSegmentedLoopResponse)(setup, response);
    } else {
      (ip ? FhtCircularLoopResponseIp : FhtCircularLoopResponse)(setup, response);
    }
  }
  if (wanted && columns.layout.totalColumns > 0) {
    bool ok;
    if (analytic && ip) {
      ok = FhtAnalyticSensitivitiesIp(setup, columns, response);
    } else if (analytic) {
      // In this branch no RxTxDist column is requested, so the finite-difference call returns true
      // without solving anything.
      ok = FhtAnalyticSensitivities(setup, columns, response) &&
           FhtFiniteDifferenceSensitivities(setup, columns, response);
    } else {
      ok = FhtFiniteDifferenceSensitivities(setup, columns, response);
    }
    // A failed column discards the whole derivative set with its layout, but the response is still
    // delivered.
    if (ok) {
      columns.valid = true;
    } else {
      columns = FhtDerivativeColumns{};
    }
  } else {
    columns.valid = columns.layout.totalColumns > 0;
  }

  // Response and columns are differentiated together, so the columns remain derivatives of the
  // response that is returned.
  if (setup.outputMode == 1) {
    DifferentiateOverTimeGrid(setup.times, response, columns.valid ? &columns.columns : nullptr);
  }
  StoreFhtTimeGrid(setup, response, columns, output);
}

}  // namespace inversion

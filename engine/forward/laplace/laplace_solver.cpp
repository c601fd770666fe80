/*
 * Converts the earth model and loop geometry into the Laplace records, runs the solve on a time
 * grid of its own and scales the result to unit moment. RunSolve is the single path to the solver,
 * so base, analytic and perturbed responses get the same scaling and can be subtracted.
 * SolveLaplaceWithDerivatives does the base solve first and then fills the columns in the order
 * resistivity, thickness, height. Resistivity columns come from the analytic Jacobian or from
 * finite differences, the others from finite differences.
 */
#include "engine/forward/laplace/laplace_solver.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/forward/laplace/laplace_workspace.h"
#include "engine/forward/solver_threads.h"

namespace inversion {
namespace {

constexpr double kFirstTime = 1e-8;

// Catches input vectors that were too short, since the builder copies no more resistivities than
// it is given. The test for a positive count comes first because n - 1 would wrap around at zero.
bool ShapeIsValid(const LaplaceEarthModel& m) {
  const std::size_t n = static_cast<std::size_t>(m.layerCount);
  return m.layerCount > 0 && m.resistivity.size() == n && m.thickness.size() == n - 1 && m.conductivity.size() == n;
}

// -v / A with the sign of the loop's orientation, so that both corner orders give the step
// response of a counter-clockwise loop.
void ToUnitMoment(const LoopGeometry& geometry, const LaplaceTxSource& source, std::vector<double>& values) {
  const double area = geometry.loopArea;
  // Without a positive area the values stay unscaled.
  if (!(area > 0.0)) return;
  const double sign = SegmentLoopOrientation(source.segments) < 0.0 ? -1.0 : 1.0;
  // With area 100, a counter-clockwise loop giving 5e-8 becomes -5e-10; the reversed loop gives
  // -5e-8 with sign -1 and also ends at -5e-10.
  for (double& v : values) v = -sign * v / area;
}

// A null jacobian asks for the response alone. times and response are assigned after the checks
// have passed, so a failed solve leaves them as they were; jacobian is handed to the solver
// directly and carries no such promise.
bool RunSolve(const EarthModel& model, const LoopGeometry& geometry, const ReceiverLowPass& lowPass,
              const ForwardOptions& options, std::vector<double>& times, std::vector<double>& response,
              std::vector<double>* jacobian) {
  const LaplaceEarthModel laplaceModel = BuildLaplaceEarthModel(model);
  if (!ShapeIsValid(laplaceModel)) return false;
  const LaplaceTxSource source = BuildLaplaceTxSource(geometry);
  const LaplaceForwardConfig config =
      BuildLaplaceForwardConfig(geometry, lowPass, options.waveformRepetition != 0, source);
  LaplaceForwardResult result;
  const bool ok = jacobian != nullptr ? ForwardModelLaplaceJacobian(laplaceModel, config, result, *jacobian)
                                      : ForwardModelLaplace(laplaceModel, config, result);
  if (!ok || !result.success || result.sampleCount <= 0 || result.times.size() != result.response.size()) {
    return false;
  }
  if (jacobian != nullptr &&
      jacobian->size() != static_cast<std::size_t>(laplaceModel.layerCount) * result.response.size()) {
    jacobian->clear();
    return false;
  }
  times = std::move(result.times);
  response = std::move(result.response);
  ToUnitMoment(geometry, source, response);
  // The scaling is linear, so the derivatives take the same factor as the response.
  if (jacobian != nullptr) ToUnitMoment(geometry, source, *jacobian);
  return true;
}

// Runs body(item) over count items, on the solve's threads from three items on; false when any item
// failed.
template <class Body>
bool FiniteDifferenceLoop(const ForwardOptions& options, int count, Body body) {
  // Relaxed order is enough during the loop because the flag guards no other data, and the
  // parallel loop ends in a barrier before the final read.
  std::atomic<bool> failed{false};
#pragma omp parallel for schedule(dynamic, 1) num_threads(LoopThreads(options, count, 3))
  for (int item = 0; item < count; ++item) {
    // An OpenMP loop cannot be left with break, so after a failure the remaining items pass
    // through without work.
    if (failed.load(std::memory_order_relaxed)) continue;
    bool ok = false;
    // An exception must not leave an OpenMP region, or the program terminates; it is turned into a
    // failed item here.
    try {
      ok = body(item);
    } catch (...) {
      ok = false;
    }
    if (!ok) failed.store(true, std::memory_order_relaxed);
  }
  return !failed.load();
}

}  // namespace

LaplaceEarthModel BuildLaplaceEarthModel(const EarthModel& model) {
  LaplaceEarthModel m;
  const int n = model.layerCount;
  m.layerCount = n;
  if (n <= 0) return m;
  const std::size_t count = static_cast<std::size_t>(n);
  m.resistivity.assign(model.resistivity.begin(),
                       model.resistivity.begin() + std::min(count, model.resistivity.size()));
  m.thickness.assign(count - 1, 0.0);
  if (model.topDepth.size() >= count) {
    // Layer thickness is the difference of neighbouring top depths: 0, 5, 12 give 5 and 7, the
    // last layer having none. Depths out of order give 0 instead of a negative thickness, and too
    // few depths leave the zeros set above.
    for (int i = 0; i + 1 < n; ++i) m.thickness[i] = std::max(0.0, model.topDepth[i + 1] - model.topDepth[i]);
  }
  m.conductivity.resize(m.resistivity.size());
  for (std::size_t i = 0; i < m.resistivity.size(); ++i) m.conductivity[i] = 1.0 / m.resistivity[i];
  m.layerFactor.assign(count, 1.0);
  return m;
}

void BuildSquareLoopSegments(LaplaceTxSource& source, double side) {
  const double h = 0.5 * side;
  // Counter-clockwise corners around the origin, so SegmentLoopOrientation is positive: side 20
  // starts with the wire from (10,10) to (-10,10).
  const double x[4] = {h, -h, -h, h};
  const double y[4] = {h, h, -h, -h};
  source.segments.clear();
  for (int k = 0; k < 4; ++k) {
    WireSegment s;
    s.startX = x[k];
    s.startY = y[k];
    s.endX = x[(k + 1) % 4];
    s.endY = y[(k + 1) % 4];
    source.segments.push_back(s);
  }
}

LaplaceTxSource BuildLaplaceTxSource(const LoopGeometry& geometry) {
  LaplaceTxSource source;
  source.sourceType = kWireLoopSource;
  source.z = -geometry.txHeight[0];
  const std::size_t m = std::min(geometry.cornersX.size(), geometry.cornersY.size());
  // Fewer than three corners enclose no area, so a centred square of the same area stands in: 400
  // gives a side of 20, and no positive area gives a side of 1. Otherwise the modulo joins the
  // last corner to the first and closes the loop.
  if (m >= 3) {
    for (std::size_t k = 0; k < m; ++k) {
      WireSegment s;
      s.startX = geometry.cornersX[k];
      s.startY = geometry.cornersY[k];
      s.endX = geometry.cornersX[(k + 1) % m];
      s.endY = geometry.cornersY[(k + 1) % m];
      source.segments.push_back(s);
    }
  } else {
    BuildSquareLoopSegments(source, geometry.loopArea > 0.0 ? std::sqrt(geometry.loopArea) : 1.0);
  }
  return source;
}

LaplaceForwardConfig BuildLaplaceForwardConfig(const LoopGeometry& geometry, const ReceiverLowPass& lowPass,
                                               bool repetition, const LaplaceTxSource& source) {
  const double f = lowPass.halfRepetitionRate;
  // Time span to cover: one period of f, or 2.5 with repetition; a rate that is not positive
  // counts as 1.
  double c = (repetition ? 2.5 : 1.0) / (f > 0.0 ? f : 1.0);
  // Written as a negated comparison so that NaN is caught too; the span must be finite and longer
  // than the first time before its logarithm is taken.
  if (!(c > 1e-8) || !std::isfinite(c)) c = 1e-7;
  const double end = std::max(1e-7, c);
  // Ten times per decade from 1e-8 s, plus ten more. For f = 30 without repetition the span is
  // 0.0333 s, log10 of 3.33e6 is 6.52, and 70 times result, the last at 0.0794 s.
  const int count = 10 + 10 * std::max(0, static_cast<int>(std::floor(std::log10(end * 1e8))));
  LaplaceForwardConfig config;
  config.source = source;
  config.rxX = geometry.rxX + source.x;
  config.rxY = geometry.rxY + source.y;
  config.rxZ = -geometry.rxHeight[0];
  config.fieldComponent = kVerticalField;
  config.times.resize(count);
  for (int k = 0; k < count; ++k) config.times[k] = kFirstTime * std::pow(10.0, k / 10.0);
  for (double cutoff : lowPass.cutoffFrequencies) {
    if (cutoff > 0.0) config.cutoffs.push_back(cutoff);
  }
  return config;
}

// Shoelace sum, twice the signed area and positive for counter-clockwise order; the segments must
// form a closed loop. A centred square of side 20 gives 4 * 200 = 800.
double SegmentLoopOrientation(const std::vector<WireSegment>& segments) {
  double twiceArea = 0.0;
  for (const WireSegment& s : segments) twiceArea += s.startX * s.endY - s.endX * s.startY;
  return twiceArea;
}

// The requested times take no part in the solve: the grid follows from the low-pass record and the
// repetition option, and is returned in times.
bool SolveLaplaceForward(const EarthModel& model, const LoopGeometry& geometry, const RequestedTimes&,
                         const ReceiverLowPass& lowPass, const ForwardOptions& options, std::vector<double>& times,
                         std::vector<double>& response) {
  return RunSolve(model, geometry, lowPass, options, times, response, nullptr);
}

bool SolveLaplaceForwardJacobian(const EarthModel& model, const LoopGeometry& geometry, const RequestedTimes&,
                                 const ReceiverLowPass& lowPass, const ForwardOptions& options,
                                 std::vector<double>& times, std::vector<double>& response,
                                 std::vector<double>& jacobian) {
  return RunSolve(model, geometry, lowPass, options, times, response, &jacobian);
}

// Solves again for a changed model or geometry. The time grid depends on neither, so the samples
// line up with the base response; the size comparison guards the subtraction made sample by sample
// afterwards.
bool SolveLaplacePerturbed(const LaplacePerturbationContext& context, const EarthModel& model,
                           const LoopGeometry& geometry, std::vector<double>& response) {
  std::vector<double> times, values;
  if (!SolveLaplaceForward(model, geometry, *context.requestedTimes, *context.lowPass, *context.options, times,
                           values)) {
    return false;
  }
  if (values.size() != context.response->size() || times.size() != context.times->size()) return false;
  response = std::move(values);
  return true;
}

bool SolveLaplaceWithDerivatives(const EarthModel& model, const LoopGeometry& geometry,
                                 const RequestedTimes& requestedTimes, const ReceiverLowPass& lowPass,
                                 const ForwardOptions& options, ForwardSolverOutput& output) {
  const int n = model.layerCount;
  const bool wanted = options.wantDerivatives > 0 && n > 0;
  // This solver has no RxTxDist column: the FHT solver supplies it rather than a zero column.
  if (wanted && options.rxTxDistColumn != 0) {
    WriteLaplaceError("Error: the Laplace-domain solver has no RxTxDist column; the FHT solver answers\n");
    return false;
  }
  const int resistivityColumns = wanted ? n : 0;
  // One column per interface, since the bottom layer has no thickness; fixed thicknesses need
  // none.
  const int thicknessColumns = wanted && options.fixedThickness == 0 ? n - 1 : 0;
  const int heightColumns = wanted && options.txHeightColumn != 0 ? 1 : 0;

  std::vector<double> times, response, jacobian;
  bool analytic = false;
  if (resistivityColumns > 0 && options.numericalDerivatives == 0) {
    // A failed analytic solve fails for the same reason without the Jacobian, so it ends the
    // Laplace attempt at once instead of repeating the failure.
    if (!SolveLaplaceForwardJacobian(model, geometry, requestedTimes, lowPass, options, times, response, jacobian)) {
      return false;
    }
    analytic = true;
  } else if (!SolveLaplaceForward(model, geometry, requestedTimes, lowPass, options, times, response)) {
    return false;
  }

  // Reset after the base solve has succeeded. A later failure returns false with the columns
  // incomplete, so the output may be used only on true.
  output = ForwardSolverOutput{};
  output.sampleCount = static_cast<int>(response.size());
  output.times = times;
  output.response = response;
  const int total = resistivityColumns + thicknessColumns + heightColumns;
  if (total == 0 || output.sampleCount <= 0) return true;

  const std::size_t samples = response.size();
  // Columns lie one after another, samples long. Three layers with free thickness and height give
  // 3 + 2 + 1 = 6 columns, the second thickness being column 4.
  output.derivatives.assign(static_cast<std::size_t>(total) * samples, 0.0);
  DerivativeColumnLayout& layout = output.layout;
  layout.totalColumns = total;
  layout.resistivityColumns = resistivityColumns;
  layout.thicknessColumns = thicknessColumns;
  layout.txHeightColumn = heightColumns;

  // Holds pointers to this function's arguments and locals, so it must not be kept beyond the
  // call.
  const LaplacePerturbationContext context{&requestedTimes, &lowPass, &options, &times, &response};
  double* columns = output.derivatives.data();
  // Column = (F' - F) / delta times scale.
  auto store = [&](int column, const std::vector<double>& perturbed, double delta, double scale) {
    for (std::size_t k = 0; k < samples; ++k) {
      columns[column * samples + k] = (perturbed[k] - response[k]) / delta * scale;
    }
  };

  if (analytic) {
    // RunSolve has checked that the Jacobian holds layerCount * samples entries in this same
    // order, so it fills exactly the resistivity columns.
    std::copy(jacobian.begin(), jacobian.end(), columns);
  } else if (!FiniteDifferenceLoop(options, resistivityColumns, [&](int j) {
               // A private copy per item keeps the threads from seeing one another's perturbation.
               EarthModel copy = model;
               const double rho = copy.resistivity[j];
               // The step is relative with a floor that keeps the divisor above zero: rho = 100
               // moves by 0.02.
               const double delta = std::max(1e-9, 2e-4 * std::fabs(rho));
               copy.resistivity[j] += delta;
               std::vector<double> perturbed;
               if (!SolveLaplacePerturbed(context, copy, geometry, perturbed)) return false;
               const double r = std::max(rho, 1e-12);
               // With rho = 100 a slope of 1e-9 per ohm-m becomes -1e-5 per S/m, matching the
               // conductivity derivatives of the analytic branch.
               store(j, perturbed, delta, -r * r);  // d/d sigma = -rho^2 d/d rho
               return true;
             })) {
    return false;
  }

  // A thicker layer moves every deeper interface.
  if (!FiniteDifferenceLoop(options, thicknessColumns, [&](int i) {
        EarthModel copy = model;
        const double delta = std::max(1e-6, 2e-4 * std::fabs(copy.topDepth[i + 1]));
        // Shifting the deeper tops by the same amount leaves the thicknesses below unchanged, so
        // the column belongs to layer i alone. An interface at 50 m moves by 0.01 m.
        for (std::size_t k = static_cast<std::size_t>(i) + 1; k < copy.topDepth.size(); ++k) copy.topDepth[k] += delta;
        std::vector<double> perturbed;
        if (!SolveLaplacePerturbed(context, copy, geometry, perturbed)) return false;
        store(resistivityColumns + i, perturbed, delta, 1.0);
        return true;
      })) {
    return false;
  }

  if (heightColumns == 1) {
    // Transmitter and receiver rise together.
    LoopGeometry copy = geometry;
    // A height of 30 m moves by 0.006 m, and the floor covers a loop on the ground. The sum of
    // both heights changes by twice the step, but the quotient is taken per metre of common rise.
    const double delta = std::max(1e-4, 2e-4 * std::fabs(geometry.txHeight[0]));
    for (double& h : copy.txHeight) h += delta;
    for (double& h : copy.rxHeight) h += delta;
    std::vector<double> perturbed;
    if (!SolveLaplacePerturbed(context, model, copy, perturbed)) return false;
    store(resistivityColumns + thicknessColumns, perturbed, delta, 1.0);
  }
  return true;
}

}  // namespace inversion

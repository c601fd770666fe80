// The last numerical steps of the post-processing chain: the negated time derivative of a series and
// the window-weighted mean of a series over each gate (the series interpolated in log-log form where it
// keeps its sign, see LogLogDecay; Romberg integration).
#pragma once

#include <vector>

#include "engine/forward/fht/log_log_decay.h"
#include "engine/forward/pass/response_series.h"

namespace inversion {

// One gate: open < close (s), shape 0 square, 1 cosine-tapered, 2 smooth bump (other codes weigh as
// square), and for shape 1 the flat middle part p in [0, 1] as a fraction of the gate width.
struct GateWindow {
  double open = 0.0;
  double close = 0.0;
  int shape = 0;
  double fraction = 0.0;
};

// -dy/dt of the response and of every column of a consistent derivative block (log-log differences
// where the response keeps its sign, see LogLogDecay); drops an inconsistent block.
ResponseSeries DifferentiateResponse(const ResponseSeries& series);

// The window weight W((t - open) / w) at time t, 0 outside the gate. `width` is close - open.
double GateShapeWeight(const GateWindow& window, double width, double t);

// The decay of samples (t_i, y_i) for gate integration. Throws std::invalid_argument, sample by sample,
// for a time that is not positive or not greater than the one before.
LogLogDecay GateDecay(const std::vector<double>& times, const std::vector<double>& values);

// One value per window: (1 / (N w)) * integral of W((t - open) / w) y(t) dt with N the window's
// integral. Throws std::invalid_argument for unusable samples and std::runtime_error when Romberg
// integration does not converge within 20 levels. Advances the gate-integration counter on every call.
std::vector<double> IntegrateGates(const std::vector<double>& times, const std::vector<double>& values,
                                   const std::vector<GateWindow>& windows);

// Gate integration of one decay and of its derivative columns over one set of windows: a column's
// integrand is evaluated at the points (and window weights) already visited in that window, where it
// costs one cubic, since Romberg integration visits the same points in the same order every time.
class GateIntegrator {
 public:
  // Both are read in place and must outlive the integrator.
  GateIntegrator(const LogLogDecay& decay, const std::vector<GateWindow>& windows);
  // One value per window of the decay (column null) or of one of its columns (its curve from
  // decay.Column): the derivative of the decay's gate values along that column. Throws as
  // IntegrateGates; does not advance the counter (IntegrateGates does).
  std::vector<double> Values(const LogLogDecay::Curve* column);

 private:
  struct Sample {
    double weight;
    LogLogDecay::Point point;
  };
  const LogLogDecay& decay_;
  const std::vector<GateWindow>& windows_;
  std::vector<std::vector<Sample>> samples_;  // per window, in the order of evaluation
};

// One column of the integrator's decay; advances the gate-integration counter.
std::vector<double> IntegrateGates(GateIntegrator& gates, const LogLogDecay::Curve& column);

}  // namespace inversion

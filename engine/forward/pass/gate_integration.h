// The last numerical steps of the post-processing chain: the negated time derivative of a series and
// the window-weighted mean of a series over each gate (cubic Hermite interpolation in log time,
// Romberg integration).
#pragma once

#include <vector>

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

// Hermite interpolant of samples (t_i, y_i) in the variable x = ln t.
struct LogTimeInterpolant {
  std::vector<double> x;      // ln t_i, strictly increasing
  std::vector<double> y;      // y_i
  std::vector<double> width;  // x_{i+1} - x_i
  std::vector<double> delta;  // y_{i+1} - y_i
  std::vector<double> slope;  // node slopes dy/dx
};

// -dy/dt of the response and of every column of a consistent derivative block (log-log differences
// where the response keeps its sign, see LogLogDecay); drops an inconsistent block.
ResponseSeries DifferentiateResponse(const ResponseSeries& series);

// The integrand at time t: window weight times the interpolated series, 0 outside the gate and
// outside the samples. `width` is close - open.
double GateWindowWeight(const GateWindow& window, const LogTimeInterpolant& interpolant, double width, double t);

// One value per window: (1 / (N w)) * integral of W((t - open) / w) y(t) dt with N the window's
// integral. Throws std::invalid_argument for unusable samples and std::runtime_error when Romberg
// integration does not converge within 20 levels. Advances the gate-integration counter on every call.
std::vector<double> IntegrateGates(const std::vector<double>& times, const std::vector<double>& values,
                                   const std::vector<GateWindow>& windows);

// Same, for `count` values starting at `values` (one column of a derivative block, read in place).
std::vector<double> IntegrateGates(const std::vector<double>& times, const double* values, size_t count,
                                   const std::vector<GateWindow>& windows);

}  // namespace inversion

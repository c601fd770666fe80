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

// The series a gate integrates: a decay, or one derivative column of it (the column's curve from
// decay->Column), which is then interpolated by the linearisation of the decay's interpolation.
struct LogTimeInterpolant {
  const LogLogDecay* decay = nullptr;
  const LogLogDecay::Curve* column = nullptr;  // null: the decay itself
};

// -dy/dt of the response and of every column of a consistent derivative block (log-log differences
// where the response keeps its sign, see LogLogDecay); drops an inconsistent block.
ResponseSeries DifferentiateResponse(const ResponseSeries& series);

// The integrand at time t: window weight times the interpolated series, 0 outside the gate and
// outside the samples. `width` is close - open.
double GateWindowWeight(const GateWindow& window, const LogTimeInterpolant& interpolant, double width, double t);

// The decay of samples (t_i, y_i) for gate integration. Throws std::invalid_argument, sample by sample,
// for a time that is not positive or not greater than the one before.
LogLogDecay GateDecay(const std::vector<double>& times, const std::vector<double>& values);

// One value per window: (1 / (N w)) * integral of W((t - open) / w) y(t) dt with N the window's
// integral. Throws std::invalid_argument for unusable samples and std::runtime_error when Romberg
// integration does not converge within 20 levels. Advances the gate-integration counter on every call.
std::vector<double> IntegrateGates(const std::vector<double>& times, const std::vector<double>& values,
                                   const std::vector<GateWindow>& windows);

// The same for one derivative column of a decay built by GateDecay: the derivative of the decay's gate
// values along that column. Throws and counts as the other form.
std::vector<double> IntegrateGates(const LogLogDecay& decay, const LogLogDecay::Curve& column,
                                   const std::vector<GateWindow>& windows);

}  // namespace inversion

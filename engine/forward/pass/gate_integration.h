// The last numerical steps of the post-processing chain: the negated time derivative of a series and
// the window-weighted mean over each gate of a series (interpolated in log-log form where that is safe, see
// LogLogDecay) or of a waveform sum of it (WaveformSum), by Romberg integration.
#pragma once

#include <vector>

#include "engine/forward/fht/log_log_decay.h"
#include "engine/forward/pass/response_series.h"
#include "engine/forward/pass/waveform.h"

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

// The decay of samples (t_i, y_i) for gate integration. Throws std::invalid_argument when the counts differ
// and, sample by sample, for a time that is not positive or not greater than the one before.
LogLogDecay GateDecay(const std::vector<double>& times, const std::vector<double>& values);

// One value per window: (1 / (N w)) * integral of W((t - open) / w) y(t) dt with N the window's
// integral. Throws std::invalid_argument for unusable samples and std::runtime_error when Romberg
// integration does not converge within 20 levels. Advances the gate-integration counter on every call.
std::vector<double> IntegrateGates(const std::vector<double>& times, const std::vector<double>& values,
                                   const std::vector<GateWindow>& windows);

// Gate integration of what a dataset's transmitter makes of one decay (a WaveformSum of its interpolated
// values, the decay itself for the identity sum) and of the decay's derivative columns. The response is
// integrated by Romberg integration; a column is the linearisation of that same result: the same sum at the
// same points with the same weights (a linear form in the column's curve, see LogLogDecay::ColumnForm).
class GateIntegrator {
 public:
  // All three are read in place and must outlive the integrator. Without `columns` only Values is offered.
  GateIntegrator(const LogLogDecay& decay, const WaveformSum& sum, const std::vector<GateWindow>& windows,
                 bool columns);
  // One value per window. Throws std::runtime_error when Romberg integration does not converge.
  std::vector<double> Values();
  // One value per window for a column's curve (decay.Column): the derivative of Values along the column.
  // Throws std::logic_error without `columns` or before Values has succeeded.
  std::vector<double> ColumnValues(const LogLogDecay::Curve& column) const;

 private:
  const LogLogDecay& decay_;
  const WaveformSum& sum_;
  const std::vector<GateWindow>& windows_;
  bool columns_;
  LogLogDecay::ColumnForm form_;
  std::vector<size_t> form_starts_;  // per window, into form_.entries; one more at the end
};

// The integrator's response and one of its columns; each call advances the gate-integration counter.
std::vector<double> IntegrateGates(GateIntegrator& gates);
std::vector<double> IntegrateGates(const GateIntegrator& gates, const LogLogDecay::Curve& column);

}  // namespace inversion

// Periodic repetition of the transmitter and convolution with a piecewise-linear waveform, for
// datasets of ResponseType 2. Both apply the same linear operation to the response and to every
// column of a consistent derivative block, so the Jacobian stays the derivative of the data; an
// inconsistent block is dropped.
#pragma once

#include <vector>

#include "engine/forward/fht/log_log_decay.h"
#include "engine/forward/pass/response_series.h"

namespace inversion {

// Cubic Hermite interpolant with three-point node slopes; the end slopes are extrapolated linearly
// from their neighbours when there are three or more nodes. Built once per series and queried often.
class HermiteInterpolant {
 public:
  HermiteInterpolant(const std::vector<double>& x, const std::vector<double>& y);
  // Value at q, or `outside` when q lies outside [x0, x_last] or there are fewer than two nodes.
  double At(double q, double outside) const;

 private:
  const std::vector<double>& x_;
  const std::vector<double>& y_;
  std::vector<double> slope_;
};

// The interpolant of (x, y) at every query; `outside` for queries outside the abscissae.
std::vector<double> InterpolateResponseAt(const std::vector<double>& x, const std::vector<double>& y,
                                          const std::vector<double>& queries, double outside);

// Superposes the series with copies of itself shifted by one, two and three period steps Tp = 0.5 / f
// with alternating signs (interpolated on a log-time axis). Keeps the leading times t with
// t + 3 Tp <= last time; returns the series unchanged when none qualifies or f is not positive.
ResponseSeries ApplyWaveformRepetition(const ResponseSeries& series, double f);

// Change of the waveform's slope at each node (zero slope before the first and after the last node).
std::vector<double> WaveformSegmentSlopes(const std::vector<double>& node_times, const std::vector<double>& amplitudes);

// sum_k slope_change_k * b(t - node_time_k) for every output time, with b interpolated in log-log form
// (LogLogDecay) and 0 outside the sample times; with a column curve, the same sum of that column.
std::vector<double> ResponseAtShiftedTimes(const std::vector<double>& output_times,
                                           const std::vector<double>& node_times,
                                           const std::vector<double>& slope_changes, const LogLogDecay& decay,
                                           const LogLogDecay::Curve* column);

// Replaces times, response and columns by their convolution with the waveform's second derivative at
// the sample times t with t - node_times[0] <= last sample time.
void ConvolveWaveformSegments(const std::vector<double>& node_times, const std::vector<double>& slope_changes,
                              std::vector<double>& times, std::vector<double>& response,
                              std::vector<std::vector<double>>* columns);

// Convolves a step response with the waveform: the result is the time derivative of the response to
// the waveform. Throws std::invalid_argument when node times and amplitudes differ in number.
ResponseSeries ConvolveWaveform(const ResponseSeries& series, const std::vector<double>& node_times,
                                const std::vector<double>& amplitudes);

}  // namespace inversion

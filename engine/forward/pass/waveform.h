// Periodic repetition of the transmitter and convolution with a piecewise-linear waveform, for
// datasets of ResponseType 2. Both resample the response in log-log form (LogLogDecay: exact for power
// laws) and every column of a consistent derivative block by the linearisation of that resampling, so the
// Jacobian stays the derivative of the data; an inconsistent block is dropped.
#pragma once

#include <vector>

#include "engine/forward/fht/log_log_decay.h"
#include "engine/forward/pass/response_series.h"

namespace inversion {

// Superposes the series with copies of itself shifted by one, two and three period steps Tp = 0.5 / f
// with alternating signs (interpolated in log-log form, LogLogDecay; columns by its linearisation). Keeps the leading
// times t with t + 3 Tp <= last time; returns the series unchanged when none qualifies or f is not positive.
ResponseSeries ApplyWaveformRepetition(const ResponseSeries& series, double f);

// Change of the waveform's slope at each node (zero slope before the first and after the last node).
std::vector<double> WaveformSegmentSlopes(const std::vector<double>& node_times, const std::vector<double>& amplitudes);

// The decay at t - node_times[k] for every output time t and node k, output time after output time.
std::vector<LogLogDecay::Point> ShiftedPoints(const LogLogDecay& decay, const std::vector<double>& output_times,
                                              const std::vector<double>& node_times);

// sum_k slope_change_k * b(t - node_time_k) for every output time, from its ShiftedPoints, with b
// interpolated in log-log form (LogLogDecay) and 0 outside the sample times; with a column curve, the same
// sum of that column (one cubic per point).
std::vector<double> ResponseAtShiftedTimes(const std::vector<LogLogDecay::Point>& points,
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

// Periodic repetition of the transmitter and convolution with a piecewise-linear waveform, for datasets of
// ResponseType 2. Both are sums of the step response b at shifted times, and such a sum can change sign where
// b does not: it is evaluated from b (interpolated in log-log form, LogLogDecay) wherever a value is needed
// (every gate integration point, or the series times of a dataset without gates), never resampled and
// interpolated again. Derivative columns go through the linearisation of the same sum at the same points.
#pragma once

#include <vector>

#include "engine/forward/fht/log_log_decay.h"
#include "engine/forward/pass/response_series.h"

namespace inversion {

// What a dataset's transmitter makes of the step response b at time t, for t in [first, last] (0 elsewhere):
//   x(t) = sum_k slope_change_k b_rep(t - node_time_k),
//   b_rep(u) = sum_{j < copies} (-1)^j b(u + j period_step) for u in [first, repeated_last], else 0,
// with b itself 0 outside its sample times. Without a waveform the single node (0, 1), without repetition
// one copy; both absent, x is b over its sample times.
struct WaveformSum {
  std::vector<double> node_times{0.0};
  std::vector<double> slope_changes{1.0};
  int copies = 1;
  double period_step = 0.0;
  double first = 0.0;
  double last = -1.0;
  double repeated_last = -1.0;

  // Calls term(coefficient, query time) for every term of x(t) (none outside [first, last]).
  template <class Term>
  void ForEachTerm(double t, Term&& term) const {
    if (!(t >= first && t <= last)) return;
    for (std::size_t k = 0; k < node_times.size(); ++k) {
      const double c = slope_changes[k];
      const double u = t - node_times[k];
      if (c == 0.0 || !(u >= first && u <= repeated_last)) continue;
      term(c, u);
      for (int j = 1; j < copies; ++j) term(j % 2 == 0 ? c : -c, u + j * period_step);
    }
  }
};

// The sum over sample times `times` (increasing): the repetition with period step Tp = 0.5 / f when f > 0
// (copies up to three steps back, keeping the leading times t with t + 3 Tp <= last time; none when no time
// qualifies), and the convolution with the waveform when it has nodes (keeping the leading times t with
// t - node_times[0] within the repeated range). Throws std::invalid_argument when node times and amplitudes
// differ in number.
WaveformSum MakeWaveformSum(const std::vector<double>& times, double f, const std::vector<double>& node_times,
                            const std::vector<double>& amplitudes);

// The series times inside the sum's range, with the response and every column of a consistent derivative
// block evaluated there (an inconsistent block is dropped).
ResponseSeries EvaluateWaveformSum(const ResponseSeries& series, const WaveformSum& sum);

// The repetition alone: f as for MakeWaveformSum; the series comes back unchanged when no time qualifies or f
// is not positive.
ResponseSeries ApplyWaveformRepetition(const ResponseSeries& series, double f);

// Change of the waveform's slope at each node (zero slope before the first and after the last node).
std::vector<double> WaveformSegmentSlopes(const std::vector<double>& node_times, const std::vector<double>& amplitudes);

// The convolution alone: the time derivative of the response to the waveform. Throws as MakeWaveformSum.
ResponseSeries ConvolveWaveform(const ResponseSeries& series, const std::vector<double>& node_times,
                                const std::vector<double>& amplitudes);

}  // namespace inversion

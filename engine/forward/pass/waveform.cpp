/*
 * Turns a sampled step response into the response to a repeating or piecewise-linear transmitter
 * waveform. MakeWaveformSum reduces both effects to shifts, coefficients and a range of usable
 * times; EvaluateWaveformSum then interpolates the response at the shifted times and applies the
 * same terms to the derivative columns. ApplyWaveformRepetition and ConvolveWaveform each build a
 * sum with one of the two effects and pass it on for evaluation.
 */
#include "engine/forward/pass/waveform.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace inversion {

std::vector<double> WaveformSegmentSlopes(const std::vector<double>& tau, const std::vector<double>& amp) {
  const size_t k = tau.size();
  std::vector<double> changes(k, 0.0);
  if (k < 2) return changes;
  std::vector<double> p(k - 1, 0.0);
  for (size_t i = 0; i + 1 < k; ++i) {
    const double dt = tau[i + 1] - tau[i];
    // Two nodes at one time get slope 0, which avoids a division by zero.
    p[i] = dt == 0.0 ? 0.0 : (amp[i + 1] - amp[i]) / dt;
  }
  // With times 0, 2, 3 and amplitudes 0, 1, 1 the slopes are 0.5 and 0, so the changes are 0.5,
  // -0.5 and 0.
  changes[0] = p[0];
  for (size_t i = 1; i + 1 < k; ++i) changes[i] = p[i] - p[i - 1];
  changes[k - 1] = -p[k - 2];
  return changes;
}

WaveformSum MakeWaveformSum(const std::vector<double>& times, double f, const std::vector<double>& tau,
                            const std::vector<double>& amplitudes) {
  if (amplitudes.size() != tau.size()) {
    throw std::invalid_argument("Waveform has " + std::to_string(tau.size()) + " node times but " +
                                std::to_string(amplitudes.size()) + " amplitudes.");
  }
  WaveformSum sum;
  if (times.empty()) return sum;
  sum.first = times.front();
  sum.last = sum.repeated_last = times.back();
  const double tp = f > 0.0 ? 0.5 / f : 0.0;
  if (std::isfinite(tp) && tp > 0.0) {
    // The scan stops at the first time that fails, so it relies on increasing times. With f = 250
    // the step is 0.002, and samples ending at 0.01 keep times up to 0.004.
    size_t m = 0;
    while (m < times.size() && times[m] + 3.0 * tp <= times.back()) ++m;
    if (m > 0) {
      sum.copies = 4;
      sum.period_step = tp;
      sum.last = sum.repeated_last = times[m - 1];
    }
  }
  if (!tau.empty()) {
    sum.node_times = tau;
    sum.slope_changes = WaveformSegmentSlopes(tau, amplitudes);
    // The leading times whose shift to the first node stays within the repeated range.
    size_t kept = 0;
    // A negative first node time moves the query later than t: with tau[0] = -0.35 and a last
    // sample at 1.0, only times up to 0.65 stay.
    while (kept < times.size() && times[kept] <= sum.repeated_last && times[kept] - tau[0] <= sum.repeated_last) {
      ++kept;
    }
    // When nothing is kept, first = 0 and last = -1 form a range that no time satisfies.
    sum.last = kept > 0 ? times[kept - 1] : -1.0;
    if (kept == 0) sum.first = 0.0;
  }
  return sum;
}

ResponseSeries EvaluateWaveformSum(const ResponseSeries& s, const WaveformSum& sum) {
  std::vector<double> response = s.response;
  response.resize(s.times.size(), 0.0);
  const LogLogDecay decay(s.times, response);
  ResponseSeries out;
  // The terms of every kept time, shared by the response and the columns.
  struct Term {
    double coefficient;
    LogLogDecay::Point point;
  };
  std::vector<Term> terms;
  // Terms of output time j occupy starts[j] up to starts[j + 1]; the entry pushed after the loop
  // closes the last range.
  std::vector<size_t> starts;
  for (double t : s.times) {
    if (!(t >= sum.first && t <= sum.last)) continue;
    out.times.push_back(t);
    starts.push_back(terms.size());
    double value = 0.0;
    sum.ForEachTerm(t, [&](double c, double q) {
      terms.push_back({c, decay.PointAt(q)});
      value += c * terms.back().point.value;
    });
    out.response.push_back(value);
  }
  starts.push_back(terms.size());
  const size_t m = out.times.size();
  out.sampleCount = static_cast<int>(m);
  std::vector<std::vector<double>> columns;
  if (HasConsistentDerivatives(s)) {
    const int count = SeriesColumnCount(s);
    columns.reserve(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) {
      // The columns reuse the points located for the response, so each point is looked up once per
      // term, not once per column.
      const LogLogDecay::Curve curve = decay.Column(DerivativeColumn(s, c, s.times.size()));
      std::vector<double> values(m, 0.0);
      for (size_t j = 0; j < m; ++j) {
        for (size_t k = starts[j]; k < starts[j + 1]; ++k) {
          values[j] += terms[k].coefficient * decay.ColumnAtPoint(curve, terms[k].point);
        }
      }
      columns.push_back(std::move(values));
    }
  }
  StoreTransformedColumns(s, columns, m, out);
  return out;
}

ResponseSeries ApplyWaveformRepetition(const ResponseSeries& s, double f) {
  if (s.sampleCount <= 0 || s.times.empty() || s.response.empty() || !(f > 0.0)) return s;
  const WaveformSum sum = MakeWaveformSum(s.times, f, {}, {});
  // copies stays 1 when no time has three further steps of samples after it.
  return sum.copies == 1 ? s : EvaluateWaveformSum(s, sum);
}

ResponseSeries ConvolveWaveform(const ResponseSeries& s, const std::vector<double>& tau,
                                const std::vector<double>& amplitudes) {
  if (tau.empty() || s.sampleCount == 0) return s;
  return EvaluateWaveformSum(s, MakeWaveformSum(s.times, 0.0, tau, amplitudes));
}

}  // namespace inversion

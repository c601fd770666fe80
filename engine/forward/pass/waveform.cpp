#include "engine/forward/pass/waveform.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace inversion {

namespace {

// r_j - R1_j + R2_j - R3_j over the first m times, with R_k = at(k - 1, j), the value at t_j + k Tp.
template <class At>
std::vector<double> RepeatValues(const std::vector<double>& values, size_t m, At at) {
  std::vector<double> out(m);
  for (size_t j = 0; j < m; ++j) out[j] = values[j] - at(0, j) + at(1, j) - at(2, j);
  return out;
}

}  // namespace

ResponseSeries ApplyWaveformRepetition(const ResponseSeries& s, double f) {
  if (s.sampleCount <= 0 || s.times.empty() || s.response.empty() || !(f > 0.0)) return s;
  const double tp = 0.5 / f;
  if (!std::isfinite(tp) || !(tp > 0.0)) return s;
  const double t_last = s.times.back();
  size_t m = 0;
  while (m < s.times.size() && s.times[m] + 3.0 * tp <= t_last) ++m;
  if (m == 0) return s;
  // The interpolation needs one value per time; a response shorter than the times is padded with zeros.
  std::vector<double> response = s.response;
  response.resize(s.times.size(), 0.0);
  const LogLogDecay decay(s.times, response);

  // The decay at t_j + k Tp, k = 1, 2, 3, shared by the response and the columns.
  std::vector<LogLogDecay::Point> points;
  points.reserve(3 * m);
  for (size_t j = 0; j < m; ++j) {
    for (double k : {1.0, 2.0, 3.0}) points.push_back(decay.PointAt(s.times[j] + k * tp));
  }
  ResponseSeries out;
  out.response = RepeatValues(response, m, [&](size_t k, size_t j) { return points[3 * j + k].value; });
  out.times.assign(s.times.begin(), s.times.begin() + static_cast<std::ptrdiff_t>(m));
  out.sampleCount = static_cast<int>(m);
  std::vector<std::vector<double>> columns;
  if (HasConsistentDerivatives(s)) {
    const int count = SeriesColumnCount(s);
    columns.reserve(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) {
      const std::vector<double> column = DerivativeColumn(s, c, s.times.size());
      const LogLogDecay::Curve curve = decay.Column(column);
      columns.push_back(
          RepeatValues(column, m, [&](size_t k, size_t j) { return decay.ColumnAtPoint(curve, points[3 * j + k]); }));
    }
  }
  StoreTransformedColumns(s, columns, m, out);
  return out;
}

std::vector<double> WaveformSegmentSlopes(const std::vector<double>& tau, const std::vector<double>& amp) {
  const size_t k = tau.size();
  std::vector<double> changes(k, 0.0);
  if (k < 2) return changes;
  std::vector<double> p(k - 1, 0.0);
  for (size_t i = 0; i + 1 < k; ++i) {
    const double dt = tau[i + 1] - tau[i];
    p[i] = dt == 0.0 ? 0.0 : (amp[i + 1] - amp[i]) / dt;
  }
  changes[0] = p[0];
  for (size_t i = 1; i + 1 < k; ++i) changes[i] = p[i] - p[i - 1];
  changes[k - 1] = -p[k - 2];
  return changes;
}

std::vector<LogLogDecay::Point> ShiftedPoints(const LogLogDecay& decay, const std::vector<double>& output_times,
                                              const std::vector<double>& tau) {
  std::vector<LogLogDecay::Point> points;
  points.reserve(output_times.size() * tau.size());
  for (double t : output_times) {
    for (double node : tau) points.push_back(decay.PointAt(t - node));
  }
  return points;
}

std::vector<double> ResponseAtShiftedTimes(const std::vector<LogLogDecay::Point>& points,
                                           const std::vector<double>& slope_changes, const LogLogDecay& decay,
                                           const LogLogDecay::Curve* column) {
  const size_t nodes = slope_changes.size();
  std::vector<double> out(nodes == 0 ? 0 : points.size() / nodes, 0.0);
  for (size_t j = 0; j < out.size(); ++j) {
    double sum = 0.0;
    for (size_t k = 0; k < nodes; ++k) {
      const LogLogDecay::Point& p = points[j * nodes + k];
      sum += slope_changes[k] * (column != nullptr ? decay.ColumnAtPoint(*column, p) : p.value);
    }
    out[j] = sum;
  }
  return out;
}

void ConvolveWaveformSegments(const std::vector<double>& tau, const std::vector<double>& slope_changes,
                              std::vector<double>& times, std::vector<double>& response,
                              std::vector<std::vector<double>>* columns) {
  if (tau.empty()) return;
  auto clear_all = [&] {
    times.clear();
    response.clear();
    if (columns != nullptr) {
      for (auto& c : *columns) c.clear();
    }
  };
  if (times.empty()) {
    clear_all();
    return;
  }
  const std::vector<double> sample_times = times;
  const double last = sample_times.back();
  std::vector<double> output_times;
  output_times.reserve(sample_times.size());
  for (double t : sample_times) {
    if (t - tau[0] <= last) output_times.push_back(t);
  }
  if (output_times.empty()) {
    clear_all();
    return;
  }
  std::vector<double> values = response;
  values.resize(sample_times.size(), 0.0);
  const LogLogDecay decay(sample_times, values);
  const std::vector<LogLogDecay::Point> points = ShiftedPoints(decay, output_times, tau);
  response = ResponseAtShiftedTimes(points, slope_changes, decay, nullptr);
  if (columns != nullptr) {
    for (auto& c : *columns) {
      const LogLogDecay::Curve curve = decay.Column(c);
      c = ResponseAtShiftedTimes(points, slope_changes, decay, &curve);
    }
  }
  times = std::move(output_times);
}

ResponseSeries ConvolveWaveform(const ResponseSeries& s, const std::vector<double>& tau,
                                const std::vector<double>& amplitudes) {
  if (tau.empty() || s.sampleCount == 0) return s;
  if (amplitudes.size() != tau.size()) {
    throw std::invalid_argument("Waveform has " + std::to_string(tau.size()) + " node times but " +
                                std::to_string(amplitudes.size()) + " amplitudes.");
  }
  ResponseSeries out = s;
  const bool consistent = HasConsistentDerivatives(s);
  std::vector<std::vector<double>> columns;
  if (consistent) {
    const int count = SeriesColumnCount(s);
    for (int c = 0; c < count; ++c) columns.push_back(DerivativeColumn(s, c, static_cast<size_t>(s.sampleCount)));
  }
  const std::vector<double> changes = WaveformSegmentSlopes(tau, amplitudes);
  ConvolveWaveformSegments(tau, changes, out.times, out.response, consistent ? &columns : nullptr);
  out.sampleCount = static_cast<int>(out.times.size());
  StoreTransformedColumns(s, consistent ? columns : std::vector<std::vector<double>>{}, out.times.size(), out);
  return out;
}

}  // namespace inversion

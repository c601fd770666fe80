#include "engine/forward/pass/waveform.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace inversion {

HermiteInterpolant::HermiteInterpolant(const std::vector<double>& x, const std::vector<double>& y) : x_(x), y_(y) {
  const size_t n = x.size();
  if (n < 2) return;
  slope_.assign(n, 0.0);
  for (size_t i = 1; i + 1 < n; ++i) slope_[i] = (y[i + 1] - y[i - 1]) / (x[i + 1] - x[i - 1]);
  const double h0 = x[1] - x[0];
  const double hl = x[n - 1] - x[n - 2];
  slope_[0] = h0 == 0.0 ? 0.0 : (y[1] - y[0]) / h0;
  slope_[n - 1] = hl == 0.0 ? 0.0 : (y[n - 1] - y[n - 2]) / hl;
  if (n >= 3) {
    slope_[0] = 2.0 * slope_[0] - slope_[1];
    slope_[n - 1] = 2.0 * slope_[n - 1] - slope_[n - 2];
  }
}

double HermiteInterpolant::At(double q, double outside) const {
  const size_t n = x_.size();
  if (n < 2 || q < x_[0] || q > x_[n - 1] || std::isnan(q)) return outside;
  size_t i = 0;
  if (n > 2) {
    size_t lo = 0;
    size_t hi = n - 1;
    while (hi - lo >= 2) {
      const size_t mid = (lo + hi) / 2;
      if (q >= x_[mid]) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    i = lo;
  }
  const double h = x_[i + 1] - x_[i];
  if (h == 0.0) return y_[i];
  const double u = q - x_[i];
  const double delta = y_[i + 1] - y_[i];
  const double c2 = (3.0 * delta - (2.0 * slope_[i] + slope_[i + 1]) * h) / (h * h);
  const double c3 = ((slope_[i] + slope_[i + 1]) * h - 2.0 * delta) / (h * h * h);
  return y_[i] + slope_[i] * u + c2 * u * u + c3 * u * u * u;
}

std::vector<double> InterpolateResponseAt(const std::vector<double>& x, const std::vector<double>& y,
                                          const std::vector<double>& queries, double outside) {
  std::vector<double> out(queries.size(), outside);
  if (x.size() < 2) return out;
  const HermiteInterpolant interpolant(x, y);
  for (size_t k = 0; k < queries.size(); ++k) out[k] = interpolant.At(queries[k], outside);
  return out;
}

namespace {

// r_j - R1_j + R2_j - R3_j over the first m times, with R_k the values at t_j + k Tp on log time.
std::vector<double> RepeatValues(const std::vector<double>& log_times, const std::vector<double>& times,
                                 const std::vector<double>& values, size_t m, double tp) {
  const HermiteInterpolant interpolant(log_times, values);
  std::vector<double> out(m);
  for (size_t j = 0; j < m; ++j) {
    const double r1 = interpolant.At(std::log(times[j] + tp), 0.0);
    const double r2 = interpolant.At(std::log(times[j] + 2.0 * tp), 0.0);
    const double r3 = interpolant.At(std::log(times[j] + 3.0 * tp), 0.0);
    out[j] = values[j] - r1 + r2 - r3;
  }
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
  // Hermite slopes need one value per abscissa; a response shorter than the times is padded with zeros.
  std::vector<double> log_times(s.times.size());
  for (size_t i = 0; i < s.times.size(); ++i) log_times[i] = std::log(s.times[i]);
  std::vector<double> response = s.response;
  response.resize(s.times.size(), 0.0);

  ResponseSeries out;
  out.response = RepeatValues(log_times, s.times, response, m, tp);
  out.times.assign(s.times.begin(), s.times.begin() + static_cast<std::ptrdiff_t>(m));
  out.sampleCount = static_cast<int>(m);
  std::vector<std::vector<double>> columns;
  if (HasConsistentDerivatives(s)) {
    const int count = SeriesColumnCount(s);
    columns.reserve(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) {
      columns.push_back(RepeatValues(log_times, s.times, DerivativeColumn(s, c, s.times.size()), m, tp));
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

std::vector<double> ResponseAtShiftedTimes(const std::vector<double>& output_times, const std::vector<double>& tau,
                                           const std::vector<double>& slope_changes, const LogLogDecay& decay,
                                           const LogLogDecay::Curve* column) {
  std::vector<double> out(output_times.size(), 0.0);
  for (size_t j = 0; j < output_times.size(); ++j) {
    double sum = 0.0;
    for (size_t k = 0; k < tau.size(); ++k) {
      const double q = output_times[j] - tau[k];
      sum += slope_changes[k] * (column != nullptr ? decay.ColumnAt(*column, q, 0.0) : decay.At(q, 0.0));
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
  response = ResponseAtShiftedTimes(output_times, tau, slope_changes, decay, nullptr);
  if (columns != nullptr) {
    for (auto& c : *columns) {
      const LogLogDecay::Curve curve = decay.Column(c);
      c = ResponseAtShiftedTimes(output_times, tau, slope_changes, decay, &curve);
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

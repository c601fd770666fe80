/*
 * Averages a sampled decay over gate windows, weighting by gate shape and interpolating between
 * samples through LogLogDecay. GateIntegrator::Values runs Romberg on each window over the
 * waveform's terms and, with columns on, keeps the visited points and their weights as a linear
 * form per gate. ColumnValues applies that form to a derivative curve without integrating again,
 * so Values must have run first on the same integrator. DifferentiateResponse stands apart: it
 * takes the time derivative of a series and its derivative columns.
 */
#include "engine/forward/pass/gate_integration.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "engine/forward/fht/log_log_decay.h"
#include "engine/forward/pass/forward_counters.h"

namespace inversion {

namespace {

// Value at h = 0 of the polynomial through (h[i], v[i]), Neville's scheme.
double ExtrapolateToZero(const double* h, const double* v, int n) {
  // Room for five points, so n must not exceed 5, and the h must differ. After pass m, p[i] is the
  // value from points i to i + m. For h {1, 4} and v {2, 5}: (-4*2 + 1*5) / (1 - 4) = 1, the
  // intercept of v = 1 + h.
  double p[5];
  std::copy(v, v + n, p);
  for (int m = 1; m < n; ++m) {
    for (int i = 0; i + m < n; ++i) p[i] = (-h[i + m] * p[i] + h[i] * p[i + 1]) / (h[i] - h[i + m]);
  }
  return p[0];
}

// The last level brings the total to 2^19 + 1 = 524289 evaluations per window before Romberg gives
// up.
constexpr int kMaxLevels = 20;
constexpr double kRelativeTolerance = 1e-6;
// Error floor relative to the integral of |F|: a gate whose integrand cancels (a Jacobian column that
// changes sign) converges once its error is negligible against the integrand's own size.
constexpr double kAbsoluteFloor = 1e-9;

struct RombergResult {
  double value;
  int level;  // index of the newest trapezoid level used
};

// Romberg integration of the gate integrand over [a, b]. The integrand is called at a, b and then at the new
// points of each level in order (PointWeight relies on that order).
template <typename F>
RombergResult Romberg(F&& f, double a, double b) {
  const double w = b - a;
  double trapezoid[kMaxLevels];
  double abs_trapezoid[kMaxLevels];
  double step[kMaxLevels];
  const double fa = f(a);
  const double fb = f(b);
  trapezoid[0] = 0.5 * w * (fa + fb);
  abs_trapezoid[0] = 0.5 * w * (std::fabs(fa) + std::fabs(fb));
  // The trapezoid error runs in even powers of the spacing, so extrapolation is over the squared
  // spacing, which drops to a quarter per level. Its unit cancels, so it can start at 1.
  step[0] = 1.0;
  long points = 1;
  for (int j = 1; j < kMaxLevels; ++j) {
    const double spacing = w / static_cast<double>(points);
    // New points are the midpoints of the previous level's intervals. On [0, 8] they are 4, then 2
    // and 6, then 1, 3, 5 and 7.
    double t = a + 0.5 * spacing;
    double sum = 0.0;
    double abs_sum = 0.0;
    for (long k = 0; k < points; ++k) {
      const double v = f(t);
      sum += v;
      abs_sum += std::fabs(v);
      t += spacing;
    }
    // Half the previous estimate plus the new points' share gives the finer trapezoid sum, so no
    // point is evaluated twice.
    trapezoid[j] = 0.5 * (trapezoid[j - 1] + w * sum / static_cast<double>(points));
    abs_trapezoid[j] = 0.5 * (abs_trapezoid[j - 1] + w * abs_sum / static_cast<double>(points));
    step[j] = step[j - 1] / 4.0;
    points *= 2;
    // Five estimates first exist at level 4, after 17 evaluations.
    if (j >= 4) {
      // Newest level first.
      double h[5];
      double v[5];
      for (int k = 0; k < 5; ++k) {
        h[k] = step[j - k];
        v[k] = trapezoid[j - k];
      }
      const double s5 = ExtrapolateToZero(h, v, 5);
      const double s4 = ExtrapolateToZero(h, v, 4);
      // The gap between the five-level and four-level extrapolations, both including the newest
      // level, serves as the error estimate.
      const double error = s5 - s4;
      const double tolerance =
          std::max(kRelativeTolerance * std::fabs(s5), kAbsoluteFloor * std::fabs(abs_trapezoid[j]));
      // A NaN or infinite integrand value never passes here and ends in the exception below.
      if (std::isfinite(s5) && std::isfinite(error) && std::fabs(error) <= tolerance) return {s5, j};
    }
  }
  throw std::runtime_error("Romberg integration failed to converge.");
}

// The weight of the integrand's value at the p-th point Romberg visited (in its order) in its result at
// `level`: the extrapolation's coefficients of the last five trapezoid levels (the same for every level, the
// steps being a geometric series) times the point's trapezoid weight in each of them.
double PointWeight(size_t p, int level, double width) {
  static const std::array<double, 5> coefficients = [] {
    std::array<double, 5> c{};
    double h[5];
    for (int k = 0; k < 5; ++k) h[k] = std::pow(4.0, k);  // newest level first, as Romberg
    for (int k = 0; k < 5; ++k) {
      double unit[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
      // The extrapolation is linear in v, so feeding it a unit vector returns the coefficient of
      // that level.
      unit[k] = 1.0;
      c[k] = ExtrapolateToZero(h, unit, 5);
    }
    return c;
  }();
  const bool end = p < 2;
  // Level at which the point first appeared: p = 2 gives 1, p = 3 and 4 give 2, p = 5 to 8 give 3.
  // Earlier levels do not contain it and must not add weight.
  const int introduced = end ? 0 : static_cast<int>(std::bit_width(p - 1));
  double weight = 0.0;
  for (int l = std::max(introduced, level - 4); l <= level; ++l) {
    // width / 2^l is the point spacing of level l, and the two end points count half in a
    // trapezoid sum.
    weight += coefficients[static_cast<size_t>(level - l)] * std::ldexp(width, -l) * (end ? 0.5 : 1.0);
  }
  return weight;
}

void RequireOneValuePerTime(const std::vector<double>& times, const std::vector<double>& values) {
  if (times.size() != values.size()) {
    throw std::invalid_argument("Sample time/value size mismatch for gate integration.");
  }
}

double Normaliser(const GateWindow& window) {
  if (window.shape == 2) return 0.4854226372;
  // Mean weight of shape 1 over the window: a flat part of length fraction plus two cosine flanks
  // averaging one half. A fraction of 0.6 gives 0.6 + 0.4 / 2 = 0.8.
  if (window.shape == 1) return 0.5 + 0.5 * std::min(std::max(window.fraction, 0.0), 1.0);
  return 1.0;
}

}  // namespace

ResponseSeries DifferentiateResponse(const ResponseSeries& s) {
  // Fewer than two samples have no slope, so such a series comes back undifferentiated.
  if (s.sampleCount < 1 || s.times.size() < 2 || s.response.size() < 2) return s;
  const size_t m = s.times.size();
  ResponseSeries out = s;
  std::vector<std::vector<double>> columns;
  if (HasConsistentDerivatives(s)) {
    const int count = SeriesColumnCount(s);
    for (int c = 0; c < count; ++c) columns.push_back(DerivativeColumn(s, c, m));
  }
  // Response and columns go through the same call, so both are differentiated on the same grid;
  // without consistent derivatives the column list is empty.
  DifferentiateOverTimeGrid(s.times, out.response, &columns);
  StoreTransformedColumns(s, columns, m, out);
  return out;
}

double GateShapeWeight(const GateWindow& window, double width, double t) {
  // Times at or below 0 get no weight even inside the window, because the decay is interpolated in
  // log time.
  if (t < window.open || t > window.close || t <= 0.0) return 0.0;
  const double s = (t - window.open) / width;
  if (window.shape == 2) {
    if (s <= 0.0 || s >= 1.0) return 0.0;
    const double q = s * (1.0 - s);
    if (q <= 0.0) return 0.0;
    // At mid-window q = 0.25 and a is 0, so the weight peaks at 1. Towards the edges q goes to 0
    // and a falls without limit, hence the floor of -300 below.
    const double a = -0.519860385419958 / q + 2.079441541679832;
    return a > 300.0 ? 1.9424263952412558e+130 : std::exp(std::max(a, -300.0));
  }
  if (window.shape == 1) {
    if (s <= 0.0 || s >= 1.0) return 0.0;
    const double f = window.fraction > 1.0 ? 0.5 : 0.5 * std::max(window.fraction, 0.0);
    // Length of each flank. For fraction 0.6, f = 0.3 and a = 0.2, so s = 0.1 weighs 0.5 and 0.2
    // to 0.8 weigh 1. With a = 0 neither branch below can be reached, so nothing divides by zero.
    const double a = 0.5 - f;
    if (s < a) return 0.5 + 0.5 * std::cos(std::numbers::pi * (a - s) / a);
    if (s > 0.5 + f) return 0.5 + 0.5 * std::cos(std::numbers::pi * (s - 0.5 - f) / a);
  }
  return 1.0;
}

LogLogDecay GateDecay(const std::vector<double>& times, const std::vector<double>& values) {
  RequireOneValuePerTime(times, values);
  for (size_t i = 0; i < times.size(); ++i) {
    // Written as a negation so that NaN is rejected too.
    if (!(times[i] > 0.0)) throw std::invalid_argument("Sample times must be positive for logarithmic interpolation.");
    // Compares logarithms, since two different times can round to the same logarithm and leave a
    // zero-width interval.
    if (i > 0 && !(std::log(times[i]) > std::log(times[i - 1]))) {
      throw std::invalid_argument("Sample times must be strictly increasing.");
    }
  }
  return LogLogDecay(times, values);
}

GateIntegrator::GateIntegrator(const LogLogDecay& decay, const WaveformSum& sum, const std::vector<GateWindow>& windows,
                               bool columns)
    : decay_(decay), sum_(sum), windows_(windows), columns_(columns) {}

std::vector<double> GateIntegrator::Values() {
  form_.entries.clear();
  // Slice g of the form runs from form_starts_[g] to form_starts_[g + 1], so every window must
  // push exactly one more entry.
  form_starts_.assign(1, 0);
  std::vector<double> out(windows_.size(), 0.0);
  LogLogDecay::ColumnFormBuilder builder(decay_);
  struct Term {
    double coefficient;
    LogLogDecay::Point point;
  };
  // With columns, the terms of every point visited in a window (from starts[p]) and its window weight.
  std::vector<Term> terms;
  std::vector<size_t> starts;
  std::vector<double> window_weights;
  for (size_t g = 0; g < windows_.size(); ++g) {
    const GateWindow& window = windows_[g];
    const double w = window.close - window.open;
    if (!(w > 0.0)) {
      // A window without positive width keeps the value 0 and gets an empty slice, so later
      // windows stay aligned.
      form_starts_.push_back(form_.entries.size());
      continue;
    }
    terms.clear();
    starts.clear();
    window_weights.clear();
    auto integrand = [&](double t) {
      const double weight = GateShapeWeight(window, w, t);
      double v = 0.0;
      if (columns_) {
        // Recorded even when the weight is 0, because PointWeight identifies a point by its place
        // in Romberg's visiting order.
        starts.push_back(terms.size());
        window_weights.push_back(weight);
        if (weight == 0.0) return 0.0;
        sum_.ForEachTerm(t, [&](double c, double q) {
          terms.push_back({c, decay_.PointAt(q)});
          v += c * terms.back().point.value;
        });
      } else {
        if (weight == 0.0) return 0.0;
        sum_.ForEachTerm(t, [&](double c, double q) { v += c * decay_.PointAt(q).value; });
      }
      return v == 0.0 ? 0.0 : weight * v;
    };
    const RombergResult r = Romberg(integrand, window.open, window.close);
    const double scale = 1.0 / (Normaliser(window) * w);
    out[g] = r.value * scale;
    if (columns_) {
      // A closing entry, so that starts[p + 1] exists for the last point too.
      starts.push_back(terms.size());
      for (size_t p = 0; p < window_weights.size(); ++p) {
        if (window_weights[p] == 0.0) continue;
        // Quadrature weight times gate weight times normalisation: summed over the points with the
        // response's own values, this gives out[g] again up to rounding.
        const double weight = PointWeight(p, r.level, w) * window_weights[p] * scale;
        for (size_t k = starts[p]; k < starts[p + 1]; ++k)
          builder.AddPoint(terms[k].point, weight * terms[k].coefficient);
      }
      // Must precede the push below, which records where this window's entries end.
      builder.Close(form_);
    }
    form_starts_.push_back(form_.entries.size());
  }
  return out;
}

std::vector<double> GateIntegrator::ColumnValues(const LogLogDecay::Curve& column) const {
  // Without a completed Values call there are no slices to apply. Columns are evaluated at the
  // points and level that the response needed, with no convergence test of their own.
  if (!columns_ || form_starts_.size() != windows_.size() + 1) {
    throw std::logic_error("The gate values of a column need the response integrated first.");
  }
  std::vector<double> out(windows_.size(), 0.0);
  const LogLogDecay::ColumnForm::Entry* entries = form_.entries.data();
  for (size_t g = 0; g < windows_.size(); ++g) {
    out[g] = decay_.ColumnFormValue(column, entries + form_starts_[g], entries + form_starts_[g + 1]);
  }
  return out;
}

std::vector<double> IntegrateGates(const std::vector<double>& times, const std::vector<double>& values,
                                   const std::vector<GateWindow>& windows) {
  // Counted before the checks, so a call that throws or has no windows counts as well.
  GlobalForwardCounters().gate_integrations.fetch_add(1, std::memory_order_relaxed);
  RequireOneValuePerTime(times, values);
  if (windows.empty()) return {};
  if (times.empty()) throw std::invalid_argument("No samples provided for gate integration.");
  const LogLogDecay decay = GateDecay(times, values);
  // No repetition and no waveform nodes, so each gate averages the plain decay.
  const WaveformSum identity = MakeWaveformSum(times, 0.0, {}, {});
  GateIntegrator gates(decay, identity, windows, false);
  return gates.Values();
}

std::vector<double> IntegrateGates(GateIntegrator& gates) {
  GlobalForwardCounters().gate_integrations.fetch_add(1, std::memory_order_relaxed);
  return gates.Values();
}

std::vector<double> IntegrateGates(const GateIntegrator& gates, const LogLogDecay::Curve& column) {
  GlobalForwardCounters().gate_integrations.fetch_add(1, std::memory_order_relaxed);
  return gates.ColumnValues(column);
}

}  // namespace inversion

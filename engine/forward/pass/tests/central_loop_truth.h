// Independent truth for central-loop gates: the closed-form fields at the centre of a circular loop on a uniform
// half-space after a step turn-off, Gauss-Legendre quadrature, the impulse responses of first-order low-pass
// filters in series, the gate windows and the gate means of a piecewise-linear waveform's response.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/input/dataset_record.h"

namespace inversion::testing {

// Bz per unit moment at the centre of a loop of radius a on a half-space of conductivity sigma after a step
// turn-off of the current (Ward and Hohmann); it starts at the primary field and decays to 0. With
// x = theta a, theta = sqrt(mu0 sigma / (4 t)), Bz = mu0 I / (2 a) h(x) with
//   h(x) = 3 / (sqrt(pi) x) exp(-x^2) + (1 - 3 / (2 x^2)) erf(x).
// Late (small x) the terms cancel down to h ~ 8 x^3 / (15 sqrt(pi)); there h is summed from its series
//   h(x) = 8 / sqrt(pi) sum_{m >= 1} (-1)^(m+1) m x^(2m+1) / (m! (2m+1) (2m+3)),
// which keeps full precision.
inline double CentralLoopStepOffField(double sigma, double a, double t) {
  const double mu0 = 4e-7 * std::numbers::pi;
  const double ta = std::sqrt(mu0 * sigma / (4.0 * t)) * a;
  double h = 0.0;
  if (ta < 0.5) {
    double power = ta;
    for (int m = 1; m < 20; ++m) {
      power *= ta * ta / (m > 1 ? -(m - 1.0) : 1.0);  // now (-1)^(m+1) x^(2m+1) / (m-1)!, i.e. m/m! x^(2m+1)
      h += power / ((2.0 * m + 1.0) * (2.0 * m + 3.0));
    }
    h *= 8.0 / std::sqrt(std::numbers::pi);
  } else {
    h = 3.0 / (std::sqrt(std::numbers::pi) * ta) * std::exp(-ta * ta) + (1.0 - 1.5 / (ta * ta)) * std::erf(ta);
  }
  return mu0 / (2.0 * a) * h / (std::numbers::pi * a * a);
}

// -dBz/dt per unit moment at the centre of a loop of radius a on a half-space of conductivity sigma after
// a step turn-off (Ward and Hohmann).
inline double CentralLoopHalfSpaceDbdt(double sigma, double a, double t) {
  const double mu0 = 4e-7 * std::numbers::pi;
  const double theta = std::sqrt(mu0 * sigma / (4.0 * t));
  const double ta = theta * a;
  const double bracket =
      3.0 * std::erf(ta) - 2.0 / std::sqrt(std::numbers::pi) * ta * (3.0 + 2.0 * ta * ta) * std::exp(-ta * ta);
  return bracket / (sigma * a * a * a) / (std::numbers::pi * a * a);
}

// The change of a piecewise-linear waveform's slope at each node (zero slope before the first and after the last
// node): the response to the waveform is sum_k change_k b(t - tau_k) for a step response b.
inline std::vector<double> SlopeChanges(const std::vector<double>& tau, const std::vector<double>& amp) {
  std::vector<double> change(tau.size(), 0.0);
  for (size_t k = 0; k + 1 < tau.size(); ++k) {
    const double slope = (amp[k + 1] - amp[k]) / (tau[k + 1] - tau[k]);
    change[k] += slope;
    change[k + 1] -= slope;
  }
  return change;
}

// Nodes and weights of the n-point Gauss-Legendre rule on [-1, 1] (Newton's method on P_n).
struct Rule {
  std::vector<double> x, w;
};
inline Rule GaussLegendre(int n) {
  Rule r{std::vector<double>(n), std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    double x = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5));
    double dp = 0.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = x;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (x * p1 - p0) / (x * x - 1.0);
      const double dx = p1 / dp;
      x -= dx;
      if (std::fabs(dx) < 1e-16) break;
    }
    r.x[i] = x;
    r.w[i] = 2.0 / ((1.0 - x * x) * dp * dp);
  }
  return r;
}

inline const Rule& Gauss() {
  static const Rule rule = GaussLegendre(12);
  return rule;
}

// Calls f(x, weight) for the quadrature points of the panels between consecutive edges.
template <class F>
void ForEachPoint(const std::vector<double>& edges, F&& f) {
  const Rule& g = Gauss();
  for (size_t p = 0; p + 1 < edges.size(); ++p) {
    const double mid = 0.5 * (edges[p] + edges[p + 1]);
    const double half = 0.5 * (edges[p + 1] - edges[p]);
    for (size_t i = 0; i < g.x.size(); ++i) f(mid + half * g.x[i], half * g.w[i]);
  }
}

// Integral of f over the panels between consecutive edges.
template <class F>
double Integrate(F&& f, const std::vector<double>& edges) {
  double sum = 0.0;
  ForEachPoint(edges, [&](double x, double weight) { sum += weight * f(x); });
  return sum;
}

// The impulse response of first-order low-pass filters in series, sum_m A_m exp(-w_m s) (partial fractions of
// prod_m w_m / (p + w_m); the cut-offs differ); none at all is the identity.
struct LowPass {
  std::vector<double> rate, amplitude;
  explicit LowPass(const std::vector<double>& cutoffs) {
    for (double f : cutoffs) rate.push_back(2.0 * std::numbers::pi * f);
    for (size_t m = 0; m < rate.size(); ++m) {
      double a = 1.0;
      for (size_t j = 0; j < rate.size(); ++j) a *= j == m ? rate[j] : rate[j] / (rate[j] - rate[m]);
      amplitude.push_back(a);
    }
  }
  // The filtered step response at u: integral over 0 < s < u of h(s) b(u - s), b causal.
  template <class B>
  double Filtered(B&& b, double u) const {
    if (rate.empty()) return u > 0.0 ? b(u) : 0.0;
    double sum = 0.0;
    for (size_t m = 0; m < rate.size(); ++m) {
      // In x = w s the weight is exp(-x); beyond x = 48 it is below 1e-20.
      const double end = std::min(rate[m] * u, 48.0);
      if (!(end > 0.0)) continue;
      std::vector<double> edges = {0.0};
      for (double e = 0.5; e < end; e *= 2.0) edges.push_back(e);
      edges.push_back(end);
      const double w = rate[m];
      sum += amplitude[m] / w * Integrate([&](double x) { return std::exp(-x) * b(u - x / w); }, edges);
    }
    return sum;
  }
};

// The tapered gate's window W(s) over s = (t - open) / w in [0, 1]: flat over the middle half with raised-cosine
// tapers over the outer quarters (its integral is 0.75); the square window is 1.
inline double TaperedWindow(double s) {
  if (s < 0.25) return 0.5 - 0.5 * std::cos(std::numbers::pi * s / 0.25);
  if (s > 0.75) return 0.5 - 0.5 * std::cos(std::numbers::pi * (1.0 - s) / 0.25);
  return 1.0;
}

// Square (index 0) and tapered (index 1) gate means of the -dBz/dt of the dataset's waveform,
// sum_k dslope_k b(t - tau_k), with b(u) a causal step-off field. Both windows take the same points (the
// tapered window's panels), so each value of the sum is computed once.
template <class B>
std::array<std::vector<double>, 2> WaveformGateMeans(const DatasetRecord& d, B&& b) {
  const std::vector<double>& tau = d.Waveform.Time;
  const std::vector<double> dslope = SlopeChanges(tau, d.Waveform.Amplitude);
  const std::vector<double> edges = {0.0, 0.125, 0.25, 0.5, 0.75, 0.875, 1.0};
  std::array<std::vector<double>, 2> means;
  for (size_t i = 0; i < d.Time_Open.size(); ++i) {
    const double open = d.Time_Open[i];
    const double w = d.Time_Close[i] - open;
    double square = 0.0, tapered = 0.0;
    ForEachPoint(edges, [&](double s, double weight) {
      double sum = 0.0;
      for (size_t k = 0; k < tau.size(); ++k) {
        if (dslope[k] != 0.0) sum += dslope[k] * b(open + s * w - tau[k]);
      }
      square += weight * sum;
      tapered += weight * TaperedWindow(s) * sum;
    });
    means[0].push_back(square);
    means[1].push_back(tapered / 0.75);
  }
  return means;
}

}  // namespace inversion::testing

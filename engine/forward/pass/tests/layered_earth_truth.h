// Independent truth for the step-off field at the centre of a circular loop over a layered earth, built without
// the solver's digital Hankel filter or its Gaver-Stehfest inversion: the top layer's share is the closed-form
// half-space field (central_loop_truth.h); what the deeper layers add is the Laplace-domain Hankel integral of the
// difference of the two TE reflection coefficients (admittance recursion, which decays like exp(-2 lambda h0)
// and so needs no tail), by Gauss-Legendre panels, inverted to time along the fixed Talbot contour.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/forward/pass/tests/central_loop_truth.h"

namespace inversion::testing {

using Complex = std::complex<double>;

inline constexpr double kMu0 = 4e-7 * std::numbers::pi;
inline constexpr int kTalbotNodes = 20;

// Layers top first; a layer may be chargeable (Pelton, resistivity form: rho(s) = rho0 (1 - m (1 - 1 / (1 +
// (s tau)^c)))); the lists of chargeabilities, time constants and exponents may be empty.
struct LayeredEarth {
  std::vector<double> res, thk;
  std::vector<double> charge, tau, power;

  Complex Conductivity(size_t j, Complex s) const {
    Complex rho = res[j];
    if (j < charge.size() && charge[j] != 0.0 && tau[j] > 0.0 && power[j] > 0.0)
      rho *= 1.0 - charge[j] * (1.0 - 1.0 / (1.0 + std::pow(s * tau[j], power[j])));
    return 1.0 / rho;
  }
};

// Fixed Talbot inversion of the Laplace transform F at t > 0 with M nodes (Abate and Valko). Nodes whose
// exponential weight is below exp(-45) of the first one's are dropped.
template <class F>
double TalbotInverse(F&& transform, double t, int nodes = kTalbotNodes) {
  const double r = 2.0 * nodes / (5.0 * t);
  double sum = 0.5 * std::exp(r * t) * transform(Complex(r, 0.0)).real();
  for (int k = 1; k < nodes; ++k) {
    const double theta = k * std::numbers::pi / nodes;
    const double cot = 1.0 / std::tan(theta);
    const Complex s(r * theta * cot, r * theta);
    if (s.real() * t < r * t - 45.0) continue;
    const double sigma = theta + (theta * cot - 1.0) * cot;
    sum += (std::exp(s * t) * transform(s) * Complex(1.0, sigma)).real();
  }
  return r / nodes * sum;
}

// The step-off Bz per unit moment at the centre of a loop of radius a on the earth, optionally through
// first-order low-pass filters: f(t) = f_top(t) + g(t), f_top the closed form for the top layer as a half-space
// and g the Talbot inverse of -dB(s) L(s) / s, dB = mu0 / (2 pi a) int (r_TE - r_top) lambda J1(lambda a) dlambda.
// g is tabulated over [t_min, t_max] at 60 points per decade and read by four-point Lagrange interpolation in
// ln t; the top layer must not be chargeable.
class LayeredStepOff {
 public:
  LayeredStepOff(LayeredEarth earth, double radius, std::vector<double> cutoffs, double t_min, double t_max)
      : earth_(std::move(earth)), radius_(radius), cutoffs_(cutoffs), filters_(cutoffs) {
    if (earth_.res.size() < 2 || earth_.thk.size() + 1 != earth_.res.size())
      throw std::invalid_argument("The truth needs a layered earth of at least two layers.");
    if (!earth_.charge.empty() && earth_.charge[0] != 0.0)
      throw std::invalid_argument("The truth takes the top layer as a plain half-space.");
    BuildNodes(t_min);
    ln_min_ = std::log(t_min) - 2.0 * kStep;
    const int count = static_cast<int>(std::ceil((std::log(t_max) - ln_min_) / kStep)) + 3;
    for (int i = 0; i < count; ++i) {
      const double t = std::exp(ln_min_ + i * kStep);
      table_.push_back(TalbotInverse([&](Complex s) { return -DeepShare(s) * LowPassFactor(s) / s; }, t));
    }
  }

  // The filtered step-off field at u (0 for u <= 0).
  double operator()(double u) const {
    if (!(u > 0.0)) return 0.0;
    const double sigma0 = 1.0 / earth_.res[0];
    const double top = filters_.Filtered([&](double v) { return CentralLoopStepOffField(sigma0, radius_, v); }, u);
    return top + Deep(u);
  }

 private:
  static constexpr double kStep = std::numbers::ln10 / 60.0;

  double Deep(double u) const {
    const double x = (std::log(u) - ln_min_) / kStep;
    const int i = static_cast<int>(std::floor(x)) - 1;
    if (i < 0 || i + 3 >= static_cast<int>(table_.size()))
      throw std::out_of_range("The truth is asked outside its tabulated times.");
    const double p = x - (i + 1);  // position from node i + 1, in [0, 1)
    const double* y = &table_[i];
    return -p * (p - 1.0) * (p - 2.0) / 6.0 * y[0] + (p + 1.0) * (p - 1.0) * (p - 2.0) / 2.0 * y[1] -
           (p + 1.0) * p * (p - 2.0) / 2.0 * y[2] + (p + 1.0) * p * (p - 1.0) / 6.0 * y[3];
  }

  Complex LowPassFactor(Complex s) const {
    Complex f = 1.0;
    for (double c : cutoffs_) f /= 1.0 + s / (2.0 * std::numbers::pi * c);
    return f;
  }

  // The wavenumber nodes: geometric panels (8 per decade) from 1e-8 /m to 1/a, then panels no wider than half a
  // period of J1(lambda a) nor a quarter of pi over the deepest interface's depth, up to where exp(-2 lambda h0)
  // is below 1e-21 and beyond six times the largest wavenumber sqrt(s mu0 sigma) that the Talbot contour reaches
  // at t_min (|s| < 16 r there).
  void BuildNodes(double t_min) {
    double depth = 0.0;
    for (double h : earth_.thk) depth += h;
    const double s_max = 16.0 * 2.0 * kTalbotNodes / (5.0 * t_min);
    double sigma_max = 0.0;
    for (double r : earth_.res) sigma_max = std::max(sigma_max, 1.0 / r);
    const double lambda_max = std::max(25.0 / earth_.thk[0], 6.0 * std::sqrt(s_max * kMu0 * sigma_max));
    std::vector<double> edges;
    for (double l = 1e-8; l < 1.0 / radius_; l *= std::pow(10.0, 0.125)) edges.push_back(l);
    const double width = std::min(std::numbers::pi / radius_, std::numbers::pi / (4.0 * depth));
    for (double l = 1.0 / radius_; l < lambda_max + width; l += width) edges.push_back(l);
    ForEachPoint(edges, [&](double lambda, double weight) {
      lambda_.push_back(lambda);
      weight_.push_back(weight * lambda * std::cyl_bessel_j(1.0, lambda * radius_));
    });
  }

  // mu0 / (2 pi a) int (r_TE - r_top) lambda J1(lambda a) dlambda at the Laplace variable s. With the admittance
  // Y0 of the layers below the surface and u0 that of the top layer alone, r_TE - r_top = 2 lambda (u0 - Y0) /
  // ((lambda + Y0)(lambda + u0)) and u0 - Y0 = u0 (u0 - Y1) (1 - T) / (u0 + Y1 T), T = tanh(u0 h0).
  Complex DeepShare(Complex s) const {
    const size_t n = earth_.res.size();
    std::vector<Complex> k2(n);
    for (size_t j = 0; j < n; ++j) k2[j] = s * kMu0 * earth_.Conductivity(j, s);
    Complex sum = 0.0;
    for (size_t q = 0; q < lambda_.size(); ++q) {
      const double lambda = lambda_[q];
      Complex below = std::sqrt(lambda * lambda + k2[n - 1]);
      for (size_t j = n - 1; j-- > 1;) {
        const Complex u = std::sqrt(lambda * lambda + k2[j]);
        const Complex t = std::tanh(u * earth_.thk[j]);
        below = u * (below + u * t) / (u + below * t);
      }
      const Complex u0 = std::sqrt(lambda * lambda + k2[0]);
      const Complex e = std::exp(-2.0 * u0 * earth_.thk[0]);
      const Complex t0 = (1.0 - e) / (1.0 + e);
      const Complex one_minus_t0 = 2.0 * e / (1.0 + e);
      const Complex diff = u0 * (u0 - below) * one_minus_t0 / (u0 + below * t0);
      const Complex y0 = u0 - diff;
      sum += weight_[q] * 2.0 * lambda * diff / ((lambda + y0) * (lambda + u0));
    }
    return kMu0 / (2.0 * std::numbers::pi * radius_) * sum;
  }

  LayeredEarth earth_;
  double radius_;
  std::vector<double> cutoffs_;
  LowPass filters_;
  std::vector<double> lambda_, weight_;
  double ln_min_ = 0.0;
  std::vector<double> table_;
};

}  // namespace inversion::testing

// How far one ulp of a layer conductivity moves the response. The Gaver-Stehfest sum cancels: its 16
// terms (weights up to about 4e9) add up to about 1e-9 of the sum of their magnitudes, so the rounding
// of every term, some 1e-16 of it, becomes some 1e-7 of a kernel value whatever the change. That noise
// scales with the precision of the arithmetic (long double gives 2048 times less) and is the only
// source: the depth cut of the recursion and the ends of the filter tails add nothing to it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/forward/fht/hankel_transform.h"

namespace inversion {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

struct Earth {
  std::vector<double> sigma, thickness;
};

Earth ThirtyLayers() {
  Earth e;
  for (int i = 0; i < 30; ++i) {
    e.sigma.push_back(1.0 / (20.0 * std::pow(10.0, 1.2 * std::sin(0.4 * i))));
    if (i < 29) e.thickness.push_back(2.0 * std::pow(1.12, i));
  }
  return e;
}

FhtKernelParams Params(const Earth& e, const std::vector<double>& cutoffs) {
  FhtKernelParams p;
  p.conductivity = e.sigma.data();
  p.thickness = e.thickness.data();
  p.layerCount = static_cast<int>(e.sigma.size());
  p.txHeight = {30.0, 30.0};
  p.rxHeight = {30.0, 30.0};
  p.loopRadius = 20.0;
  p.cutoffs = &cutoffs;
  return p;
}

// Sum of the magnitudes of the Gaver-Stehfest terms of the kernel at lambda, with the kernel's source
// and receiver factor: the scale of its rounding; value receives the kernel in the precision T.
template <class T>
T TermMagnitudes(const Earth& e, double lambda, double t, const FhtKernelParams& p, T* value = nullptr) {
  const int n = static_cast<int>(e.sigma.size());
  std::vector<T> u(n);
  T magnitude = 0, sum = 0;
  for (int k = 1; k <= kStehfestTerms; ++k) {
    const T s = k * T(kLn2) / t;
    const T beta = s * T(kMu0);
    for (int j = 0; j < n; ++j) u[j] = std::sqrt(T(lambda) * lambda + beta * e.sigma[j]);
    T r = 0;
    for (int j = n - 2; j >= 0; --j) {
      const T rj = (u[j] - u[j + 1]) / (u[j] + u[j + 1]);
      r = std::exp(-2 * u[j] * T(e.thickness[j])) * (r + rj) / (1 + r * rj);
    }
    const T air = (T(lambda) - u[0]) / (T(lambda) + u[0]);
    const T term = T(StehfestWeights()[k - 1]) * (-(r + air) / (1 + r * air) / s);
    magnitude += std::fabs(term);
    sum += term;
  }
  const T factor = T(SourceReceiverFactor(lambda, t, p));
  if (value != nullptr) *value = sum * factor;
  return magnitude * std::fabs(factor);
}

TEST(FhtRoundingNoise, OneUlpOfAConductivityMovesTheResponseByGaverStehfestRoundingOnly) {
  const std::vector<double> none;
  const Earth base = ThirtyLayers();
  Earth changed = base;
  changed.sigma[0] = std::nextafter(changed.sigma[0], 1.0);
  const FhtKernelParams p0 = Params(base, none), p1 = Params(changed, none);
  ResponseKernel k0(p0), k1(p1);
  FhtForwardWorkspace ws;
  const double c = std::log(10.0) / 15.0;
  for (double t : {1e-7, 1e-5, 1e-3, 2.5e-2}) {
    double worstKernel = 0.0, worstLong = 0.0, kappa = 0.0;
    for (int j = 0; j <= 60; j += 3) {
      const double lambda = std::exp(-c * j) / p0.loopRadius;
      double v0, v1;
      k0.Evaluate(&lambda, 1, t, &v0);
      k1.Evaluate(&lambda, 1, t, &v1);
      long double l0, l1;
      const long double scale = TermMagnitudes<long double>(base, lambda, t, p0, &l0);
      TermMagnitudes<long double>(changed, lambda, t, p1, &l1);
      // The change of a kernel value is a few roundings of its largest term, in either precision.
      worstKernel = std::max(worstKernel, static_cast<double>(std::fabs(v1 - v0) / (kEpsilon * scale)));
      worstLong = std::max(
          worstLong, static_cast<double>(std::fabs(l1 - l0) / (std::numeric_limits<long double>::epsilon() * scale)));
      kappa = std::max(kappa, static_cast<double>(scale / std::fabs(l0)));
    }
    EXPECT_LT(worstKernel, 32.0) << t;
    EXPECT_LT(worstLong, 32.0) << t;
    EXPECT_GT(kappa, 1e8) << t;  // the cancellation that makes the noise

    // The filter tails end at the same indices for both: the change of the transform is the same
    // with the stopping rule as with tails run to their ends.
    double a, b, a0, b0;
    ComputeCircularLoopTransient(ws, "J1", p0.loopRadius, k0, t, 16, &a, 1e-4);
    ComputeCircularLoopTransient(ws, "J1", p1.loopRadius, k1, t, 16, &b, 1e-4);
    ComputeCircularLoopTransient(ws, "J1", p0.loopRadius, k0, t, 16, &a0, 0.0);
    ComputeCircularLoopTransient(ws, "J1", p1.loopRadius, k1, t, 16, &b0, 0.0);
    // A tail ending one index apart would move the change by some 1e-5 of the value; the extra terms
    // of the full tails carry only their own rounding.
    EXPECT_NEAR(b - a, b0 - a0, 1e-7 * std::fabs(a)) << t;
  }
}

}  // namespace
}  // namespace inversion

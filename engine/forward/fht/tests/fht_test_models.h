// Small model and geometry builders shared by the FHT solver tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/forward/fht/fht_solver.h"

namespace inversion::testing {

inline EarthModel LayeredModel(const std::vector<double>& resistivity, const std::vector<double>& thickness) {
  EarthModel m;
  m.layerCount = static_cast<int>(resistivity.size());
  m.resistivity = resistivity;
  m.topDepth.assign(resistivity.size(), 0.0);
  for (std::size_t i = 1; i < resistivity.size(); ++i) m.topDepth[i] = m.topDepth[i - 1] + thickness[i - 1];
  return m;
}

inline LoopGeometry CircularLoop(double radius, double txHeight = 0.0, double rxHeight = 0.0) {
  LoopGeometry g;
  g.loopArea = M_PI * radius * radius;
  g.txHeight = {txHeight, txHeight};
  g.rxHeight = {rxHeight, rxHeight};
  return g;
}

// Square of the given side centred on the receiver; counter-clockwise unless clockwise is set.
inline LoopGeometry SquareLoop(double side, bool clockwise = false, double height = 0.0) {
  LoopGeometry g;
  const double h = side / 2.0;
  g.cornersX = {-h, h, h, -h};
  g.cornersY = {-h, -h, h, h};
  if (clockwise) {
    g.cornersX = {-h, -h, h, h};
    g.cornersY = {-h, h, h, -h};
  }
  g.loopArea = side * side;
  g.txHeight = {height, height};
  g.rxHeight = {height, height};
  return g;
}

inline ReceiverLowPass Period(double periodTime) {
  ReceiverLowPass lp;
  lp.halfRepetitionRate = periodTime > 0.0 ? 0.5 / periodTime : 0.0;
  return lp;
}

inline ForwardSolverOutput Solve(const EarthModel& m, const LoopGeometry& g, const ForwardOptions& o,
                                 const ReceiverLowPass& lp = Period(0.02)) {
  ForwardSolverOutput out;
  SolveFhtForward(m, g, RequestedTimes{}, lp, o, out);
  return out;
}

inline ForwardOptions WithDerivatives(bool thickness = true, bool txHeight = false) {
  ForwardOptions o;
  o.wantDerivatives = 1;
  o.fixedThickness = thickness ? 0 : 1;
  o.txHeightColumn = txHeight ? 1 : 0;
  return o;
}

// Column c of a solver output.
inline std::vector<double> Column(const ForwardSolverOutput& out, int c) {
  const auto n = static_cast<std::size_t>(out.sampleCount);
  return {out.derivatives.begin() + c * n, out.derivatives.begin() + (c + 1) * n};
}

// Step-off B_z per unit moment at the centre of a loop of radius a on a half-space (resistivity rho).
inline double HalfSpaceCentralBz(double rho, double a, double t) {
  const double mu0 = 4e-7 * M_PI;
  const double x = std::sqrt(mu0 / (4.0 * rho * t)) * a;
  return mu0 / (2.0 * M_PI * a * a * a) *
         (3.0 / (std::sqrt(M_PI) * x) * std::exp(-x * x) + (1.0 - 3.0 / (2.0 * x * x)) * std::erf(x));
}

// Gaver-Stehfest weight V_k for 16 terms from its defining sum, apart from the solver's own table.
inline double StehfestWeight(int k) {
  constexpr int N = 16;
  double fact[2 * N + 1];
  fact[0] = 1.0;
  for (int i = 1; i <= 2 * N; ++i) fact[i] = fact[i - 1] * i;
  double v = 0.0;
  for (int j = (k + 1) / 2; j <= std::min(k, N / 2); ++j) {
    v += std::pow(j, N / 2) * fact[2 * j] / (fact[N / 2 - j] * fact[j] * fact[j - 1] * fact[k - j] * fact[2 * j - k]);
  }
  return (k + N / 2) % 2 != 0 ? -v : v;
}

}  // namespace inversion::testing

// The cubic Hermite curve over one interval: its coefficients, its value and its basis. Inline, as the decays
// evaluate them at every integration point.
#pragma once

#include <array>

namespace inversion {

// The cubic Hermite curve over [x0, x0 + h] through values v0, v1 with slopes s0, s1, in powers of x - x0.
inline std::array<double, 4> HermiteCubic(double h, double v0, double v1, double s0, double s1) {
  if (h == 0.0) return {v0, 0.0, 0.0, 0.0};
  const double delta = v1 - v0;
  return {v0, s0, (3.0 * delta - (2.0 * s0 + s1) * h) / (h * h), ((s0 + s1) * h - 2.0 * delta) / (h * h * h)};
}

inline double Horner(const std::array<double, 4>& c, double u) { return c[0] + u * (c[1] + u * (c[2] + u * c[3])); }

inline double Hermite(double x0, double x1, double v0, double v1, double s0, double s1, double q) {
  return Horner(HermiteCubic(x1 - x0, v0, v1, s0, s1), q - x0);
}

// The Hermite basis over an interval of width h at a distance u from its start: the weights of the values and
// slopes at its two ends.
inline std::array<double, 4> HermiteBasis(double h, double u) {
  if (h == 0.0) return {1.0, 0.0, 0.0, 0.0};
  const double r = u / h;
  const double v1 = r * r * (3.0 - 2.0 * r);
  return {1.0 - v1, v1, u * (1.0 - r) * (1.0 - r), u * r * (r - 1.0)};
}

}  // namespace inversion

// Slopes of sampled values: the three-point slopes of the linear form and the weights of the centred
// derivative stencils of the log form.
#pragma once

#include <cstddef>
#include <vector>

namespace inversion {

// num / den, 0 where den is 0.
inline double Ratio(double num, double den) { return den == 0.0 ? 0.0 : num / den; }

// Three-point slopes in x with the ends extrapolated linearly from their neighbours.
std::vector<double> LinearSlopes(const std::vector<double>& x, const std::vector<double>& v);

// Weights w[0..2r] of the derivative at x[i] of the polynomial of degree 2r through x[i-r..i+r].
void StencilWeights(const std::vector<double>& x, std::size_t i, std::size_t r, double* w);

}  // namespace inversion

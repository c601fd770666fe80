// The exponential of the Laplace-domain kernels, with the argument clamped to [-300, 300].
#pragma once

#include <algorithm>
#include <cmath>

namespace inversion {

inline double LaplaceExp(double x) { return std::exp(std::clamp(x, -300.0, 300.0)); }

}  // namespace inversion

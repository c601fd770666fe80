// exp(x) computed by our own arithmetic instead of libm, so every build (SSE2, AVX2, scalar tails) and
// every machine gives the same bits: glibc picks its exp variant at run time and the vector units would
// otherwise differ from the scalar code. The argument is clamped to [-300, 300]; the result is within
// 1 ulp of the exact value there and NaN stays NaN.
#pragma once

#include <cstddef>

namespace inversion {

inline constexpr double kExpArgumentLimit = 300.0;

// exp(min(max(x, -300), 300)).
double DeterministicExp(double x);

// y[i] = DeterministicExp(x[i]) for i < count, several lanes at a time; x and y may be the same array.
void DeterministicExp(const double* x, double* y, std::size_t count);

}  // namespace inversion

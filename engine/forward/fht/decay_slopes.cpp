/*
 * Estimates derivatives of sampled values on grids of uneven spacing, either as finished slopes or
 * as weights to be summed with the samples.
 */
#include "engine/forward/fht/decay_slopes.h"

namespace inversion {

std::vector<double> LinearSlopes(const std::vector<double>& x, const std::vector<double>& v) {
  const size_t n = x.size();
  std::vector<double> s(n, 0.0);
  if (n < 2) return s;
  for (size_t i = 1; i + 1 < n; ++i) s[i] = Ratio(v[i + 1] - v[i - 1], x[i + 1] - x[i - 1]);
  s[0] = Ratio(v[1] - v[0], x[1] - x[0]);
  s[n - 1] = Ratio(v[n - 1] - v[n - 2], x[n - 1] - x[n - 2]);
  if (n >= 3) {
    // The one-sided end slope belongs to the middle of its interval; doubling it and subtracting
    // the neighbour's slope carries it to the end. For v = 0, 1, 4 at x = 0, 1, 2 the first slope
    // goes from 1 to 0.
    s[0] = 2.0 * s[0] - s[1];
    s[n - 1] = 2.0 * s[n - 1] - s[n - 2];
  }
  return s;
}

// Needs i >= r, i + r inside x and distinct abscissas. With unit spacing and r = 1 the weights are
// -0.5, 0, 0.5.
void StencilWeights(const std::vector<double>& x, size_t i, size_t r, double* w) {
  for (size_t j = i - r; j <= i + r; ++j) {
    double weight = 0.0;
    if (j == i) {
      for (size_t m = i - r; m <= i + r; ++m) {
        if (m != i) weight += 1.0 / (x[i] - x[m]);
      }
    } else {
      double num = 1.0, den = 1.0;
      for (size_t m = i - r; m <= i + r; ++m) {
        if (m != j && m != i) num *= x[i] - x[m];
        if (m != j) den *= x[j] - x[m];
      }
      weight = num / den;
    }
    w[j + r - i] = weight;
  }
}

}  // namespace inversion

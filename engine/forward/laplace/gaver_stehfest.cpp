/*
 * Computes Gaver-Stehfest weights and caches them in a table owned by the caller, one column per
 * half order. InitGaverStehfest selects an order and fills its column on first use;
 * GaverStehfestWeight then reads from the selected order, so it has to come after.
 */
#include "engine/forward/laplace/gaver_stehfest.h"

#include <algorithm>
#include <cmath>

#include "engine/forward/deterministic_exp.h"

namespace inversion {
namespace {

constexpr int kColumns = kMaxStehfestTerms / 2;

// ln Gamma(x) through the reentrant form: the plain lgamma writes a process-wide sign.
double LogGamma(double x) {
  int sign = 0;
  return lgamma_r(x, &sign);
}

}  // namespace

void ClearGaverStehfestTable(GaverStehfestTable& table) { table = GaverStehfestTable{}; }

double ComputeGaverStehfestWeights(int k, int half) {
  const int m = half;
  double sum = 0.0;
  // These bounds keep every factorial argument non-negative. For half = 1 the single term is 2,
  // giving the weights 2 for k = 1 and -2 for k = 2.
  for (int j = (k + 1) / 2; j <= std::min(k, m); ++j) {
    const double logTerm = LogGamma(2.0 * j + 1.0) + m * std::log(static_cast<double>(j)) -
                           (LogGamma(m - j + 1.0) + LogGamma(j + 1.0) + LogGamma(static_cast<double>(j)) +
                            LogGamma(k - j + 1.0) + LogGamma(2.0 * j - k + 1.0));
    sum += DeterministicExp(logTerm);
  }
  return (k + m) % 2 != 0 ? -sum : sum;
}

bool InitGaverStehfest(GaverStehfestTable& table, int n) {
  if (n < 2 || n > kMaxStehfestTerms || n % 2 != 0) return false;
  const int half = n / 2;
  table.currentN = n;
  table.currentHalf = half;
  // The order is already selected above, so returning to a cached one costs no recomputation.
  if (table.ready[half - 1] != 0) return true;
  for (int k = 1; k <= n; ++k) table.weights[(k - 1) * kColumns + half - 1] = ComputeGaverStehfestWeights(k, half);
  table.ready[half - 1] = 1;
  return true;
}

double GaverStehfestWeight(const GaverStehfestTable& table, int k) {
  if (k < 1 || k > table.currentN || table.currentHalf < 1) return 0.0;
  return table.weights[(k - 1) * kColumns + table.currentHalf - 1];
}

bool GaverStehfestWeightsReady(const GaverStehfestTable& table, int n) {
  // Odd n is refused because 7 / 2 would land on the column of n = 6.
  if (n < 1 || n > kMaxStehfestTerms || n % 2 != 0) return false;
  return table.ready[n / 2 - 1] != 0;
}

}  // namespace inversion

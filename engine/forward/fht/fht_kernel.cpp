/*
 * Evaluates the layered-earth kernel by a numerical inverse Laplace transform.
 * PrepareStehfestTimeTerms fixes what depends on the time and the filters, PrepareKernelSlotTerms
 * combines it with the layer model, and EvaluateFhtKernelGrid runs the layer recursion for each
 * abscissa, sums the weighted terms and scales the sum. Both preparations must describe the same
 * time and model as the evaluation, because the grid sees the filters only through the weights in
 * the terms. The weight table is the only state kept between calls.
 */
#include "engine/forward/fht/fht_kernel.h"

#include <algorithm>
#include <cmath>

#include "engine/forward/deterministic_exp.h"
#include "engine/forward/fht/reflection_recursion.h"

namespace inversion {
namespace {

constexpr double kTwoPi = 6.283185307179586;

std::array<double, kStehfestTerms> ComputeStehfestWeights() {
  // V_k = (-1)^(k+M) sum_j j^M (2j)! / ((M-j)! j! (j-1)! (k-j)! (2j-k)!), M = N/2, in long double
  // with exact factorials.
  constexpr int m = kStehfestTerms / 2;
  long double factorial[2 * kStehfestTerms + 1];
  factorial[0] = 1.0L;
  for (int i = 1; i <= 2 * kStehfestTerms; ++i) factorial[i] = factorial[i - 1] * i;
  std::array<double, kStehfestTerms> weights{};
  for (int k = 1; k <= kStehfestTerms; ++k) {
    long double sum = 0.0L;
    // The bounds keep k - j, 2j - k and m - j from going negative. For k = 1 only j = 1 remains
    // and the sum is 2! / 7! = 1/2520; k + m = 9 is odd, so V_1 = -1/2520.
    for (int j = (k + 1) / 2; j <= std::min(k, m); ++j) {
      long double power = 1.0L;
      for (int i = 0; i < m; ++i) power *= j;
      sum += power * factorial[2 * j] /
             (factorial[m - j] * factorial[j] * factorial[j - 1] * factorial[k - j] * factorial[2 * j - k]);
    }
    weights[k - 1] = static_cast<double>(((k + m) % 2 != 0) ? -sum : sum);
  }
  return weights;
}

}  // namespace

const std::array<double, kStehfestTerms>& StehfestWeights() {
  // Built on first use. The language makes this initialisation thread-safe, so parallel solves can
  // share the table, and the returned reference stays valid between calls.
  static const std::array<double, kStehfestTerms> weights = ComputeStehfestWeights();
  return weights;
}

double BesselJ1Approx(double x) {
  // J1 is odd: the small-argument branch keeps the sign through its factor x, while the other
  // works on |x| and restores the sign at the end.
  const double ax = std::fabs(x);
  if (ax <= 3.0) {
    const double y = (x / 3.0) * (x / 3.0);
    return x *
           (0.5 + y * (-0.56249985 +
                       y * (0.21093573 + y * (-0.03954289 + y * (0.00443319 + y * (-0.00031761 + y * 0.00001109))))));
  }
  const double y = 3.0 / ax;
  const double f1 =
      0.79788456 +
      y * (0.00000156 + y * (0.01659667 + y * (0.00017105 + y * (-0.00249511 + y * (0.00113653 + y * -0.00020033)))));
  const double theta =
      ax - 2.35619449 +
      y * (0.12499612 + y * (0.00005650 + y * (-0.00637879 + y * (0.00074348 + y * (0.00079824 + y * -0.00029166)))));
  const double value = f1 * std::cos(theta) / std::sqrt(ax);
  return x < 0.0 ? -value : value;
}

double LowPassFactor(double s, const std::vector<double>& cutoffs) {
  double h = 1.0;
  for (double f : cutoffs) {
    // At s = 2 pi f one filter halves the term, since the divisor is 1 + 1.
    if (f > 0.0) h /= 1.0 + s / (kTwoPi * f);
  }
  return h;
}

StehfestTimeTerms PrepareStehfestTimeTerms(double t, const std::vector<double>* cutoffs) {
  StehfestTimeTerms terms;
  terms.t = t;
  const auto& weights = StehfestWeights();
  for (int k = 1; k <= kStehfestTerms; ++k) {
    // Early times sample large s: for t = 1 ms the terms run from s = 693 to about 11090 per
    // second. The factor ln2 / t of the inversion sum is not part of the weight;
    // SourceReceiverFactor applies it.
    const double s = k * kLn2 / t;
    const double lowPass = cutoffs != nullptr ? LowPassFactor(s, *cutoffs) : 1.0;
    terms.s[k - 1] = s;
    terms.beta[k - 1] = s * kMu0;
    terms.weight[k - 1] = -weights[k - 1] * lowPass / s;
  }
  return terms;
}

double SourceReceiverFactor(double lambda, double t, const FhtKernelParams& p) {
  double heights = 0.0;
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) {
      const int w = p.txWeight[a] * p.rxWeight[b];
      // A second height counts only when its weight is non-zero; with weights {1, 0} on both sides
      // one pair remains and one exponential is formed.
      if (w != 0) heights += w * DeterministicExp(-lambda * (p.txHeight[a] + p.rxHeight[b]));
    }
  }
  double factor = (kLn2 / t) * kOutputScale * heights;
  if (p.segmented) return factor * lambda;
  factor *= 2.0 * lambda / p.loopRadius;
  if (!p.centralReceiver) factor *= BesselJ1Approx(lambda * p.loopRadius);
  return factor;
}

namespace {

bool KernelIsZero(const StehfestTimeTerms& terms, const FhtKernelParams& p) {
  // The negated comparison also turns a NaN time into a zero kernel.
  return !(terms.t > 0.0) || p.layerCount < 1 || p.layerCount > MAX_LAYERS;
}

}  // namespace

void PrepareKernelSlotTerms(const StehfestTimeTerms& terms, const FhtKernelParams& p, KernelSlotTerms& slots) {
  if (KernelIsZero(terms, p)) {
    slots = KernelSlotTerms{};
    return;
  }
  const int n = p.layerCount;
  // The conductivity of slot j in every term (the air, slot 0, has none), one row at a time, so the products
  // below run over whole rows.
  using Row = std::array<double, kStehfestTerms>;
  const auto sigmaRow = [&](int j, Row& row) {
    if (j == 0) {
      row.fill(0.0);
    } else if (p.termConductivity != nullptr) {
      std::copy_n(p.termConductivity + (j - 1) * kStehfestTerms, kStehfestTerms, row.begin());
    } else {
      row.fill(p.conductivity[j - 1]);
    }
  };
  slots.thickness.assign(n + 1, 0.0);
  for (int j = 1; j < n; ++j) slots.thickness[j] = p.thickness[j - 1];
  slots.betaSigma.assign(static_cast<std::size_t>(n + 1) * kStehfestTerms, 0.0);
  slots.contrast.assign(static_cast<std::size_t>(n + 1) * kStehfestTerms, 0.0);
  Row upper, lower;
  sigmaRow(0, upper);
  // The row read as lower becomes upper of the next slot, so each row is fetched once. The
  // half-space has nothing below it: the loop ends after its betaSigma, and its contrast keeps the
  // 0 from the assign. For air over a layer of 0.01 S/m the contrast is -0.01 beta_k.
  for (int j = 0; j <= n; ++j) {
    double* betaSigma = slots.betaSigma.data() + j * kStehfestTerms;
    for (int k = 0; k < kStehfestTerms; ++k) betaSigma[k] = terms.beta[k] * upper[k];
    if (j == n) break;
    sigmaRow(j + 1, lower);
    double* contrast = slots.contrast.data() + j * kStehfestTerms;
    for (int k = 0; k < kStehfestTerms; ++k) contrast[k] = terms.beta[k] * (upper[k] - lower[k]);
    upper = lower;
  }
}

void EvaluateFhtKernelGrid(const double* lambdas, int count, const StehfestTimeTerms& terms,
                           const KernelSlotTerms& slots, double* values, const FhtKernelParams& p) {
  // Returning here also keeps the recursion away from the empty slot vectors that the preparation
  // leaves in these cases, and bounds the slots to what the fixed buffers below can hold.
  if (KernelIsZero(terms, p)) {
    std::fill(values, values + std::max(count, 0), 0.0);
    return;
  }
  const double* betaSigma = slots.betaSigma.data();
  const double* contrast = slots.contrast.data();
  const auto betaSigmaOf = [&](int j, int g) { return LoadLanes(betaSigma + j * kStehfestTerms + g * kLaneCount); };
  const auto contrastOf = [&](int j, int g) { return LoadLanes(contrast + j * kStehfestTerms + g * kLaneCount); };
  alignas(32) double u[(MAX_LAYERS + 1) * kStehfestTerms];
  alignas(32) double attenuation[(MAX_LAYERS + 1) * kStehfestTerms];
  ReflectionTables tables;
  tables.u = u;
  tables.attenuation = attenuation;
  for (int i = 0; i < count; ++i) {
    const double lambda = lambdas[i];
    Lanes r0[kTermGroups] = {};
    ReflectionRecursion(lambda, slots.thickness.data(), p.layerCount, betaSigmaOf, contrastOf, tables, r0);
    alignas(32) double h[kStehfestTerms];
    for (int g = 0; g < kTermGroups; ++g) StoreLanes(h + g * kLaneCount, r0[g]);
    // The sum runs term by term in the order of k, whatever the lane width. The weights alternate
    // in sign, so another order would change the rounding of the result.
    double total = 0.0;
    for (int k = 0; k < kStehfestTerms; ++k) total += terms.weight[k] * h[k];
    values[i] = total * SourceReceiverFactor(lambda, terms.t, p);
  }
}

void EvaluateFhtKernelGrid(const double* lambdas, int count, const StehfestTimeTerms& terms, double* values,
                           const FhtKernelParams& p) {
  // The slot terms are rebuilt on every call. For several grids at one time and model, prepare
  // them once and use the overload that takes them.
  KernelSlotTerms slots;
  PrepareKernelSlotTerms(terms, p, slots);
  EvaluateFhtKernelGrid(lambdas, count, terms, slots, values, p);
}

double LayeredReflectionKernel(double lambda, double t, const FhtKernelParams& p) {
  double value = 0.0;
  EvaluateFhtKernelGrid(&lambda, 1, PrepareStehfestTimeTerms(t, p.cutoffs), &value, p);
  return value;
}

}  // namespace inversion

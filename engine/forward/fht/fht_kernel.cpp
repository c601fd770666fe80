#include "engine/forward/fht/fht_kernel.h"

#include <cmath>

namespace inversion {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kExpFloor = 5.148200222412013e-131;  // exp(-300)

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
  static const std::array<double, kStehfestTerms> weights = ComputeStehfestWeights();
  return weights;
}

double ClampedExp(double x) {
  if (x < -300.0) return kExpFloor;
  return std::exp(std::min(x, 300.0));
}

double BesselJ1Approx(double x) {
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
    if (f > 0.0) h /= 1.0 + s / (kTwoPi * f);
  }
  return h;
}

double SourceReceiverFactor(double lambda, double t, const FhtKernelParams& p) {
  double heights = 0.0;
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) {
      const int w = p.txWeight[a] * p.rxWeight[b];
      if (w != 0) heights += w * ClampedExp(-lambda * (p.txHeight[a] + p.rxHeight[b]));
    }
  }
  double factor = (kLn2 / t) * kOutputScale * heights;
  if (p.segmented) return factor * lambda;
  factor *= 2.0 * lambda / p.loopRadius;
  if (!p.centralReceiver) factor *= BesselJ1Approx(lambda * p.loopRadius);
  return factor;
}

double LayeredReflectionKernel(double lambda, double t, const FhtKernelParams& p) {
  const int n = p.layerCount;
  if (!(t > 0.0) || n < 1 || n > MAX_LAYERS) return 0.0;
  const auto& weights = StehfestWeights();
  const double lambda2 = lambda * lambda;
  double u[MAX_LAYERS];
  double sum = 0.0;
  for (int k = 1; k <= kStehfestTerms; ++k) {
    const double s = k * kLn2 / t;
    const double beta = s * kMu0;
    for (int j = 0; j < n; ++j) u[j] = std::sqrt(lambda2 + beta * p.conductivity[j]);
    double r = 0.0;
    for (int j = n - 2; j >= 0; --j) {
      const double den = (u[j] + u[j + 1]) * (u[j] + u[j + 1]);
      const double rj = den > 0.0 ? beta * (p.conductivity[j] - p.conductivity[j + 1]) / den : 0.0;
      const double y = 1.0 + r * rj;
      r = y != 0.0 ? ClampedExp(-2.0 * u[j] * p.thickness[j]) * (r + rj) / y : 0.0;
    }
    const double denAir = (lambda + u[0]) * (lambda + u[0]);
    const double rAir = denAir > 0.0 ? -beta * p.conductivity[0] / denAir : 0.0;
    const double y = 1.0 + r * rAir;
    const double h = y != 0.0 ? (r + rAir) / y : 0.0;
    const double lowPass = p.cutoffs != nullptr ? LowPassFactor(s, *p.cutoffs) : 1.0;
    sum += weights[k - 1] * (-h * lowPass / s);
  }
  return sum * SourceReceiverFactor(lambda, t, p);
}

void EvaluateFhtKernelGrid(const double* lambdas, int count, double t, double* values, const FhtKernelParams& p) {
  for (int i = 0; i < count; ++i) values[i] = LayeredReflectionKernel(lambdas[i], t, p);
}

}  // namespace inversion

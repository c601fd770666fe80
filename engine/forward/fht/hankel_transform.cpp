#include "engine/forward/fht/hankel_transform.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace inversion {
namespace {

constexpr double kLn10 = 2.302585092994046;
constexpr int kTapCentre = 600;  // tap index k - j is stored at k - j + 600
constexpr int kMaxTap = HankelFilterTables::kTapCount - 1;

const double* SelectTaps(const HankelFilterTables& tables, std::string_view ftype) {
  return (ftype.size() >= 2 && ftype[0] == 'J' && ftype[1] == '0') ? tables.j0.data() : tables.j1.data();
}

double LambdaWeight(double lambda, int lambdaPower) {
  switch (lambdaPower) {
    case 0:
      return 1.0;
    case 1:
      return lambda;
    case -1:
      return 1.0 / lambda;
    default:
      return lambda * lambda;
  }
}

// An extension step is converged when no component with a non-zero sum changed by a relative
// amount of at least the tolerance (a NaN ratio does not hold the extension back).
bool StepConverged(const double* sums, const double* increments, int components, double tolerance) {
  for (int c = 0; c < components; ++c) {
    if (sums[c] != 0.0 && std::fabs(increments[c] / sums[c]) >= tolerance) return false;
  }
  return true;
}

bool AllZero(const double* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (values[i] != 0.0) return false;
  }
  return true;
}

}  // namespace

const HankelFilterTables& UseFilterDensity(FhtForwardWorkspace& workspace, int density) {
  if (density <= 0) density = 15;
  if (workspace.tables == nullptr || workspace.filterDensity != density) {
    workspace.tables = &SharedHankelFilterTables(density);
    workspace.filterDensity = density;
  }
  return *workspace.tables;
}

void FHT(FhtForwardWorkspace& ws, std::string_view ftype, int pointsPerDecade, double rLow, double rHigh,
         FhtKernel& kernel, double t, int lambdaPower, double tolerance, FhtResponseBuffer& result) {
  const int n = pointsPerDecade > 0 ? pointsPerDecade : 15;
  const double c = kLn10 / n;
  const HankelFilterTables& tables = UseFilterDensity(ws, n);
  if (ftype.size() < 2 || ftype[0] != 'J' || (ftype[1] != '0' && ftype[1] != '1')) {
    throw std::runtime_error("FHT: invalid ftype");
  }
  const double* taps = SelectTaps(tables, ftype);
  const double rMin = std::exp(-60.0 * c);
  const double rMax = std::exp(150.0 * c);
  double lo = std::max(rMin, rLow);
  const double hi = std::min(rMax, rHigh);

  int h, kLast;
  double m;
  if (rHigh < 0.0) {
    lo = std::min(lo, rMax);
    // Every grid index stays inside the kernel store, also where log(rMin) / c rounds below -60.
    h = std::max(static_cast<int>(std::log(lo) / c + 100.0), 40) - 100;
    kLast = h;
    m = std::exp(c * h) / lo;
    result.count = 1;
    result.abscissae.assign(1, lo);
  } else {
    const int ka = std::max(static_cast<int>(std::log(lo) / c + 100.0), 41);
    const int kb = std::min(static_cast<int>(std::log(hi) / c + 100.0), 248);
    h = ka - 101;
    kLast = kb - 98;
    m = 1.0;
    result.count = std::max(kLast - h + 1, 0);
    result.abscissae.resize(result.count);
    for (int i = 0; i < result.count; ++i) result.abscissae[i] = std::exp(c * (h + i));
  }
  const int components = kernel.Components();
  result.columnCount = components;
  result.values.assign(static_cast<std::size_t>(result.count) * components, 0.0);
  if (result.count == 0) return;

  // Kernel store: grid index j, component col at (j + 360) * components + col. Indices are evaluated
  // once, for all components, and always next to those already held.
  ws.kernelValues.resize(static_cast<std::size_t>(FhtForwardWorkspace::kGridSize) * components);
  ws.kernelBatch.resize(components);
  double* table = ws.kernelValues.data();
  auto row = [&](int j) { return table + static_cast<std::size_t>(j + FhtForwardWorkspace::kGridOffset) * components; };
  int evaluatedLow = h, evaluatedHigh = h - 1;
  // lambda_j is formed directly so the weight is exactly the abscissa the kernel saw.
  auto ensure = [&](int j) {
    if (j >= evaluatedLow && j <= evaluatedHigh) return;
    const double lambda = m * std::exp(-c * j);
    double* values = ws.kernelBatch.data();
    kernel.Evaluate(&lambda, 1, t, values);
    const double weight = LambdaWeight(lambda, lambdaPower);
    double* dst = row(j);
    for (int col = 0; col < components; ++col) dst[col] = values[col] * weight;
    evaluatedLow = std::min(evaluatedLow, j);
    evaluatedHigh = std::max(evaluatedHigh, j);
  };
  auto storedSum = [&](int col, int k, int from, int to) {
    double sum = 0.0;
    for (int j = std::max(from, k - kMaxTap + kTapCentre); j <= std::min(to, k + kTapCentre); ++j) {
      sum += taps[k - j + kTapCentre] * row(j)[col];
    }
    return sum;
  };
  // Lagged convolution of one column for output k from j = from in steps of step to `to`; stops at
  // the first term below the tolerance relative to the sum and returns the last j.
  auto extend = [&](int col, int k, int from, int to, int step, double& sum) {
    for (int j = from; step > 0 ? j <= to : j >= to; j += step) {
      ensure(j);
      const double term = row(j)[col] * taps[k - j + kTapCentre];
      sum += term;
      if (std::fabs(term / sum) < tolerance) return j;
    }
    return to;
  };

  // Every column is truncated on its own, exactly as a transform of that column alone.
  const int coreEnd = h + 4 * n;
  for (int j = h; j <= coreEnd; ++j) ensure(j);
  for (int col = 0; col < components; ++col) {
    double* values = result.values.data() + static_cast<std::size_t>(col) * result.count;
    double sum = storedSum(col, h, h, coreEnd);
    int lower = h, upper = coreEnd;
    if (sum != 0.0) {
      upper = extend(col, h, coreEnd + 1, h + 600, 1, sum);
      lower = extend(col, h, h - 1, h - 300, -1, sum);
    }
    values[0] = sum / result.abscissae[0];
    if (result.count == 1) continue;

    sum = storedSum(col, kLast, lower, upper);
    if (sum != 0.0 && upper < kLast + 600) upper = extend(col, kLast, upper + 1, kLast + 600, 1, sum);
    values[result.count - 1] = sum / result.abscissae[result.count - 1];
    for (int k = h + 1; k < kLast; ++k) values[k - h] = storedSum(col, k, lower, upper) / result.abscissae[k - h];
  }
}

void ComputeCircularLoopTransient(FhtForwardWorkspace& ws, std::string_view ftype, double r, FhtKernel& kernel,
                                  double t, int batchSize, double* out, double tolerance) {
  constexpr int kDensity = 15;
  constexpr double c = kLn10 / kDensity;
  const double* taps = SelectTaps(UseFilterDensity(ws, kDensity), ftype);
  const int components = kernel.Components();
  const double x = std::max(r, 9.999999999999991e-05);
  batchSize = std::max(batchSize, 1);
  ws.accumulators.assign(2 * static_cast<std::size_t>(components), 0.0);
  ws.lambdaBatch.resize(batchSize);
  ws.kernelBatch.resize(static_cast<std::size_t>(components) * batchSize);
  double* acc = ws.accumulators.data();
  double* values = ws.kernelBatch.data();
  double* lambdas = ws.lambdaBatch.data();

  for (int j0 = 0; j0 <= 4 * kDensity; j0 += batchSize) {
    const int count = std::min(batchSize, 4 * kDensity + 1 - j0);
    for (int i = 0; i < count; ++i) lambdas[i] = std::exp(-c * (j0 + i)) / x;
    kernel.Evaluate(lambdas, count, t, values);
    for (int i = 0; i < count; ++i) {
      const double tap = taps[kTapCentre - (j0 + i)];
      for (int k = 0; k < components; ++k) acc[k] += values[k * count + i] * tap;
    }
  }
  if (!AllZero(acc, kernel.ConvergenceComponents())) {
    double* inc = acc + components;
    auto step = [&](int j) {
      const double lambda = std::exp(-c * j) / x;
      kernel.Evaluate(&lambda, 1, t, inc);
      const double tap = taps[kTapCentre - j];
      for (int k = 0; k < components; ++k) {
        inc[k] *= tap;
        acc[k] += inc[k];
      }
      return StepConverged(acc, inc, kernel.ConvergenceComponents(), tolerance);
    };
    for (int j = 4 * kDensity + 1; j <= 600; ++j) {
      if (step(j)) break;
    }
    for (int j = -1; j >= -300; --j) {
      if (step(j)) break;
    }
  }
  for (int k = 0; k < components; ++k) out[k] = acc[k] / x;
}

void ComputeSegmentedLoopTransient(FhtForwardWorkspace& ws, std::string_view ftype, int density, double rLow,
                                   double rHigh, FhtKernel& kernel, double t, int batchSize, FhtResponseBuffer& result,
                                   double tolerance) {
  if (density < 1) density = 15;
  const double c = kLn10 / density;
  const double* taps = SelectTaps(UseFilterDensity(ws, density), ftype);
  const int components = kernel.Components();
  batchSize = std::max(batchSize, 1);

  const double rMin = std::max(rLow, std::exp(-60.0 * c));
  const double rMax = std::min(rHigh, std::exp(150.0 * c));
  const int lo = std::max(static_cast<int>(std::log(rMin) / c + 100.0), 41);
  const int hi = std::max(std::min(static_cast<int>(std::log(rMax) / c + 100.0), 248), lo);
  const int a = lo - 101;
  const int nodes = hi - lo + 4;
  const int lastTapBase = hi + 502;  // = (a + nodes - 1) + 600

  result.count = nodes;
  result.columnCount = components;
  result.abscissae.resize(nodes);
  for (int j = 0; j < nodes; ++j) result.abscissae[j] = std::exp(c * (a + j));
  result.values.assign(static_cast<std::size_t>(nodes) * components, 0.0);

  ws.kernelValues.resize(static_cast<std::size_t>(FhtForwardWorkspace::kGridSize) * components);
  ws.lambdaBatch.resize(batchSize);
  ws.kernelBatch.resize(static_cast<std::size_t>(components) * std::max(batchSize, 2));
  ws.accumulators.assign(2 * static_cast<std::size_t>(components), 0.0);
  double* table = ws.kernelValues.data();
  double* values = ws.kernelBatch.data();
  double* lambdas = ws.lambdaBatch.data();
  double* sums = ws.accumulators.data();
  double* inc = sums + components;
  auto row = [&](int k) { return table + static_cast<std::size_t>(k + FhtForwardWorkspace::kGridOffset) * components; };

  // First node, core block.
  const int coreEnd = a + 4 * density;
  for (int k0 = a; k0 <= coreEnd; k0 += batchSize) {
    const int count = std::min(batchSize, coreEnd + 1 - k0);
    for (int i = 0; i < count; ++i) lambdas[i] = std::exp(-c * (k0 + i));
    kernel.Evaluate(lambdas, count, t, values);
    for (int i = 0; i < count; ++i) {
      double* dst = row(k0 + i);
      for (int col = 0; col < components; ++col) dst[col] = values[col * count + i];
    }
  }
  for (int k = a; k <= coreEnd; ++k) {
    const double tap = taps[a + kTapCentre - k];
    const double* src = row(k);
    for (int col = 0; col < components; ++col) sums[col] += src[col] * tap;
  }

  // Evaluates grid index k into the table; adds tap * value to the sums when the tap exists and
  // reports whether that step converged.
  auto step = [&](int k, int tapBase) {
    const double lambda = std::exp(-c * k);
    kernel.Evaluate(&lambda, 1, t, values);
    double* dst = row(k);
    for (int col = 0; col < components; ++col) dst[col] = values[col];
    const int tap = tapBase - k;
    if (tap < 0 || tap > kMaxTap) return false;
    for (int col = 0; col < components; ++col) {
      inc[col] = dst[col] * taps[tap];
      sums[col] += inc[col];
    }
    return StepConverged(sums, inc, kernel.ConvergenceComponents(), tolerance);
  };

  int kMin = a, kMax = coreEnd;
  if (!AllZero(sums, kernel.ConvergenceComponents())) {
    const int firstTapBase = a + kTapCentre;
    while (kMax < a + 600) {
      if (step(++kMax, firstTapBase)) break;
    }
    while (kMin > a - 300) {
      if (step(--kMin, firstTapBase)) break;
    }

    // Last node: its sums over the rows held so far, then its own upward extension.
    std::fill(sums, sums + components, 0.0);
    for (int k = kMin; k <= kMax; ++k) {
      const int tap = lastTapBase - k;
      if (tap < 0 || tap > kMaxTap) continue;
      const double* src = row(k);
      for (int col = 0; col < components; ++col) sums[col] += src[col] * taps[tap];
    }
    while (kMax < lastTapBase) {
      if (step(++kMax, lastTapBase)) break;
    }
  }

  // Node values from every held row.
  for (int j = 0; j < nodes; ++j) {
    const int tapBase = a + j + kTapCentre;
    const int from = std::max(kMin, tapBase - kMaxTap);
    const int to = std::min(kMax, tapBase);
    for (int col = 0; col < components; ++col) {
      double sum = 0.0;
      for (int k = from; k <= to; ++k)
        sum += table[static_cast<std::size_t>(k + FhtForwardWorkspace::kGridOffset) * components + col] *
               taps[tapBase - k];
      result.values[static_cast<std::size_t>(col) * nodes + j] = sum / result.abscissae[j];
    }
  }
}

}  // namespace inversion

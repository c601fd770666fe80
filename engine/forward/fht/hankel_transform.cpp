#include "engine/forward/fht/hankel_transform.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace inversion {
namespace {

constexpr double kLn10 = 2.302585092994046;
constexpr int kDefaultDensity = 15;
constexpr int kDefaultBatch = 16;
// Filter taps exist for k - j = kFirstTap .. kLastTap; tap k - j is stored at k - j - kFirstTap. An
// output k thus reaches grid indices k - kLastTap (the end of its lower tail) to k - kFirstTap (the
// end of its upper tail).
constexpr int kFirstTap = HankelFilterTables::kFirstTap;
constexpr int kLastTap = HankelFilterTables::kLastTap;
// The core block covers four decades of grid indices from the first output up.
constexpr int kCoreDecades = 4;
// Added before the truncation of ln(r) / c so that it rounds down over the whole output range.
constexpr int kIndexBias = 100;

// Outputs first .. last; lambda_j = exp(-c j) / scale and r_k = scale exp(c k).
struct TransformGrid {
  int first = 0;
  int last = 0;
  double scale = 1.0;
};

struct TransformRequest {
  const double* taps = nullptr;
  int density = kDefaultDensity;
  TransformGrid grid;
  int lambdaPower = 0;
  int batchSize = kDefaultBatch;
  double tolerance = 0.0;
};

const double* SelectTaps(const HankelFilterTables& tables, std::string_view ftype) {
  return (ftype.size() >= 2 && ftype[0] == 'J' && ftype[1] == '0') ? tables.j0.data() : tables.j1.data();
}

double Spacing(int density) { return kLn10 / density; }

// Grid index of the largest grid radius not above r.
int GridIndexBelow(double r, double c) { return static_cast<int>(std::log(r) / c + kIndexBias) - kIndexBias; }

// Range mode: from one grid point below rLow to two above rHigh, inside the output limits.
TransformGrid RangeGrid(double rLow, double rHigh, double c) {
  const double lo = std::max(rLow, std::exp(kLowestOutputIndex * c));
  const double hi = std::min(rHigh, std::exp(kHighestOutputIndex * c));
  const int below = std::max(GridIndexBelow(lo, c), kLowestOutputIndex + 1);
  const int above = std::max(std::min(GridIndexBelow(hi, c), kHighestOutputIndex - 2), below);
  return {below - 1, above + 2, 1.0};
}

// Single mode: output 0 at r, inside the output limits.
TransformGrid SingleGrid(double r, double c) {
  const double x = std::min(std::max(r, std::exp(kLowestOutputIndex * c)), std::exp(kHighestOutputIndex * c));
  return {0, 0, x};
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

// A tail step is converged when no component with a non-zero sum changed by a relative amount of at
// least the tolerance (a NaN ratio does not hold the tail back).
bool StepConverged(const double* sums, const double* increments, int components, double tolerance) {
  for (int c = 0; c < components; ++c) {
    if (sums[c] != 0.0 && std::fabs(increments[c] / sums[c]) >= tolerance) return false;
  }
  return true;
}

// A tail ends after two converged steps in a row: one small step alone may come from a tap near a
// zero crossing of the filter, with larger terms still to follow.
class TailEnd {
 public:
  bool After(bool converged) {
    const bool done = converged && previous_;
    previous_ = converged;
    return done;
  }

 private:
  bool previous_ = false;
};

bool AllZero(const double* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (values[i] != 0.0) return false;
  }
  return true;
}

// The one transform core. values[c * outputs + k] for component c of output first + k. The first
// output's sums run over the core block and then its two tails; a range transform then extends the
// upper tail for its last output and forms every output from all held rows.
void LaggedConvolution(FhtForwardWorkspace& ws, const TransformRequest& q, FhtKernel& kernel, double t,
                       double* values) {
  const double c = Spacing(q.density);
  const TransformGrid& g = q.grid;
  const int components = kernel.Components();
  const int converging = kernel.ConvergenceComponents();
  const int outputs = g.last - g.first + 1;
  const int batchSize = std::max(q.batchSize, 1);

  // Rows of grid indices first - kLastTap .. last - kFirstTap, every index any output can reach.
  const int rowBase = g.first - kLastTap;
  ws.kernelValues.resize(static_cast<std::size_t>(outputs - 1 + HankelFilterTables::kTapCount) * components);
  ws.lambdaBatch.resize(batchSize);
  ws.kernelBatch.resize(static_cast<std::size_t>(components) * batchSize);
  ws.accumulators.assign(2 * static_cast<std::size_t>(components), 0.0);
  double* lambdas = ws.lambdaBatch.data();
  double* batch = ws.kernelBatch.data();
  double* sums = ws.accumulators.data();
  double* inc = sums + components;
  auto row = [&](int j) { return ws.kernelValues.data() + static_cast<std::size_t>(j - rowBase) * components; };
  auto store = [&](int j, double lambda, const double* src, int stride) {
    const double weight = LambdaWeight(lambda, q.lambdaPower);
    double* dst = row(j);
    for (int col = 0; col < components; ++col) dst[col] = src[col * stride] * weight;
  };
  auto tap = [&](int k, int j) { return q.taps[k - j - kFirstTap]; };

  // Core block, in batches.
  const int coreEnd = std::min(g.first + kCoreDecades * q.density, g.first - kFirstTap);
  for (int j0 = g.first; j0 <= coreEnd; j0 += batchSize) {
    const int count = std::min(batchSize, coreEnd + 1 - j0);
    for (int i = 0; i < count; ++i) lambdas[i] = std::exp(-c * (j0 + i)) / g.scale;
    kernel.Evaluate(lambdas, count, t, batch);
    for (int i = 0; i < count; ++i) store(j0 + i, lambdas[i], batch + i, count);
  }
  for (int j = g.first; j <= coreEnd; ++j) {
    const double w = tap(g.first, j);
    const double* src = row(j);
    for (int col = 0; col < components; ++col) sums[col] += src[col] * w;
  }

  // Evaluates grid index j into its row and adds its term of output k to the sums; true when the
  // step converged.
  auto step = [&](int k, int j) {
    const double lambda = std::exp(-c * j) / g.scale;
    kernel.Evaluate(&lambda, 1, t, batch);
    store(j, lambda, batch, 1);
    const double w = tap(k, j);
    const double* src = row(j);
    for (int col = 0; col < components; ++col) {
      inc[col] = src[col] * w;
      sums[col] += inc[col];
    }
    return StepConverged(sums, inc, converging, q.tolerance);
  };

  int low = g.first, high = coreEnd;
  if (!AllZero(sums, converging)) {
    TailEnd upper, lower, last;
    while (high < g.first - kFirstTap) {
      if (upper.After(step(g.first, ++high))) break;
    }
    while (low > g.first - kLastTap) {
      if (lower.After(step(g.first, --low))) break;
    }
    if (outputs > 1) {
      // The last output: its sums over the rows held so far, then its own upper tail.
      std::fill(sums, sums + components, 0.0);
      for (int j = std::max(low, g.last - kLastTap); j <= high; ++j) {
        const double w = tap(g.last, j);
        const double* src = row(j);
        for (int col = 0; col < components; ++col) sums[col] += src[col] * w;
      }
      while (high < g.last - kFirstTap) {
        if (last.After(step(g.last, ++high))) break;
      }
    }
  }

  if (outputs == 1) {
    for (int col = 0; col < components; ++col) values[col] = sums[col] / g.scale;
    return;
  }
  for (int k = g.first; k <= g.last; ++k) {
    const int from = std::max(low, k - kLastTap);
    const int to = std::min(high, k - kFirstTap);
    const double radius = g.scale * std::exp(c * k);
    for (int col = 0; col < components; ++col) {
      double sum = 0.0;
      for (int j = from; j <= to; ++j) sum += row(j)[col] * tap(k, j);
      values[static_cast<std::size_t>(col) * outputs + (k - g.first)] = sum / radius;
    }
  }
}

// Sizes result for the grid and runs the core into it.
void TransformInto(FhtForwardWorkspace& ws, const TransformRequest& q, FhtKernel& kernel, double t,
                   FhtResponseBuffer& result) {
  const double c = Spacing(q.density);
  const int outputs = q.grid.last - q.grid.first + 1;
  const int components = kernel.Components();
  result.count = outputs;
  result.columnCount = components;
  result.abscissae.resize(outputs);
  for (int k = 0; k < outputs; ++k) {
    result.abscissae[k] = outputs == 1 ? q.grid.scale : q.grid.scale * std::exp(c * (q.grid.first + k));
  }
  result.values.assign(static_cast<std::size_t>(outputs) * components, 0.0);
  LaggedConvolution(ws, q, kernel, t, result.values.data());
}

}  // namespace

const HankelFilterTables& UseFilterDensity(FhtForwardWorkspace& workspace, int density) {
  if (density <= 0) density = kDefaultDensity;
  if (workspace.tables == nullptr || workspace.filterDensity != density) {
    workspace.tables = &SharedHankelFilterTables(density);
    workspace.filterDensity = density;
  }
  return *workspace.tables;
}

void FHT(FhtForwardWorkspace& ws, std::string_view ftype, int pointsPerDecade, double rLow, double rHigh,
         FhtKernel& kernel, double t, int lambdaPower, double tolerance, FhtResponseBuffer& result) {
  TransformRequest q;
  q.density = pointsPerDecade > 0 ? pointsPerDecade : kDefaultDensity;
  const HankelFilterTables& tables = UseFilterDensity(ws, q.density);
  if (ftype.size() < 2 || ftype[0] != 'J' || (ftype[1] != '0' && ftype[1] != '1')) {
    throw std::runtime_error("FHT: invalid ftype");
  }
  q.taps = SelectTaps(tables, ftype);
  const double c = Spacing(q.density);
  q.grid = rHigh < 0.0 ? SingleGrid(rLow, c) : RangeGrid(rLow, rHigh, c);
  q.lambdaPower = lambdaPower;
  q.tolerance = tolerance;
  TransformInto(ws, q, kernel, t, result);
}

void ComputeCircularLoopTransient(FhtForwardWorkspace& ws, std::string_view ftype, double r, FhtKernel& kernel,
                                  double t, int batchSize, double* out, double tolerance) {
  TransformRequest q;
  q.taps = SelectTaps(UseFilterDensity(ws, kDefaultDensity), ftype);
  q.grid = SingleGrid(r, Spacing(kDefaultDensity));
  q.batchSize = batchSize;
  q.tolerance = tolerance;
  LaggedConvolution(ws, q, kernel, t, out);
}

void ComputeSegmentedLoopTransient(FhtForwardWorkspace& ws, std::string_view ftype, int density, double rLow,
                                   double rHigh, FhtKernel& kernel, double t, int batchSize, FhtResponseBuffer& result,
                                   double tolerance) {
  TransformRequest q;
  q.density = density >= 1 ? density : kDefaultDensity;
  q.taps = SelectTaps(UseFilterDensity(ws, q.density), ftype);
  q.grid = RangeGrid(rLow, rHigh, Spacing(q.density));
  q.batchSize = batchSize;
  q.tolerance = tolerance;
  TransformInto(ws, q, kernel, t, result);
}

}  // namespace inversion

/*
 * Tabulates the layered-earth field against radius for one time, by a lagged Hankel convolution
 * inside a Gaver-Stehfest sum. RunTransform first tries the memo, then lays out the radius grid,
 * fills wavenumber and layer arrays, evaluates the kernels for each term, and sums them radius by
 * radius. The shared LaplaceWorkspace carries inputs such as time, weights and filter, the caches
 * in between, and the finished tables. Wavenumbers and layer arrays must be ready before a kernel
 * is evaluated, since both kernel routines read them. A successful run also leaves a tap window
 * that the next time starts from.
 */
#include "engine/forward/laplace/laplace_transform.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "engine/forward/deterministic_exp.h"

namespace inversion {
namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr double kMu0 = 1.2566370614359173e-6;
constexpr double kTwoPi = 6.283185307179586;
constexpr int kTaps = kLaplaceTapCount;
// Lanes in the kernel's stack arrays, and so the largest number of wavenumbers one call can
// compute.
constexpr int kBatch = 128;

// Tap numbers run from negative to positive; this gives the zero-based offset into the tap,
// wavenumber and kernel arrays.
int Slot(int k) { return k - kLaplaceFirstTap; }

// A divisor of magnitude below 1e-30 becomes 1e-30 with its sign (+ for 0).
double Guard(double d) {
  if (std::fabs(d) >= 1e-30) return d;
  return d < 0.0 ? -1e-30 : 1e-30;
}

// The tolerance is absolute, 1e-9, up to magnitude 1 and relative above it. On a time grid of ten
// samples per decade from 1e-8 s the closest neighbours differ by about 2.6e-9, so they still
// count as different times.
bool NearlyEqual(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)}); }

// Product of first-order responses 1 / (1 + s / (2 pi f)): s = 2 pi f gives 1/2 for that cut-off.
// An empty list gives 1, and a factor whose denominator vanishes is left out.
double LowPass(double s, const std::vector<double>& cutoffs) {
  double h = 1.0;
  for (double f : cutoffs) {
    const double den = 1.0 + s / (kTwoPi * f);
    if (std::fabs(den) >= 1e-30) h /= den;
  }
  return h;
}

// The kernels index these arrays without further checks, so their sizes must match the model's
// layer count. A single layer has no interface, hence empty thickness and contrast.
bool LayerArraysReady(const LaplaceWorkspace& ws, int n) {
  const auto sz = [](const std::vector<double>& v) { return static_cast<int>(v.size()); };
  return n > 0 && sz(ws.sigma) == n && sz(ws.factor) == n && sz(ws.sigmaFactor) == n && sz(ws.thickness) == n - 1 &&
         sz(ws.contrast) == n - 1;
}

// Batch size for a kernel evaluation, 0 when the arguments leave nothing to compute.
int BatchCount(const LaplaceFieldContext& c, int first, int count) {
  if (first < kLaplaceFirstTap || first > kLaplaceLastTap) return 0;
  // Cuts the batch at the filter's end and at the lane count: first = 128 and count = 4 give 3,
  // because tap 130 is the last.
  const int n = std::min({count, kLaplaceLastTap + 1 - first, kBatch});
  if (n < 1 || !LayerArraysReady(*c.workspace, c.model->layerCount)) return 0;
  return n;
}

// Reads the table when it is valid; otherwise computes q^k / r0 and stores it, leaving lambda2
// untouched.
double Lambda(LaplaceWorkspace& ws, int k) {
  if (!ws.wavenumbersValid) ws.lambda[Slot(k)] = std::pow(ws.ratio, k) / ws.firstRadius;
  return ws.lambda[Slot(k)];
}

// The state of the transform while it sums one time's table.
struct TransformRun {
  const LaplaceFieldContext& context;
  LaplaceWorkspace& ws;
  bool derivatives;
  int layers;
  std::array<double, kMaxStehfestTerms> s{};
  std::array<double, kMaxStehfestTerms> lowPass{};

  // One row of kTaps values per Stehfest term; the radius is absent from the index because the
  // kernel does not depend on it.
  double& K(int k, int term) { return ws.kernel[static_cast<std::size_t>(term) * kTaps + Slot(k)]; }
  bool Computed(int k, int term) const {
    return ws.kernelComputed[static_cast<std::size_t>(term) * kTaps + Slot(k)] != 0;
  }
  // Both routines set the same computed flag, but only the derivative one fills kernelDerivatives.
  // A derivative run must therefore use it for every batch, or a flagged tap would contribute zero
  // derivatives.
  int Evaluate(int first, int count, int term) {
    return derivatives ? J1InvLapTransDerivativeKernel(context, s[term], first, count, term)
                       : EvaluateLaplaceLayerKernel(context, s[term], first, count, term);
  }
  // lambda_k^2 tap(k + d) K(k, term); 0 when the tap lies outside the filter.
  double Term(int k, int d, int term) {
    // With lambda_k = q^k / r0 and r_d = r0 q^d the product lambda_k r_d is q^(k + d), so moving
    // to the next radius only shifts the tap.
    const int n = k + d;
    if (n < kLaplaceFirstTap || n > kLaplaceLastTap) return 0.0;
    // A missing kernel is computed on demand, four taps at a time. The second check covers an
    // evaluation that computed nothing.
    if (!Computed(k, term)) Evaluate(k, 4, term);
    if (!Computed(k, term)) return 0.0;
    return ws.lambda2[Slot(k)] * ws.filter->taps[Slot(n)] * K(k, term);
  }
};

int Fail(int status, const char* name, const LaplaceWorkspace& ws) {
  const std::string text = LaplaceTransformMessage(status, name, ws);
  if (!text.empty()) WriteLaplaceError(text);
  return status;
}

int RunTransform(const LaplaceFieldContext& c, double rLow, double rHigh, bool derivatives) {
  LaplaceWorkspace& ws = *c.workspace;
  const LaplaceEarthModel& model = *c.model;
  const char* name = derivatives ? "J1InvLapTrans_ConductivityDerivatives" : "J1InvLapTrans";
  const double t = ws.time;

  // The model, cut-offs and response kind are not part of this key, so a caller that changes them
  // must reset the memo first. A plain request can reuse a derivative run, whose values are filled
  // too; a derivative request needs stored derivatives for the same layer count.
  if (ws.memoValid && NearlyEqual(t, ws.lastTime) && NearlyEqual(rLow, ws.lastLow) && NearlyEqual(rHigh, ws.lastHigh) &&
      c.fieldComponent == ws.lastComponent &&
      (!derivatives || (ws.derivativesValid && ws.derivativeLayers == model.layerCount))) {
    return 0;
  }
  // The memo is invalidated before anything can fail, so an early return cannot pass off a partly
  // filled table as a result. The old flag is kept to decide whether the previous window may be
  // continued.
  const bool hadMemo = ws.memoValid;
  ws.radiiLogarithmic = false;
  ws.memoValid = false;
  ws.derivativesValid = false;

  const LaplaceHankelFilter* filter = ws.filter;
  if (filter == nullptr || filter->taps.empty()) return Fail(kFilterMissing, name, ws);
  if (rLow > rHigh) return Fail(kRadiusRangeReversed, name, ws);
  // Heights above ground are negative z, so the exponent lambda (zTx + zRx) is at most zero and
  // the kernel decays with lambda.
  if (c.sourceZ > 0.0 || c.receiverZ > 0.0) return Fail(kInsideGround, name, ws);
  const int nDec = filter->nDec;
  if (nDec < 1) return Fail(kInvalidDensity, name, ws);

  // Without a preceding success, or with an unusable window, summation starts from the default 56
  // taps.
  if (!hadMemo || ws.windowLow < kLaplaceFirstTap || ws.windowHigh > kLaplaceLastTap || ws.windowLow >= ws.windowHigh) {
    ws.windowLow = -63;
    ws.windowHigh = -8;
  }

  // Radius grid aligned with the filter.
  int status = 0;
  // Index of the first radius, 10^(m0 / nDec). With nDec = 10 and rLow = 25, log10 gives 13.98, m0
  // becomes 13 and the grid starts at 19.95. The floor of 1e-10 keeps the logarithm finite for a
  // zero radius.
  int m0 = static_cast<int>(std::trunc(std::log10(std::max(1e-10, rLow)) * nDec));
  if (m0 < filter->firstIndex) {
    m0 = filter->firstIndex;
    status = kFirstGridClamped;
  }
  const double hi = std::max(1e-10, rHigh);
  int m1 = static_cast<int>(std::trunc(std::log10(hi) * nDec + 1.0));
  // The added 1 above selects the node past rHigh, which is one too many when rHigh is itself a
  // node. With nDec = 10, rHigh = 100 gives 21 and is brought back to 20, while rHigh = 120 keeps
  // 21, a radius of 125.9.
  if (std::fabs(1.0 - std::pow(10.0, static_cast<double>(1 - m1) / nDec) * hi) < 1e-6) --m1;
  if (m1 > filter->lastIndex) {
    m1 = filter->lastIndex;
    // Clamping is reported but does not stop the run; when both ends are clamped, the first end's
    // status is returned.
    if (status == 0) status = kLastGridClamped;
  }
  if (m1 < m0) return Fail(kNoRadii, name, ws);
  const int nOut = m1 - m0 + 1;
  ws.radii.resize(nOut);
  ws.values.assign(nOut, 0.0);
  const double q = std::pow(10.0, 1.0 / nDec);
  const double r0 = std::pow(10.0, static_cast<double>(m0) / nDec);
  ws.radii[0] = r0;
  for (int d = 1; d < nOut; ++d) ws.radii[d] = ws.radii[d - 1] * q;
  ws.firstGrid = m0;
  ws.lastGrid = m1;

  ComputeLaplaceFilterWavenumbers(ws, r0, q);
  PrepareLaplaceLayerArrays(model, ws);
  const int n = model.layerCount;
  // Cached kernels belong to one time, through s, and to one radius grid, through lambda, so they
  // are cleared on each run that misses the memo.
  ws.kernel.assign(static_cast<std::size_t>(kKernelCacheTerms) * kTaps, 0.0);
  ws.kernelComputed.assign(static_cast<std::size_t>(kKernelCacheTerms) * kTaps, 0);
  if (derivatives) {
    ws.derivativeLayers = n;
    // The result holds one block of nOut radii per layer, whereas kernelDerivatives holds n layers
    // together for each term and tap.
    ws.derivatives.assign(static_cast<std::size_t>(nOut) * n, 0.0);
    ws.kernelDerivatives.assign(static_cast<std::size_t>(kKernelCacheTerms) * kTaps * n, 0.0);
  }

  const int terms = ws.termCount;
  // Bounds the term index before it is used on the fixed-size arrays of TransformRun.
  if (terms < 1 || terms > kMaxStehfestTerms || terms % 2 != 0) return Fail(kInvalidTermCount, name, ws);
  // Stehfest weights alternate in sign and grow with the number of terms, so cancellation
  // magnifies truncation errors and longer sums need a tighter tolerance.
  const double tol = terms <= 8 ? 1e-11 : (terms <= 12 ? 1e-13 : 1e-14);

  TransformRun run{c, ws, derivatives, n, {}, {}};
  for (int i = 0; i < terms; ++i) {
    // Stehfest samples the transform at real points i ln 2 / t: for t = 1e-3 s the first is about
    // 693 and the second 1386.
    run.s[i] = (i + 1) * kLn2 / t;
    run.lowPass[i] = LowPass(run.s[i], ws.cutoffs);
  }
  // One evaluation covers at most kBatch taps, so a wider window is cut to be filled by a single
  // call per term.
  if (ws.windowHigh - ws.windowLow >= kBatch) ws.windowHigh = ws.windowLow + kBatch - 1;
  const int wlo = ws.windowLow, whi = ws.windowHigh;
  for (int i = 0; i < terms; ++i) run.Evaluate(wlo, whi - wlo + 1, i);

  const int power = c.responseKind == kStepResponse ? 1 : (c.responseKind == kRampResponse ? 2 : 0);
  // Started crossed over, so that nextLow > nextHigh afterwards means no term was significant.
  int nextLow = kLaplaceLastTap, nextHigh = kLaplaceFirstTap;
  std::vector<double> derivativeSum(derivatives ? n : 0);
  for (int d = 0; d < nOut; ++d) {
    double value = 0.0;
    std::fill(derivativeSum.begin(), derivativeSum.end(), 0.0);
    for (int i = 0; i < terms; ++i) {
      double sum = 0.0;
      for (int k = wlo; k <= whi; ++k) sum += run.Term(k, d, i);
      int top = whi;
      // Widens the window upwards in steps of up to four taps until its outermost term is below
      // tol relative to the sum: a top of -8 adds -7 to -4. A zero sum skips the test, which would
      // otherwise divide by zero. Needing a tap beyond the filter is an error, not a silent
      // truncation.
      while (sum != 0.0 && std::fabs(run.Term(top, d, i) / sum) >= tol) {
        if (top + 1 + d > kLaplaceLastTap || top > kLaplaceLastTap - 1) return Fail(kUpperRangeExceeded, name, ws);
        const int count = std::min(4, kLaplaceLastTap - top);
        if (run.Evaluate(top + 1, count, i) < 1) break;
        for (int k = top + 1; k <= top + count; ++k) sum += run.Term(k, d, i);
        top += count;
      }
      int bottom = wlo;
      while (sum != 0.0 && std::fabs(run.Term(bottom, d, i) / sum) >= tol) {
        if (bottom - 1 + d < kLaplaceFirstTap || bottom < kLaplaceFirstTap + 1) {
          return Fail(kLowerRangeExceeded, name, ws);
        }
        // Steps four taps down without passing the filter's start: a bottom two above the first
        // tap yields a start at that first tap and a batch of two.
        const int start = std::max(bottom, kLaplaceFirstTap + 4) - 4;
        if (start > bottom - 1 || run.Evaluate(start, bottom - start, i) < 1) break;
        for (int k = start; k < bottom; ++k) sum += run.Term(k, d, i);
        bottom = start;
      }
      // The significant part of this sum sets the next time's window.
      const double w = sum != 0.0 ? 1.0 / sum : 0.0;
      for (int k = bottom; k <= top; ++k) {
        if (std::fabs(run.Term(k, d, i) * w) > tol) {
          nextLow = std::min(nextLow, k);
          nextHigh = std::max(nextHigh, k);
        }
      }
      double scale = 1.0;
      // Division by s^p applies the response kind: once for a step, twice for a ramp, not at all
      // for an impulse.
      for (int p = 0; p < power; ++p) scale /= run.s[i];
      if (!ws.cutoffs.empty()) scale *= run.lowPass[i];
      const double weight = ws.weights[i] * scale;
      value += weight * sum;
      if (derivatives) {
        // Derivatives use the same taps and weight as the value, because both are linear in the
        // kernel; convergence was judged on the value alone.
        for (int k = bottom; k <= top; ++k) {
          const int tap = k + d;
          if (tap < kLaplaceFirstTap || tap > kLaplaceLastTap || !run.Computed(k, i)) continue;
          const double f = ws.lambda2[Slot(k)] * filter->taps[Slot(tap)];
          const double* dk = &ws.kernelDerivatives[(static_cast<std::size_t>(i) * kTaps + Slot(k)) * n];
          for (int j = 0; j < n; ++j) derivativeSum[j] += weight * f * dk[j];
        }
      }
    }
    const double r = ws.radii[d];
    // ln 2 / t is the Stehfest prefactor, and 1 / r comes from tabulating the Hankel filter in the
    // product lambda r.
    ws.values[d] = r != 0.0 ? (kLn2 / t) * value / r : 0.0;
    if (derivatives) {
      for (int j = 0; j < n; ++j) {
        ws.derivatives[static_cast<std::size_t>(j) * nOut + d] = r != 0.0 ? (kLn2 / t) * derivativeSum[j] / r : 0.0;
      }
    }
  }
  if (nextLow <= nextHigh) {
    ws.windowLow = std::max(nextLow, kLaplaceFirstTap);
    // Keeps the window at least two taps wide, since the next run rejects one with low >= high: a
    // lone significant tap -20 gives -20 to -19.
    ws.windowHigh = std::min(std::max(nextHigh, nextLow + 1), kLaplaceLastTap);
  }

  // Reached only after a complete table, clamped or not. The requested radii are stored, not the
  // clamped ones, so that a repeated request matches.
  ws.memoValid = true;
  ws.derivativesValid = derivatives;
  ws.lastTime = t;
  ws.lastLow = rLow;
  ws.lastHigh = rHigh;
  ws.lastComponent = c.fieldComponent;
  return status;
}

}  // namespace

std::string LaplaceTransformMessage(int status, const char* name, const LaplaceWorkspace& workspace) {
  std::ostringstream out;
  switch (status) {
    case kFilterMissing:
      out << "Error: Hankel filter not initialized (empty weights)\n";
      break;
    case kRadiusRangeReversed:
      out << "Error: RLo > RHi in " << name << "\n";
      break;
    case kInsideGround:
      out << "Error: Tx/Rx inside ground is not supported by " << name << "\n";
      break;
    case kInvalidDensity:
      out << "Error: Invalid filter nDec = " << (workspace.filter != nullptr ? workspace.filter->nDec : 0) << "\n";
      break;
    case kNoRadii:
      out << "Error: no sampling points available (nOut <= 0)\n";
      break;
    case kInvalidTermCount:
      out << "Error: Invalid J_Laplace = " << workspace.termCount << " (must be even, <= " << kMaxStehfestTerms
          << ")\n";
      break;
    case kUpperRangeExceeded:
      out << "Error: exceeded upper Hankel coefficient range\n";
      break;
    case kLowerRangeExceeded:
      out << "Error: exceeded lower Hankel coefficient range\n";
      break;
    default:
      break;
  }
  return out.str();
}

int J1InvLapTrans(const LaplaceFieldContext& context, double rLow, double rHigh) {
  return RunTransform(context, rLow, rHigh, false);
}

int J1InvLapTrans_ConductivityDerivatives(const LaplaceFieldContext& context, double rLow, double rHigh) {
  return RunTransform(context, rLow, rHigh, true);
}

void ComputeLaplaceFilterWavenumbers(LaplaceWorkspace& ws, double firstRadius, double ratio) {
  // The negated comparisons also catch NaN, which a plain <= 0 test would let through.
  if (!(firstRadius > 0.0) || !(ratio > 0.0)) {
    ws.lambda.fill(0.0);
    ws.lambda2.fill(0.0);
    ws.wavenumbersValid = false;
    ws.firstRadius = ws.ratio = 0.0;
    return;
  }
  ws.firstRadius = firstRadius;
  ws.ratio = ratio;
  // Filled outwards from k = 0 by repeated multiplication and division: r0 = 10 and ten steps per
  // decade give 0.1 at k = 0, 1 at k = 10 and 0.01 at k = -10.
  const int zero = Slot(0);
  ws.lambda[zero] = 1.0 / firstRadius;
  for (int k = 1; k <= kLaplaceLastTap; ++k) ws.lambda[zero + k] = ws.lambda[zero + k - 1] * ratio;
  for (int k = -1; k >= kLaplaceFirstTap; --k) ws.lambda[zero + k] = ws.lambda[zero + k + 1] / ratio;
  for (int i = 0; i < kTaps; ++i) ws.lambda2[i] = ws.lambda[i] * ws.lambda[i];
  ws.wavenumbersValid = true;
}

void PrepareLaplaceLayerArrays(const LaplaceEarthModel& model, LaplaceWorkspace& ws) {
  const int n = std::max(model.layerCount, 0);
  ws.sigma.resize(n);
  ws.factor.resize(n);
  ws.sigmaFactor.resize(n);
  ws.thickness.resize(n > 0 ? n - 1 : 0);
  ws.contrast.resize(n > 0 ? n - 1 : 0);
  for (int j = 0; j < n; ++j) {
    const std::size_t u = static_cast<std::size_t>(j);
    // A positive conductivity takes precedence over resistivity; otherwise a resistivity of 50
    // gives 0.02, and zero or absent gives 0. An absent layer factor counts as 1.
    if (u < model.conductivity.size() && model.conductivity[u] > 0.0) {
      ws.sigma[j] = model.conductivity[u];
    } else {
      const double rho = u < model.resistivity.size() ? model.resistivity[u] : 0.0;
      ws.sigma[j] = rho != 0.0 ? 1.0 / rho : 0.0;
    }
    ws.factor[j] = u < model.layerFactor.size() ? model.layerFactor[u] : 1.0;
    ws.sigmaFactor[j] = ws.sigma[j] * ws.factor[j];
  }
  for (int j = 0; j + 1 < n; ++j) {
    const std::size_t u = static_cast<std::size_t>(j);
    ws.thickness[j] = u < model.thickness.size() ? model.thickness[u] : 0.0;
    // Multiplied by s mu0 this equals u_j^2 - u_(j+1)^2, which lets the kernels form reflection
    // coefficients without subtracting nearly equal roots.
    ws.contrast[j] = ws.sigmaFactor[j] - ws.sigmaFactor[j + 1];
  }
}

int EvaluateLaplaceLayerKernel(const LaplaceFieldContext& c, double s, int first, int count, int term) {
  const int batch = BatchCount(c, first, count);
  if (batch == 0) return 0;
  LaplaceWorkspace& ws = *c.workspace;
  const int n = c.model->layerCount;
  const double sMu = s * kMu0;
  const double heights = c.sourceZ + c.receiverZ;
  // Structure of arrays over the batch: every lane runs the same operations, the exponentials in
  // one batched call.
  double l[kBatch], l2[kBatch], below[kBatch], refl[kBatch], u[kBatch], e[kBatch];
  for (int b = 0; b < batch; ++b) {
    l[b] = Lambda(ws, first + b);
    l2[b] = l[b] * l[b];
    // The recursion starts in the bottom half-space, from which nothing is reflected. With one
    // layer the loop below does not run and this u serves the surface step directly.
    below[b] = std::sqrt(std::max(0.0, l2[b] + ws.sigmaFactor[n - 1] * sMu));
    refl[b] = 0.0;
  }
  for (int j = n - 2; j >= 0; --j) {
    const double a = ws.sigmaFactor[j] * sMu;
    const double delta = ws.contrast[j] * sMu;
    const double h = ws.thickness[j];
    for (int b = 0; b < batch; ++b) {
      u[b] = std::sqrt(std::max(0.0, l2[b] + a));
      e[b] = -2.0 * h * u[b];
    }
    DeterministicExp(e, e, batch);
    for (int b = 0; b < batch; ++b) {
      const double sum = u[b] + below[b];
      // Equals (u_j - u_(j+1)) / (u_j + u_(j+1)). With roots 7 and 5, delta is 24 and 24 / 144 =
      // 1/6, the same as 2 / 12.
      const double r = sum != 0.0 ? delta / (sum * sum) : 0.0;
      // Joins the reflection from below with this interface's and applies the two-way decay
      // through layer j. It must use below before the next line replaces it with this layer's root
      // for the interface above.
      refl[b] = (refl[b] + r) * e[b] / Guard(1.0 + refl[b] * r);
      below[b] = u[b];
    }
  }
  for (int b = 0; b < batch; ++b) e[b] = l[b] * heights;
  DeterministicExp(e, e, batch);
  const double a0 = ws.sigmaFactor[0] * sMu;
  for (int b = 0; b < batch; ++b) {
    const double sum = below[b] + l[b];
    // Air-earth coefficient (lambda - u_0) / (lambda + u_0): lambda = 3 and a0 = 16 give u_0 = 5
    // and -16 / 64 = -0.25.
    const double ra = sum != 0.0 ? -a0 / (sum * sum) : 0.0;
    const double rs = (refl[b] + ra) / Guard(1.0 + refl[b] * ra);
    const std::size_t slot = static_cast<std::size_t>(term) * kTaps + Slot(first + b);
    ws.kernel[slot] = e[b] * rs / Guard(l[b]);
    ws.kernelComputed[slot] = 1;
  }
  return batch;
}

// Runs the same recursion for one wavenumber at a time but keeps each intermediate value, then
// walks back from the surface downwards. One reverse pass yields the derivatives for all layers,
// with no re-evaluation per layer.
int J1InvLapTransDerivativeKernel(const LaplaceFieldContext& c, double s, int first, int count, int term) {
  const int batch = BatchCount(c, first, count);
  if (batch == 0) return 0;
  LaplaceWorkspace& ws = *c.workspace;
  const int n = c.model->layerCount;
  const double sMu = s * kMu0;
  const double heights = c.sourceZ + c.receiverZ;
  // Per-layer scratch of the forward and the reverse pass, kept in the workspace.
  std::vector<double>& scratch = ws.adjointScratch;
  // Five blocks of n and two of n + 1 values. The pointers are taken after the resize because it
  // may move the storage.
  scratch.resize(7 * static_cast<std::size_t>(n) + 2);
  double* u = scratch.data();
  double* r = u + n;
  double* e = r + n;
  double* refl = e + n;         // n + 1 values
  double* adjR = refl + n + 1;  // n + 1 values
  double* adjU = adjR + n + 1;
  double* direct = adjU + n;
  for (int b = 0; b < batch; ++b) {
    const int k = first + b;
    const double l = Lambda(ws, k);
    const double l2 = l * l;
    for (int j = 0; j < n; ++j) u[j] = std::sqrt(std::max(0.0, l2 + ws.sigmaFactor[j] * sMu));
    refl[n - 1] = 0.0;  // R below the last interface
    for (int j = n - 2; j >= 0; --j) {
      const double sum = u[j] + u[j + 1];
      r[j] = sum != 0.0 ? ws.contrast[j] * sMu / (sum * sum) : 0.0;
      e[j] = DeterministicExp(-2.0 * ws.thickness[j] * u[j]);
      refl[j] = (refl[j + 1] + r[j]) * e[j] / Guard(1.0 + refl[j + 1] * r[j]);
    }
    const double sum0 = u[0] + l;
    const double ra = sum0 != 0.0 ? -ws.sigmaFactor[0] * sMu / (sum0 * sum0) : 0.0;
    const double da = Guard(1.0 + refl[0] * ra);
    const double g = DeterministicExp(l * heights) / Guard(l);
    const std::size_t slot = static_cast<std::size_t>(term) * kTaps + Slot(k);
    ws.kernel[slot] = g * (refl[0] + ra) / da;
    ws.kernelComputed[slot] = 1;

    // Reverse pass: adjoints of R_j, u_j and the direct conductivity terms.
    std::fill(adjR, adjR + n + 1, 0.0);
    std::fill(adjU, adjU + n, 0.0);
    std::fill(direct, direct + n, 0.0);
    // Derivative of (R + ra) / (1 + R ra) with respect to R, times g: with ra = -0.25 and R = 0
    // the factor is 0.9375.
    adjR[0] = g * (1.0 - ra * ra) / (da * da);
    if (sum0 != 0.0) {
      const double cs = g * (1.0 - refl[0] * refl[0]) / (da * da);
      // The surface coefficient depends on the top conductivity twice: directly through its
      // numerator here, and through u_0 in the next line.
      direct[0] -= cs * ws.factor[0] * sMu / (sum0 * sum0);
      adjU[0] -= 2.0 * ra * cs / sum0;
    }
    for (int j = 0; j + 1 < n; ++j) {
      // A zero adjoint passes nothing down, so the deeper entries also keep their initial zeros.
      if (adjR[j] == 0.0) continue;
      const double dj = Guard(1.0 + r[j] * refl[j + 1]);
      const double bj = e[j] * adjR[j] / (dj * dj);
      adjR[j + 1] += (1.0 - r[j] * r[j]) * bj;
      // The decay factor exp(-2 h u_j) contributes through u_j, with derivative -2 h times itself.
      adjU[j] -= 2.0 * adjR[j] * (r[j] + refl[j + 1]) * e[j] * ws.thickness[j] / dj;
      const double sum = u[j] + u[j + 1];
      if (sum != 0.0) {
        const double bp = bj * (1.0 - refl[j + 1] * refl[j + 1]);
        const double cj = bp * sMu / (sum * sum);
        // The two layers take opposite signs because the contrast is the upper product minus the
        // lower one.
        direct[j] += ws.factor[j] * cj;
        direct[j + 1] -= ws.factor[j + 1] * cj;
        const double ej = -2.0 * r[j] * bp / sum;
        adjU[j] += ej;
        adjU[j + 1] += ej;
      }
    }
    double* out = &ws.kernelDerivatives[slot * n];
    // Chain rule for u_j = sqrt(lambda^2 + sigma_j f_j s mu0), whose derivative by sigma_j is f_j
    // s mu0 / (2 u_j), added to the direct part.
    for (int j = 0; j < n; ++j) out[j] = direct[j] + adjU[j] * ws.factor[j] * (sMu / 2.0) / Guard(u[j]);
  }
  return batch;
}

}  // namespace inversion

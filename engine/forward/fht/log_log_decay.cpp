#include "engine/forward/fht/log_log_decay.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/forward/fht/decay_slopes.h"
#include "engine/forward/fht/hermite_cubic.h"

namespace inversion {
namespace {

// Node slopes of the log form come from up to 2 * 3 + 1 points: on the solver's grid of 10 per decade a
// seven-point stencil keeps the early-time knee of a decay (b nearly constant, its derivative rising
// steeply) to about 5e-5, five points only to about 4e-4. (Nine points would reach 1e-5 but already
// steer an IP inversion of a chargeable layer into a local minimum.)
constexpr size_t kMaxStencilHalfWidth = 3;

constexpr double kMaxStepRatio = 100.0;

// The largest local power |t b' / b| at which an interval keeps the log form wholly; from there to
// kLinearPower times it, the interval blends the log form into the linear one.
constexpr double kMaxLogPower = 5.0;
constexpr double kLinearPower = 1.5;

// The log form's weight at a node of normalised power p (1 at kMaxLogPower): 1 up to 1, 0 from kLinearPower
// on, a smooth step between (continuous with its derivative, which goes to `slope`).
double PowerWeight(double p, double* slope) {
  *slope = 0.0;
  if (p <= 1.0) return 1.0;
  if (!(p < kLinearPower)) return 0.0;
  const double x = (kLinearPower - p) / (kLinearPower - 1.0);
  *slope = -6.0 * x * (1.0 - x) / (kLinearPower - 1.0);
  return x * x * (3.0 - 2.0 * x);
}

}  // namespace

LogLogDecay::LogLogDecay(const std::vector<double>& times, const std::vector<double>& values) : t_(times), b_(values) {
  const size_t n = t_.size();
  b_.resize(n, 0.0);
  logT_.resize(n);
  for (size_t i = 0; i < n; ++i) logT_[i] = t_[i] > 0.0 ? std::log(t_[i]) : 0.0;
  if (n >= 2 && t_[0] > 0.0 && logT_[n - 1] > logT_[0]) {
    inverseLogStep_ = static_cast<double>(n - 1) / (logT_[n - 1] - logT_[0]);
  }
  logInterval_.assign(n > 0 ? n - 1 : 0, 0);
  for (size_t i = 0; i + 1 < n; ++i) {
    const bool sameSign = (b_[i] > 0.0 && b_[i + 1] > 0.0) || (b_[i] < 0.0 && b_[i + 1] < 0.0);
    // A step of more than kMaxStepRatio between neighbours (a local power beyond about 20 on the solver's
    // grid) is a value passing close to zero: its logarithm would steer the log slopes around it.
    const double ratio = sameSign ? b_[i + 1] / b_[i] : 0.0;
    logInterval_[i] = sameSign && t_[i] > 0.0 && ratio <= kMaxStepRatio && ratio >= 1.0 / kMaxStepRatio;
  }
  // Next to a zero the log slope t b' / b grows without bound and the cubic in ln|b| overshoots: an interval
  // keeps the log form only while the local power at both its nodes stays moderate, and blends it into the
  // linear form as a power grows beyond. The power comes from the samples alone, so an interval's form depends
  // on its neighbouring samples: at an end node the log secant to its neighbour; elsewhere t b' / b with the
  // linear form's three-point slope, which passes smoothly through a neighbour's zero, against what that
  // estimate gives for t^-kMaxLogPower on the node's spacing (power laws up to that power keep the log form).
  // A node beside a linear interval takes its log slope from the linear one, which is at most that estimate.
  threePoint_ = LinearSlopes(t_, b_);
  power_.assign(n, 0.0);
  powerWeight_.assign(n, 0.0);
  powerWeightSlope_.assign(n, 0.0);
  powerLimit_.assign(n, kMaxLogPower);
  for (size_t i = 0; i < n; ++i) {
    if (!((i > 0 && logInterval_[i - 1]) || (i + 1 < n && logInterval_[i]))) continue;
    if (i == 0 || i + 1 == n) {
      const size_t j = i == 0 ? 1 : n - 2;
      power_[i] = std::fabs(std::log(b_[j] / b_[i]) / (logT_[j] - logT_[i])) / kMaxLogPower;
    } else {
      const double before = t_[i - 1] / t_[i];
      const double after = t_[i + 1] / t_[i];
      if (before > 0.0) {
        powerLimit_[i] =
            std::fabs((std::pow(after, -kMaxLogPower) - std::pow(before, -kMaxLogPower)) / (after - before));
      }
      power_[i] = std::fabs(t_[i] / b_[i] * threePoint_[i]) / powerLimit_[i];
    }
    powerWeight_[i] = PowerWeight(power_[i], &powerWeightSlope_[i]);
  }
  weight_.assign(n > 0 ? n - 1 : 0, 0.0);
  for (size_t i = 0; i + 1 < n; ++i) {
    if (logInterval_[i]) weight_[i] = powerWeight_[i] * powerWeight_[i + 1];
    logInterval_[i] = weight_[i] > 0.0;
    if (logInterval_[i] && weight_[i] < 1.0) blended_ = true;
  }
  PrepareIntervals();
  if (blended_) candidates_.assign(n, {});
  curve_ = MakeCurve(logValue_, b_, nullptr, &candidates_);
  // The decay's own cubic on every interval, in powers of the distance from its start.
  cubics_.assign(n > 0 ? n - 1 : 0, {});
  if (blended_) linCubics_.assign(n - 1, {});
  for (size_t i = 0; i + 1 < n; ++i) {
    const bool log = logInterval_[i];
    const std::vector<double>& x = log ? logT_ : t_;
    const std::vector<double>& v = log ? curve_.logValue : curve_.linValue;
    const std::vector<double>& d = log ? curve_.logSlope : curve_.linSlope;
    cubics_[i] = HermiteCubic(x[i + 1] - x[i], v[i], v[i + 1], d[i], d[i + 1]);
    if (log && weight_[i] < 1.0) {
      linCubics_[i] = HermiteCubic(t_[i + 1] - t_[i], b_[i], b_[i + 1], curve_.linSlope[i], curve_.linSlope[i + 1]);
    }
  }
}

void LogLogDecay::PrepareIntervals() {
  const size_t n = t_.size();
  nodeWeight_.assign(n, 0.0);
  logValue_.assign(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    const bool left = i > 0 && logInterval_[i - 1];
    const bool right = i + 1 < n && logInterval_[i];
    if (n >= 2) nodeWeight_[i] = (i == 0 ? 1.0 : weight_[i - 1]) * (i + 1 == n ? 1.0 : weight_[i]);
    if (left || right) logValue_[i] = std::log(std::fabs(b_[i]));
  }
  // The centred stencils depend on the times and the intervals only: made once for every curve.
  static_assert(kStencilSize == 2 * kMaxStencilHalfWidth + 1);
  stencilHalfWidth_.assign(n, 0);
  stencilWeights_.assign(n * kStencilSize, 0.0);
  for (size_t i = 0; i < n; ++i) {
    size_t r = 0;
    while (r < kMaxStencilHalfWidth && i >= r + 1 && i + r + 1 < n && logInterval_[i - r - 1] && logInterval_[i + r]) {
      ++r;
    }
    stencilHalfWidth_[i] = static_cast<unsigned char>(r);
    if (r >= 2) StencilWeights(logT_, i, r, &stencilWeights_[i * kStencilSize]);
  }
  // A node blends where its own weight is partial or a stencil it could use reaches into a blended interval.
  blendNode_.assign(n, 0);
  if (blended_) {
    innerWeights_.assign(n * 5, 0.0);
    for (size_t i = 0; i < n; ++i) {
      if (!(nodeWeight_[i] > 0.0)) continue;
      bool partial = nodeWeight_[i] < 1.0;
      const size_t r = stencilHalfWidth_[i];
      for (size_t k = 2; k <= r; ++k) partial = partial || weight_[i - k] < 1.0 || weight_[i + k - 1] < 1.0;
      if (i == 0 && n >= 3 && logInterval_[1]) partial = partial || weight_[1] < 1.0;
      if (i + 1 == n && n >= 3 && logInterval_[n - 3]) partial = partial || weight_[n - 3] < 1.0;
      blendNode_[i] = partial;
      if (partial && r == 3) StencilWeights(logT_, i, 2, &innerWeights_[i * 5]);
    }
  }
  // Monotone limits of the linear form (Fritsch and Carlson) at the nodes beside an interval with a linear part,
  // decided on the decay's own samples and applied alike to every column (their linearisation): slope 0 where the
  // neighbouring secants differ in sign or the slope opposes them, at most three times the smaller secant, so
  // the cubic stays within what its nodes and slopes allow.
  linLimit_.assign(n, kSlopeKept);
  if (n < 2) return;
  const std::vector<double>& slopes = threePoint_;
  auto secant = [&](size_t i) { return Ratio(b_[i + 1] - b_[i], t_[i + 1] - t_[i]); };
  for (size_t i = 0; i < n; ++i) {
    const bool left = i > 0;
    const bool right = i + 1 < n;
    if (!((left && weight_[i - 1] < 1.0) || (right && weight_[i] < 1.0))) continue;
    const double dl = left ? secant(i - 1) : 0.0;
    const double dr = right ? secant(i) : 0.0;
    const double s = slopes[i];
    if ((left && right && dl * dr <= 0.0) || (left && s * dl < 0.0) || (right && s * dr < 0.0) ||
        (!left && dr == 0.0) || (!right && dl == 0.0)) {
      linLimit_[i] = kSlopeZero;
    } else if (left && (!right || std::fabs(dl) <= std::fabs(dr))) {
      if (std::fabs(s) > 3.0 * std::fabs(dl)) linLimit_[i] = kSlopeLeft;
    } else if (std::fabs(s) > 3.0 * std::fabs(dr)) {
      linLimit_[i] = kSlopeRight;
    }
  }
}

long LogLogDecay::IntervalOf(double q, double logQ) const {
  const size_t n = t_.size();
  if (n < 2 || !(q >= t_[0] && q <= t_[n - 1])) return -1;
  const long last = static_cast<long>(n) - 2;
  if (!(inverseLogStep_ > 0.0)) {
    const size_t k = static_cast<size_t>(std::upper_bound(t_.begin(), t_.end(), q) - t_.begin());
    return static_cast<long>(std::min(std::max<size_t>(k, 1) - 1, n - 2));
  }
  // The interval of an evenly spaced grid in ln t, corrected for rounding (and for any other grid): the last
  // interval whose start is not after q.
  const double guess = (logQ - logT_[0]) * inverseLogStep_;
  long i = guess >= 0.0 ? std::min(static_cast<long>(guess), last) : 0;
  while (i > 0 && t_[i] > q) --i;
  while (i < last && t_[i + 1] <= q) ++i;
  return i;
}

LogLogDecay::Point LogLogDecay::PointAt(double q) const {
  Point p;
  p.q = q;
  const double logQ = q > 0.0 ? std::log(q) : 0.0;
  p.interval = IntervalOf(q, logQ);
  if (p.interval < 0) return p;
  const std::array<double, 4>& c = cubics_[p.interval];
  if (!logInterval_[p.interval]) {
    p.value = Horner(c, q - t_[p.interval]);
    return p;
  }
  p.logQ = logQ;
  const double magnitude = std::exp(Horner(c, logQ - logT_[p.interval]));
  p.value = b_[p.interval] < 0.0 ? -magnitude : magnitude;
  const double w = weight_[p.interval];
  if (w < 1.0) p.value = w * p.value + (1.0 - w) * Horner(linCubics_[p.interval], q - t_[p.interval]);
  return p;
}

double LogLogDecay::At(double q, double outside) const {
  const Point p = PointAt(q);
  return p.interval < 0 ? outside : p.value;
}

double LogLogDecay::ColumnAt(const Curve& column, double q, double outside) const {
  const Point p = PointAt(q);
  return p.interval < 0 ? outside : ColumnAtPoint(column, p);
}

}  // namespace inversion

#include "engine/forward/fht/log_log_decay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace inversion {
namespace {

double Ratio(double num, double den) { return den == 0.0 ? 0.0 : num / den; }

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

// Three-point slopes in x with the ends extrapolated linearly from their neighbours.
std::vector<double> LinearSlopes(const std::vector<double>& x, const std::vector<double>& v) {
  const size_t n = x.size();
  std::vector<double> s(n, 0.0);
  if (n < 2) return s;
  for (size_t i = 1; i + 1 < n; ++i) s[i] = Ratio(v[i + 1] - v[i - 1], x[i + 1] - x[i - 1]);
  s[0] = Ratio(v[1] - v[0], x[1] - x[0]);
  s[n - 1] = Ratio(v[n - 1] - v[n - 2], x[n - 1] - x[n - 2]);
  if (n >= 3) {
    s[0] = 2.0 * s[0] - s[1];
    s[n - 1] = 2.0 * s[n - 1] - s[n - 2];
  }
  return s;
}

// Weights w[0..2r] of the derivative at x[i] of the polynomial of degree 2r through x[i-r..i+r].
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

// The cubic Hermite curve over [x0, x0 + h] through values v0, v1 with slopes s0, s1, in powers of x - x0.
std::array<double, 4> HermiteCubic(double h, double v0, double v1, double s0, double s1) {
  if (h == 0.0) return {v0, 0.0, 0.0, 0.0};
  const double delta = v1 - v0;
  return {v0, s0, (3.0 * delta - (2.0 * s0 + s1) * h) / (h * h), ((s0 + s1) * h - 2.0 * delta) / (h * h * h)};
}

double Horner(const std::array<double, 4>& c, double u) { return c[0] + u * (c[1] + u * (c[2] + u * c[3])); }

double Hermite(double x0, double x1, double v0, double v1, double s0, double s1, double q) {
  return Horner(HermiteCubic(x1 - x0, v0, v1, s0, s1), q - x0);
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

LogLogDecay::Curve LogLogDecay::MakeCurve(const std::vector<double>& logValue, const std::vector<double>& linValue,
                                          const Curve* decay, std::vector<std::array<double, 4>>* candidates) const {
  const size_t n = t_.size();
  Curve c;
  c.logValue = logValue;
  c.linValue = linValue;
  c.linSlope = LinearSlopes(t_, linValue);
  for (size_t i = 0; i < n; ++i) {
    if (linLimit_[i] == kSlopeZero) c.linSlope[i] = 0.0;
    if (linLimit_[i] == kSlopeLeft) c.linSlope[i] = 3.0 * Ratio(linValue[i] - linValue[i - 1], t_[i] - t_[i - 1]);
    if (linLimit_[i] == kSlopeRight) c.linSlope[i] = 3.0 * Ratio(linValue[i + 1] - linValue[i], t_[i + 1] - t_[i]);
  }
  // The interval weights; for a column their derivatives, through those of the node powers.
  if (decay == nullptr) {
    c.weight = weight_;
  } else {
    c.weight.assign(weight_.size(), 0.0);
    auto powerChange = [&](size_t i) {
      if (powerWeightSlope_[i] == 0.0) return 0.0;
      if (i == 0 || i + 1 == n) {
        const size_t j = i == 0 ? 1 : n - 2;
        const double dx = logT_[j] - logT_[i];
        const double sign = std::log(b_[j] / b_[i]) / dx < 0.0 ? -1.0 : 1.0;
        return sign * (logValue[j] - logValue[i]) / dx / powerLimit_[i];
      }
      const double slope = Ratio(linValue[i + 1] - linValue[i - 1], t_[i + 1] - t_[i - 1]);
      const double sign = t_[i] / b_[i] * threePoint_[i] < 0.0 ? -1.0 : 1.0;
      return sign * t_[i] / b_[i] * (slope - threePoint_[i] * logValue[i]) / powerLimit_[i];
    };
    for (size_t i = 0; i + 1 < n; ++i) {
      if (!(weight_[i] > 0.0 && weight_[i] < 1.0)) continue;
      c.weight[i] = powerWeightSlope_[i] * powerChange(i) * powerWeight_[i + 1] +
                    powerWeight_[i] * powerWeightSlope_[i + 1] * powerChange(i + 1);
    }
  }
  c.logSlope.assign(n, 0.0);
  const std::vector<double>& x = logT_;
  const std::vector<double>& v = logValue;
  auto secant = [&](size_t i) { return (v[i + 1] - v[i]) / (x[i + 1] - x[i]); };
  auto central = [&](size_t i) { return (v[i + 1] - v[i - 1]) / (x[i + 1] - x[i - 1]); };
  auto stencil = [&](size_t i, size_t r, const double* w) {
    double d = 0.0;
    for (size_t j = 0; j <= 2 * r; ++j) d += w[j] * v[i - r + j];
    return d;
  };
  for (size_t i = 0; i < n; ++i) {
    const bool left = i > 0 && logInterval_[i - 1];
    const bool right = i + 1 < n && logInterval_[i];
    // The widest centred stencil (at most kMaxStencilHalfWidth on each side) over which the sign holds.
    const size_t r = stencilHalfWidth_[i];
    if (r >= 2) {
      c.logSlope[i] = stencil(i, r, &stencilWeights_[i * kStencilSize]);
    } else if (r == 1) {
      c.logSlope[i] = central(i);
    } else if (right) {
      // The first node extrapolates linearly from its neighbour, as the linear form does.
      c.logSlope[i] = (i == 0 && n >= 3 && logInterval_[1]) ? 2.0 * secant(0) - central(1) : secant(i);
    } else if (left) {
      c.logSlope[i] =
          (i + 1 == n && n >= 3 && logInterval_[n - 3]) ? 2.0 * secant(n - 2) - central(n - 2) : secant(i - 1);
    }
    // A node between a log and a linear interval takes its log slope from the linear one, so that the
    // curve keeps a continuous slope there (Romberg integration of a kinked integrand can stop early);
    // for a column, the linearisation of d ln|b| / d ln t = (t / b) db/dt.
    auto linear = [&] {
      return decay == nullptr ? t_[i] / b_[i] * c.linSlope[i]
                              : t_[i] / b_[i] * (c.linSlope[i] - decay->linSlope[i] * c.logValue[i]);
    };
    if (!blendNode_[i]) {
      if ((left || right) && nodeWeight_[i] < 1.0) c.logSlope[i] = linear();
      continue;
    }
    // A blended node: its stencils widen by the weights of the intervals they reach into (the narrowest
    // first, each wider one's change times the product of its gains), and the result blends into the linear
    // form's slope by the node's weight. For a column, the linearisation, the weights' changes included.
    std::array<double, 3> slope{};
    std::array<double, 2> gain{}, gainChange{};
    size_t count = 1;
    auto weightGain = [&](size_t a, size_t b) {
      gain[count - 1] = weight_[a] * (b < weight_.size() ? weight_[b] : 1.0);
      if (decay != nullptr) {
        gainChange[count - 1] = c.weight[a] * (b < weight_.size() ? weight_[b] : 1.0) +
                                (b < weight_.size() ? weight_[a] * c.weight[b] : 0.0);
      }
      ++count;
    };
    if (r >= 1) {
      slope[0] = central(i);
      if (r >= 2) {
        weightGain(i - 2, i + 1);
        slope[1] = r == 2 ? c.logSlope[i] : stencil(i, 2, &innerWeights_[i * 5]);
      }
      if (r == 3) {
        weightGain(i - 3, i + 2);
        slope[2] = c.logSlope[i];
      }
    } else if (i == 0) {
      slope[0] = secant(0);
      if (n >= 3 && logInterval_[1]) {
        weightGain(1, weight_.size());
        slope[1] = 2.0 * secant(0) - central(1);
      }
    } else {
      slope[0] = secant(n - 2);
      if (n >= 3 && logInterval_[n - 3]) {
        weightGain(n - 3, weight_.size());
        slope[1] = 2.0 * secant(n - 2) - central(n - 2);
      }
    }
    double blend = slope[0];
    double product = 1.0, productChange = 0.0;
    for (size_t k = 1; k < count; ++k) {
      productChange = productChange * gain[k - 1] + product * gainChange[k - 1];
      product *= gain[k - 1];
      blend += product * (slope[k] - slope[k - 1]);
      if (decay != nullptr) blend += productChange * (candidates_[i][k] - candidates_[i][k - 1]);
    }
    const double w = nodeWeight_[i];
    double value = w * blend + (1.0 - w) * linear();
    if (decay == nullptr) {
      (*candidates)[i] = {slope[0], slope[1], slope[2], blend};
    } else {
      // The node weight's change: that of the product of its intervals' weights.
      const double before = i > 0 ? weight_[i - 1] : 1.0, after = i + 1 < n ? weight_[i] : 1.0;
      const double change = (i > 0 ? c.weight[i - 1] * after : 0.0) + (i + 1 < n ? before * c.weight[i] : 0.0);
      value += change * (candidates_[i][3] - t_[i] / b_[i] * decay->linSlope[i]);
    }
    c.logSlope[i] = value;
  }
  return c;
}

LogLogDecay::Curve LogLogDecay::Column(const std::vector<double>& column) const {
  const size_t n = t_.size();
  std::vector<double> lin = column;
  lin.resize(n, 0.0);
  // d ln|b| / dm = (db / dm) / b.
  std::vector<double> log(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    if ((i > 0 && logInterval_[i - 1]) || (i + 1 < n && logInterval_[i])) log[i] = lin[i] / b_[i];
  }
  return MakeCurve(log, lin, &curve_, nullptr);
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

double LogLogDecay::LogHermite(const Curve& c, long i, double logQ) const {
  return Hermite(logT_[i], logT_[i + 1], c.logValue[i], c.logValue[i + 1], c.logSlope[i], c.logSlope[i + 1], logQ);
}

double LogLogDecay::LinHermite(const Curve& c, long i, double q) const {
  return Hermite(t_[i], t_[i + 1], c.linValue[i], c.linValue[i + 1], c.linSlope[i], c.linSlope[i + 1], q);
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

std::array<double, 2> LogLogDecay::BlendForms(long i, double q, double logQ) const {
  const double magnitude = std::exp(Horner(cubics_[i], logQ - logT_[i]));
  return {b_[i] < 0.0 ? -magnitude : magnitude, Horner(linCubics_[i], q - t_[i])};
}

double LogLogDecay::ColumnAtPoint(const Curve& column, const Point& p) const {
  if (p.interval < 0) return 0.0;
  if (!logInterval_[p.interval]) return LinHermite(column, p.interval, p.q);
  // d exp(h(ln q)) / dm = b(q) dh / dm, with b(q) in the log form of this interval.
  const double w = weight_[p.interval];
  if (w == 1.0) return p.value * LogHermite(column, p.interval, p.logQ);
  // A blended interval: w b_log + (1 - w) b_lin, with the weight's change.
  const std::array<double, 2> forms = BlendForms(p.interval, p.q, p.logQ);
  return w * forms[0] * LogHermite(column, p.interval, p.logQ) + (1.0 - w) * LinHermite(column, p.interval, p.q) +
         (forms[0] - forms[1]) * column.weight[p.interval];
}

namespace {

// The Hermite basis over an interval of width h at a distance u from its start: the weights of the values and
// slopes at its two ends.
std::array<double, 4> HermiteBasis(double h, double u) {
  if (h == 0.0) return {1.0, 0.0, 0.0, 0.0};
  const double r = u / h;
  const double v1 = r * r * (3.0 - 2.0 * r);
  return {1.0 - v1, v1, u * (1.0 - r) * (1.0 - r), u * r * (r - 1.0)};
}

constexpr LogLogDecay::ColumnForm::Entry kEmptyEntry{-1, LogLogDecay::ColumnForm::Part::kForm, 0.0, 0.0, 0.0, 0.0};

void Accumulate(LogLogDecay::ColumnForm::Entry& e, const std::array<double, 4>& basis, double scale) {
  e.value0 += scale * basis[0];
  e.value1 += scale * basis[1];
  e.slope0 += scale * basis[2];
  e.slope1 += scale * basis[3];
}

}  // namespace

LogLogDecay::ColumnFormBuilder::ColumnFormBuilder(const LogLogDecay& decay)
    : decay_(decay), scratch_(decay.t_.size() > 1 ? decay.t_.size() - 1 : 0, kEmptyEntry) {
  if (decay.blended_) {
    linear_.assign(scratch_.size(), kEmptyEntry);
    weights_.assign(scratch_.size(), kEmptyEntry);
  }
}

void LogLogDecay::ColumnFormBuilder::AddPoint(const Point& p, double weight) {
  if (p.interval < 0 || weight == 0.0) return;
  const long i = p.interval;
  const bool log = decay_.logInterval_[i];
  const std::vector<double>& x = log ? decay_.logT_ : decay_.t_;
  ColumnForm::Entry& e = scratch_[i];
  if (e.interval < 0) {
    e.interval = static_cast<std::int32_t>(i);
    touched_.push_back(i);
  }
  // The Hermite basis of the interval at the point; in log form times b(q), as ColumnAtPoint.
  const std::array<double, 4> basis = HermiteBasis(x[i + 1] - x[i], (log ? p.logQ : p.q) - x[i]);
  const double w = decay_.weight_[i];
  if (!log || w == 1.0) {
    Accumulate(e, basis, log ? weight * p.value : weight);
    return;
  }
  const std::array<double, 2> forms = decay_.BlendForms(i, p.q, p.logQ);
  Accumulate(e, basis, weight * w * forms[0]);
  Accumulate(linear_[i], HermiteBasis(decay_.t_[i + 1] - decay_.t_[i], p.q - decay_.t_[i]), weight * (1.0 - w));
  weights_[i].value0 += weight * (forms[0] - forms[1]);
}

void LogLogDecay::ColumnFormBuilder::Close(ColumnForm& form) {
  for (long i : touched_) {
    form.entries.push_back(scratch_[i]);
    scratch_[i] = kEmptyEntry;
    const double w = decay_.weight_[i];
    if (w > 0.0 && w < 1.0) {
      for (auto [part, parts] :
           {std::pair{ColumnForm::Part::kLinear, &linear_}, std::pair{ColumnForm::Part::kWeight, &weights_}}) {
        ColumnForm::Entry entry = (*parts)[i];
        entry.interval = static_cast<std::int32_t>(i);
        entry.part = part;
        form.entries.push_back(entry);
        (*parts)[i] = kEmptyEntry;
      }
    }
  }
  touched_.clear();
}

double LogLogDecay::ColumnFormValue(const Curve& c, const ColumnForm::Entry* begin,
                                    const ColumnForm::Entry* end) const {
  double sum = 0.0;
  for (const ColumnForm::Entry* e = begin; e != end; ++e) {
    const long i = e->interval;
    if (e->part == ColumnForm::Part::kWeight) {
      sum += e->value0 * c.weight[i];
      continue;
    }
    const bool log = e->part == ColumnForm::Part::kForm && logInterval_[i];
    const std::vector<double>& v = log ? c.logValue : c.linValue;
    const std::vector<double>& s = log ? c.logSlope : c.linSlope;
    sum += e->value0 * v[i] + e->value1 * v[i + 1] + e->slope0 * s[i] + e->slope1 * s[i + 1];
  }
  return sum;
}

double LogLogDecay::At(double q, double outside) const {
  const Point p = PointAt(q);
  return p.interval < 0 ? outside : p.value;
}

double LogLogDecay::ColumnAt(const Curve& column, double q, double outside) const {
  const Point p = PointAt(q);
  return p.interval < 0 ? outside : ColumnAtPoint(column, p);
}

std::vector<double> LogLogDecay::NegatedDerivative() const {
  const size_t n = t_.size();
  std::vector<double> d(n, 0.0);
  if (n < 2) return d;
  for (size_t i = 0; i < n; ++i) {
    d[i] = nodeWeight_[i] > 0.0 ? -(b_[i] / t_[i]) * curve_.logSlope[i] : -curve_.linSlope[i];
  }
  return d;
}

std::vector<double> LogLogDecay::ColumnNegatedDerivative(const Curve& column) const {
  const size_t n = t_.size();
  std::vector<double> d(n, 0.0);
  if (n < 2) return d;
  for (size_t i = 0; i < n; ++i) {
    d[i] = nodeWeight_[i] > 0.0 ? -(column.linValue[i] * curve_.logSlope[i] + b_[i] * column.logSlope[i]) / t_[i]
                                : -column.linSlope[i];
  }
  return d;
}

void DifferentiateOverTimeGrid(const std::vector<double>& times, std::vector<double>& response,
                               std::vector<std::vector<double>>* columns) {
  response.resize(times.size(), 0.0);
  const LogLogDecay decay(times, response);
  if (columns != nullptr) {
    for (auto& c : *columns) c = decay.ColumnNegatedDerivative(decay.Column(c));
  }
  response = decay.NegatedDerivative();
}

}  // namespace inversion

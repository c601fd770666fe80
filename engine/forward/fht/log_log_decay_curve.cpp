#include "engine/forward/fht/log_log_decay.h"

#include <array>
#include <cmath>

#include "engine/forward/fht/decay_slopes.h"

// The node slopes and interval weights of a curve: the decay's own, and the linearisation of the same
// operations for a derivative column.
namespace inversion {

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

}  // namespace inversion

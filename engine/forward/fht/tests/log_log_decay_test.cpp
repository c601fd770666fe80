// Log-log interpolation and time derivative against power laws, the linear form and finite differences.
#include "engine/forward/fht/log_log_decay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace inversion {
namespace {

std::vector<double> LogGrid(double first, int count) {
  std::vector<double> t(count);
  for (int i = 0; i < count; ++i) t[i] = first * std::pow(10.0, 0.1 * i);
  return t;
}

TEST(LogLogDecay, PowerLawsAreExactIncludingTheEnds) {
  struct Case {
    double c, p;
  };
  for (const Case& k : {Case{3e-9, -1.5}, Case{-2e-7, -2.5}, Case{5.0, 0.5}, Case{1e-20, -4.9}}) {
    for (int count : {2, 3, 40}) {
      const std::vector<double> t = LogGrid(1e-6, count);
      std::vector<double> b;
      for (double v : t) b.push_back(k.c * std::pow(v, k.p));
      const LogLogDecay decay(t, b);
      const std::vector<double> d = decay.NegatedDerivative();
      for (int i = 0; i < count; ++i) {
        const double exact = -k.c * k.p * std::pow(t[i], k.p - 1.0);
        EXPECT_NEAR(d[i] / exact, 1.0, 1e-12) << "p " << k.p << " count " << count << " node " << i;
      }
      for (int i = 0; i + 1 < count; ++i) {
        const double q = std::sqrt(t[i] * t[i + 1]) * 1.01;
        EXPECT_NEAR(decay.At(q, 0.0) / (k.c * std::pow(q, k.p)), 1.0, 1e-12) << "p " << k.p << " q " << q;
      }
      EXPECT_EQ(decay.At(t.back() * 1.001, -4.0), -4.0);
      EXPECT_EQ(decay.At(t.front() * 0.999, -4.0), -4.0);
    }
  }
}

TEST(LogLogDecay, SignChangeUsesTheLinearForm) {
  // b = 1 - t changes sign between 0.9 and 1.1; the nodes and intervals at the change see a straight line.
  const std::vector<double> t = {0.5, 0.7, 0.9, 1.1, 1.3, 1.5};
  std::vector<double> b;
  for (double v : t) b.push_back(1.0 - v);
  const LogLogDecay decay(t, b);
  const std::vector<double> d = decay.NegatedDerivative();
  EXPECT_NEAR(d[2], 1.0, 1e-14);
  EXPECT_NEAR(d[3], 1.0, 1e-14);
  EXPECT_NEAR(decay.At(1.0, 0.0), 0.0, 1e-14);
  EXPECT_NEAR(decay.At(0.95, 0.0), 0.05, 1e-14);
  // The nodes beside the change join the log form to the linear one with a continuous slope (a kink would
  // let Romberg integration stop early): one-sided differences of b at 0.9 and 1.1 agree.
  for (double node : {0.9, 1.1}) {
    const double h = 1e-6;
    const double left = (decay.At(node, 0.0) - decay.At(node - h, 0.0)) / h;
    const double right = (decay.At(node + h, 0.0) - decay.At(node, 0.0)) / h;
    EXPECT_NEAR(left, right, 1e-5) << node;
  }
  // A zero sample has no logarithm either.
  const LogLogDecay zero({1.0, 2.0, 3.0}, {2.0, 0.0, -2.0});
  EXPECT_EQ(zero.NegatedDerivative(), (std::vector<double>{2.0, 2.0, 2.0}));
  EXPECT_EQ(LogLogDecay({1.0}, {5.0}).NegatedDerivative(), (std::vector<double>{0.0}));
}

TEST(LogLogDecay, ValuePassingCloseToZeroStaysBounded) {
  // A decay whose value dips close to zero at one sample without changing sign (as a chargeable earth's
  // can): the logarithm there would bend the log slopes of its neighbours far enough for the curve to
  // overshoot by orders of magnitude. The steps into and out of the dip use the linear form, so between
  // any two samples the curve stays near their values.
  const std::vector<double> t = LogGrid(1e-5, 16);
  std::vector<double> b;
  for (size_t i = 0; i < t.size(); ++i) b.push_back(i == 8 ? 1e-9 * std::pow(t[i], -1.5) : std::pow(t[i], -1.5));
  const LogLogDecay decay(t, b);
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    const double bound = 1.5 * std::max(b[i], b[i + 1]);
    for (double f : {0.1, 0.3, 0.5, 0.7, 0.9}) {
      const double q = t[i] + f * (t[i + 1] - t[i]);
      EXPECT_LT(std::fabs(decay.At(q, 0.0)), bound) << "interval " << i << ", q " << q;
    }
  }
}

TEST(LogLogDecay, MonotoneSamplesThroughZeroGiveAMonotoneCurve) {
  // b = t^-1.5 - tz^-1.5 falls through zero at tz, placed from a thousandth to half of a log step after a
  // sample: the local power t b' / b grows without bound next to tz, and the curve must still stay between
  // the values of its two samples on every interval (a cubic in ln|b| there overshot by orders of magnitude).
  const std::vector<double> t = LogGrid(1e-5, 30);
  for (double offset : {1e-3, 1e-2, 0.02, 0.03, 0.05, 0.1, 0.3, 0.5}) {
    const double tz = t[12] * std::pow(10.0, 0.1 * offset);
    std::vector<double> b;
    for (double v : t) b.push_back(std::pow(v, -1.5) - std::pow(tz, -1.5));
    const LogLogDecay decay(t, b);
    for (size_t i = 0; i + 1 < t.size(); ++i) {
      const double lo = std::min(b[i], b[i + 1]);
      const double hi = std::max(b[i], b[i + 1]);
      const double slack = 1e-12 * (std::fabs(lo) + std::fabs(hi));
      for (int k = 1; k < 10; ++k) {
        const double q = t[i] * std::pow(t[i + 1] / t[i], k / 10.0);
        const double v = decay.At(q, 0.0);
        EXPECT_TRUE(v >= lo - slack && v <= hi + slack) << "offset " << offset << ", interval " << i << ", q " << q
                                                        << ": " << v << " outside " << lo << " .. " << hi;
      }
    }
  }
}

TEST(LogLogDecay, ASampleNextToAZeroMovesTheCurveBeyondItsIntervalsLittle) {
  // b = (t / tz)^-3 - (t / tz)^-0.5 falls through zero just before sample 10 and then turns back towards 0,
  // as a chargeable earth's step response. Sample 10 is tiny; moving it by half a percent of its neighbour's
  // value (across the factor 100 between neighbours at which a value counts as passing close to zero) may
  // change the curve beyond sample 11 by no more than that: the form of every interval depends on its
  // neighbouring samples, never on the log slopes of intervals that are themselves too close to the zero.
  const std::vector<double> t = LogGrid(1e-4, 20);
  const double tz = t[10] * 0.999;
  std::vector<double> b;
  for (double v : t) b.push_back(std::pow(v / tz, -3.0) - std::pow(v / tz, -0.5));
  std::vector<double> near = b, nearer = b;
  near[10] = b[11] / 87.0;
  nearer[10] = b[11] / 143.0;
  const double change = std::fabs(near[10] - nearer[10]);
  const LogLogDecay a(t, near), c(t, nearer);
  for (size_t i = 11; i + 1 < t.size(); ++i) {
    for (int k = 0; k <= 10; ++k) {
      const double q = t[i] * std::pow(t[i + 1] / t[i], k / 10.0);
      EXPECT_LE(std::fabs(a.At(q, 0.0) - c.At(q, 0.0)), change) << "interval " << i << ", q " << q;
    }
  }
}

// The column operations are the derivative of the decay operations: central differences of the
// operations applied to b +- eps * column. Over a sign change, and over a decay whose local power t / t0
// rises through the band where the intervals blend the log form into the linear one (so the weights and the
// stencils that reach into blended intervals change with the samples too).
TEST(LogLogDecay, ColumnsAreTheLinearisationOfTheDecay) {
  const std::vector<double> t = LogGrid(1e-5, 20);
  auto signChange = [](size_t i, double v) { return std::pow(v, -1.5) * (i < 7 ? 1.0 : -0.3 * i); };
  // Two placements of the band on the grid: the nodes' powers in it fall near its ends or in its middle.
  auto steepening = [](size_t, double v) { return std::exp(-v / 4e-5) / v; };
  auto shifted = [](size_t, double v) { return std::exp(-v / 3.5e-5) / v; };
  for (auto shape : {+signChange, +steepening, +shifted}) {
    std::vector<double> b, column;
    for (size_t i = 0; i < t.size(); ++i) {
      b.push_back(shape(i, t[i]));
      column.push_back(b.back() * (0.4 + 0.3 * std::cos(1.3 * i)));
    }
    const double eps = 1e-6;
    std::vector<double> up = b, down = b;
    for (size_t i = 0; i < t.size(); ++i) {
      up[i] += eps * column[i];
      down[i] -= eps * column[i];
    }
    const LogLogDecay decay(t, b), decayUp(t, up), decayDown(t, down);
    const LogLogDecay::Curve curve = decay.Column(column);
    const std::vector<double> d = decay.ColumnNegatedDerivative(curve);
    const std::vector<double> dUp = decayUp.NegatedDerivative(), dDown = decayDown.NegatedDerivative();
    for (size_t i = 0; i < t.size(); ++i) {
      const double fd = (dUp[i] - dDown[i]) / (2.0 * eps);
      EXPECT_NEAR(d[i], fd, 1e-6 * std::fabs(fd) + 1e-9 * std::fabs(d[i] + fd)) << "node " << i;
    }
    for (size_t i = 0; i + 1 < t.size(); ++i) {
      for (double f : {1.07, 1.13}) {
        const double q = t[i] * f;
        const double fd = (decayUp.At(q, 0.0) - decayDown.At(q, 0.0)) / (2.0 * eps);
        const double column_at = decay.ColumnAt(curve, q, 0.0);
        EXPECT_NEAR(column_at, fd, 1e-6 * std::fabs(fd) + 1e-12 * std::fabs(decay.At(q, 0.0)))
            << "interval " << i << ", q " << q;
        // The weighted-sum form gives the same column value.
        LogLogDecay::ColumnFormBuilder builder(decay);
        builder.AddPoint(decay.PointAt(q), 2.0);
        LogLogDecay::ColumnForm form;
        builder.Close(form);
        const double sum = decay.ColumnFormValue(curve, form.entries.data(), form.entries.data() + form.entries.size());
        EXPECT_NEAR(sum, 2.0 * column_at, 1e-13 * std::fabs(column_at)) << "interval " << i << ", q " << q;
      }
    }
    std::vector<double> response = b;
    std::vector<std::vector<double>> columns = {column};
    DifferentiateOverTimeGrid(t, response, &columns);
    EXPECT_EQ(response, decay.NegatedDerivative());
    EXPECT_EQ(columns[0], d);
  }
}

// Where a node's local power passes the limit of the log form, the curve moves continuously with the
// samples: b = t^-3 whose sample 10 is raised step by step until the powers at nodes 9 to 11 have passed
// the whole band; between neighbouring steps no point of the curve moves by more than a few times the
// sample's own change.
TEST(LogLogDecay, CurveMovesContinuouslyThroughTheLimitOfTheLogForm) {
  const std::vector<double> t = LogGrid(1e-4, 20);
  std::vector<double> b;
  for (double v : t) b.push_back(std::pow(v, -3.0));
  const double step = 2e-3 * b[10];
  std::vector<double> previous;
  for (int k = 0; k <= 400; ++k) {
    std::vector<double> raised = b;
    raised[10] += k * step;
    const LogLogDecay decay(t, raised);
    std::vector<double> curve;
    for (size_t i = 4; i + 5 < t.size(); ++i) {
      for (int j = 0; j < 8; ++j) curve.push_back(decay.At(t[i] * std::pow(t[i + 1] / t[i], j / 8.0), 0.0));
    }
    for (size_t p = 0; p < previous.size(); ++p) {
      EXPECT_LE(std::fabs(curve[p] - previous[p]), 3.0 * step) << "step " << k << ", point " << p;
    }
    previous = curve;
  }
}

}  // namespace
}  // namespace inversion

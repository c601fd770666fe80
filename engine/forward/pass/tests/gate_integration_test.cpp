// Time derivative, gate windows and Romberg gate integration against closed forms.
#include "engine/forward/pass/gate_integration.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "engine/forward/pass/forward_counters.h"
#include "engine/forward/pass/tests/central_loop_truth.h"

namespace inversion {
namespace {

std::vector<double> Logspace(double a, double b, int n) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = a * std::pow(b / a, static_cast<double>(i) / (n - 1));
  return v;
}

TEST(GateWindows, TaperAndBumpWeights) {
  const GateWindow taper{0.1, 0.2, 1, 0.5};
  auto at = [&](const GateWindow& w, double s) { return GateShapeWeight(w, 0.1, w.open + s * 0.1); };
  EXPECT_NEAR(at(taper, 0.125), 0.5, 1e-12);
  EXPECT_NEAR(at(taper, 0.5), 1.0, 1e-12);
  EXPECT_NEAR(at(taper, 0.8), 0.904508497, 1e-8);
  const GateWindow bump{0.1, 0.2, 2, 0.0};
  EXPECT_NEAR(at(bump, 0.25), 0.5, 1e-12);
  EXPECT_NEAR(at(bump, 0.1), 0.0248, 1e-4);
  EXPECT_NEAR(at(bump, 0.5), 1.0, 1e-12);
  EXPECT_EQ(at(bump, 0.0), 0.0);
  // Outside the gate the weight is 0 (outside the samples the series is: GatesOutsideTheSamples).
  EXPECT_EQ(GateShapeWeight(taper, 0.1, 0.25), 0.0);
  EXPECT_EQ(GateShapeWeight(GateWindow{2.0, 3.0, 0, 0.0}, 1.0, 3.5), 0.0);
}

TEST(GateIntegration, ConstantSeriesGivesItsValueForEveryShape) {
  const std::vector<double> t = Logspace(1e-6, 1e-1, 60);
  const std::vector<double> y(t.size(), 2.0);
  const std::vector<GateWindow> windows = {
      {1e-4, 2e-4, 0, 0.0}, {1e-4, 2e-4, 1, 0.0}, {1e-4, 2e-4, 1, 0.6}, {1e-4, 2e-4, 2, 0.0}, {1e-4, 2e-4, 7, 0.0}};
  const std::vector<double> out = IntegrateGates(t, y, windows);
  // Square windows are exact at every level; tapers stop where Romberg's own error estimate meets 1e-6.
  EXPECT_DOUBLE_EQ(out[0], 2.0);
  EXPECT_DOUBLE_EQ(out[4], 2.0);
  for (size_t g = 1; g < 4; ++g) EXPECT_NEAR(out[g], 2.0, 2e-5) << g;
}

TEST(GateIntegration, PowerLawMeanMatchesClosedForm) {
  // y = t^-2.5: the square-window mean over [a, b] is (a^-1.5 - b^-1.5) / (1.5 (b - a)).
  const std::vector<double> t = Logspace(1e-6, 1e-1, 300);
  std::vector<double> y;
  for (double v : t) y.push_back(std::pow(v, -2.5));
  const double a = 1.3e-4;
  const double b = 1.9e-4;
  const double expected = (std::pow(a, -1.5) - std::pow(b, -1.5)) / (1.5 * (b - a));
  EXPECT_NEAR(IntegrateGates(t, y, {{a, b, 0, 0.0}})[0], expected, 1e-5 * expected);
}

TEST(GateIntegration, PowerLawsOnTheSolverGridAreExact) {
  // On the solver's grid of 10 samples per decade a decay C t^p is interpolated exactly in log-log form, so
  // the square-window mean over [a, b], C (b^(p+1) - a^(p+1)) / ((p + 1) (b - a)), is met to the Romberg
  // tolerance for narrow and wide gates, between and across samples, of either sign.
  std::vector<double> t;
  for (int i = 0; i <= 60; ++i) t.push_back(1e-8 * std::pow(10.0, 0.1 * i));
  for (double p : {-2.5, -4.0, -1.5, -0.5}) {
    for (double c : {3e-12, -2e-9}) {
      std::vector<double> y;
      for (double v : t) y.push_back(c * std::pow(v, p));
      const std::vector<GateWindow> windows = {
          {1.3e-5, 1.9e-5, 0, 0.0}, {0.9e-4, 1.1e-4, 0, 0.0}, {2e-4, 8e-4, 0, 0.0}};
      const std::vector<double> out = IntegrateGates(t, y, windows);
      for (size_t g = 0; g < windows.size(); ++g) {
        const double a = windows[g].open;
        const double b = windows[g].close;
        const double expected = c * (std::pow(b, p + 1.0) - std::pow(a, p + 1.0)) / ((p + 1.0) * (b - a));
        EXPECT_NEAR(out[g], expected, 2e-6 * std::fabs(expected)) << "p " << p << ", gate " << g;
      }
    }
  }
}

TEST(GateIntegration, ColumnGatesAreTheDerivativeOfTheGateValues) {
  // A column's gate values are the central differences of the gate values of b +- eps * column, also over
  // a sign change of b (between samples 6 and 7), for the tapered and bump windows, and through a waveform
  // sum (a ramp with the repetition) of the same samples.
  std::vector<double> t, b, column;
  for (int i = 0; i < 30; ++i) {
    t.push_back(1e-5 * std::pow(10.0, 0.1 * i));
    b.push_back(std::pow(t[i], -1.5) * (i < 7 ? 1.0 : -0.3 * i));
    column.push_back(std::pow(t[i], -1.2) * std::cos(1.3 * i));
  }
  const std::vector<GateWindow> windows = {
      {1.1e-5, 1.5e-5, 0, 0.0}, {1.2e-5, 2.9e-5, 1, 0.4}, {3.1e-5, 4.4e-5, 2, 0.0}, {1.3e-5, 1.4e-4, 0, 0.0}};
  const std::vector<WaveformSum> sums = {MakeWaveformSum(t, 0.0, {}, {}),
                                         MakeWaveformSum(t, 0.5 / 2e-4, {-3e-6, 0.0}, {1.0, 0.0})};
  // Each Romberg result is met to 1e-6 of itself, which the difference divides by 2 eps: the step is
  // large, the tolerance allows for both.
  const double eps = 1e-2;
  std::vector<double> up = b, down = b;
  for (size_t i = 0; i < t.size(); ++i) {
    up[i] += eps * column[i];
    down[i] -= eps * column[i];
  }
  auto gate_values = [&](const std::vector<double>& y, const WaveformSum& sum) {
    const LogLogDecay decay = GateDecay(t, y);
    GateIntegrator gates(decay, sum, windows, false);
    return IntegrateGates(gates);
  };
  for (const WaveformSum& sum : sums) {
    const LogLogDecay decay = GateDecay(t, b);
    GateIntegrator gates(decay, sum, windows, true);
    EXPECT_THROW(gates.ColumnValues(decay.Column(column)), std::logic_error);
    const std::vector<double> gb = IntegrateGates(gates);
    const std::vector<double> gc = IntegrateGates(gates, decay.Column(column));
    const std::vector<double> gu = gate_values(up, sum);
    const std::vector<double> gd = gate_values(down, sum);
    for (size_t g = 0; g < windows.size(); ++g) {
      const double fd = (gu[g] - gd[g]) / (2.0 * eps);
      EXPECT_NEAR(gc[g], fd, 1e-3 * std::fabs(fd) + 1e-6 * std::fabs(gb[g]) / eps)
          << "copies " << sum.copies << ", gate " << g << " " << gb[g];
    }
  }
  // The identity sum is IntegrateGates of the samples.
  EXPECT_EQ(gate_values(b, sums[0]), IntegrateGates(t, b, windows));
}

TEST(GateIntegration, GatesOutsideTheSamples) {
  const std::vector<double> t = Logspace(1e-4, 1e-2, 40);
  const std::vector<double> y(t.size(), 3.0);
  const std::vector<double> out =
      IntegrateGates(t, y, {{1e-6, 2e-6, 0, 0.0}, {0.5, 0.6, 0, 0.0}, {0.5e-4, 1.5e-4, 0, 0.0}, {2e-3, 2e-3, 0, 0.0}});
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_NEAR(out[2], 3.0 * 0.5, 1e-3);  // half outside: averaged with zeros over the full width
  EXPECT_EQ(out[3], 0.0);                // zero width
}

TEST(GateIntegration, CancellingIntegrandConverges) {
  // A derivative column y = t - m that changes sign at the gate middle m: its gate integral is 0, so a test
  // relative to the integral alone never passes. The error floor relative to the integral of |F| lets it
  // converge, to 0 within that floor.
  const double a = 1.1e-4;
  const double b = 3.7e-4;
  const double m = 0.5 * (a + b);
  const std::vector<double> t = Logspace(1e-5, 1e-3, 2000);
  std::vector<double> y;
  for (double v : t) y.push_back(v - m);
  double value = 1.0;
  ASSERT_NO_THROW(value = IntegrateGates(t, y, {{a, b, 0, 0.0}})[0]);
  const double mean_abs = 0.25 * (b - a);  // mean of |t - m| over the gate
  EXPECT_NEAR(value, 0.0, 1e-8 * mean_abs);
}

TEST(GateIntegration, RejectsUnusableSamples) {
  struct Case {
    std::vector<double> t;
    std::vector<double> y;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{1e-5, 2e-5, 2e-5}, {1, 2, 3}, "Sample times must be strictly increasing."},
      {{0.0, 1e-5}, {1, 2}, "Sample times must be positive for logarithmic interpolation."},
      {{1e-5, 2e-5}, {1}, "Sample time/value size mismatch for gate integration."},
      {{}, {}, "No samples provided for gate integration."},
  };
  for (const Case& c : cases) {
    try {
      IntegrateGates(c.t, c.y, {{1e-5, 2e-5, 0, 0.0}});
      ADD_FAILURE() << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.text);
    }
  }
  // A size mismatch throws even without windows, and the counter still advances.
  const std::uint64_t before = GlobalForwardCounters().gate_integrations.load();
  EXPECT_THROW(IntegrateGates({1e-5}, std::vector<double>{}, {}), std::invalid_argument);
  EXPECT_EQ(GlobalForwardCounters().gate_integrations.load(), before + 1);
  // A NaN sample inside a gate never converges.
  try {
    IntegrateGates({1e-5, 2e-5, 3e-5}, {1.0, std::nan(""), 1.0}, {{1e-5, 3e-5, 0, 0.0}});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Romberg integration failed to converge.");
  }
}

TEST(TimeDerivative, NegatedDerivativeOfInverseTime) {
  // A power law is differentiated exactly, ends included; a column equal to the response stays equal.
  ResponseSeries s;
  s.times = Logspace(1e-4, 1e-2, 200);
  for (double v : s.times) s.response.push_back(1.0 / v);
  s.sampleCount = static_cast<int>(s.times.size());
  s.resistivityColumns = 1;
  s.derivatives = s.response;
  const ResponseSeries d = DifferentiateResponse(s);
  for (size_t i = 0; i < d.times.size(); ++i) {
    const double expected = 1.0 / (d.times[i] * d.times[i]);
    EXPECT_NEAR(d.response[i], expected, 1e-12 * expected);
    EXPECT_NEAR(d.derivatives[i], d.response[i], 1e-12 * expected);
  }
  // Two samples of 4 / t.
  ResponseSeries two;
  two.times = {1.0, 2.0};
  two.response = {4.0, 2.0};
  two.sampleCount = 2;
  const ResponseSeries d2 = DifferentiateResponse(two);
  EXPECT_NEAR(d2.response[0], 4.0, 1e-14);
  EXPECT_NEAR(d2.response[1], 1.0, 1e-14);
}

TEST(TimeDerivative, ClosedFormStepOffOnTheSolverGridGatesToItsDifferences) {
  // The closed-form step response on the solver's grid (10 per decade from 1e-8 s), differentiated and
  // integrated over box gates 20 % and 2 % wide: each gate mean of -db/dt is (b(open) - b(close)) / w.
  // Early gates sit on the knee where b is nearly constant and its derivative rises steeply.
  const double a = 40.0 / std::sqrt(std::numbers::pi);
  for (double rho : {1.0, 10.0, 100.0, 1000.0}) {
    const auto b = [&](double t) { return testing::CentralLoopStepOffField(1.0 / rho, a, t); };
    ResponseSeries s;
    for (int i = 0; i < 70; ++i) {
      s.times.push_back(1e-8 * std::pow(10.0, 0.1 * i));
      s.response.push_back(b(s.times.back()));
    }
    s.sampleCount = static_cast<int>(s.times.size());
    const ResponseSeries d = DifferentiateResponse(s);
    for (double width : {0.1, 0.01}) {
      std::vector<GateWindow> windows;
      for (double c = 1e-5; c < 1.1e-2; c *= std::pow(10.0, 0.05)) {
        windows.push_back({(1.0 - width) * c, (1.0 + width) * c, 0, 0.0});
      }
      const std::vector<double> out = IntegrateGates(d.times, d.response, windows);
      for (size_t g = 0; g < windows.size(); ++g) {
        const double open = windows[g].open;
        const double close = windows[g].close;
        const double expected = (b(open) - b(close)) / (close - open);
        EXPECT_NEAR(out[g], expected, 2e-4 * expected) << "rho " << rho << ", gate at " << open;
      }
    }
  }
}

}  // namespace
}  // namespace inversion

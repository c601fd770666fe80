#include "engine/forward/fht/fht_solver.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/forward/fht/loop_response.h"
#include "engine/forward/fht/parallel_errors.h"
#include "engine/forward/fht/tests/fht_test_models.h"

namespace inversion {
namespace {

using testing::CircularLoop;
using testing::HalfSpaceCentralBz;
using testing::LayeredModel;
using testing::Period;
using testing::Solve;
using testing::SquareLoop;

constexpr double kMu0 = 4e-7 * M_PI;

TEST(FhtSolver, HalfSpaceCentralLoopMatchesClosedForm) {
  for (int direct : {0, 1}) {
    for (double rho : {1.0, 100.0, 1000.0}) {
      for (double a : {10.0, 31.6, 100.0}) {
        ForwardOptions o;
        o.directTransform = direct;
        const ForwardSolverOutput out = Solve(LayeredModel({rho}, {}), CircularLoop(a), o);
        ASSERT_EQ(out.sampleCount, 70);
        for (int k = 0; k < out.sampleCount; ++k) {
          const double t = out.times[k];
          if (t < 1e-7 * (1 - 1e-9) || t > 1e-2 * (1 + 1e-9)) continue;
          const double exact = HalfSpaceCentralBz(rho, a, t);
          EXPECT_NEAR(out.response[k] / exact, 1.0, 2e-3) << "rho " << rho << " a " << a << " t " << t;
        }
      }
    }
  }
}

TEST(FhtSolver, HalfSpaceConductivityColumnMatchesTheClosedFormDerivative) {
  const double rho = 50.0, a = 25.0, sigma = 1.0 / rho;
  const ForwardSolverOutput out = Solve(LayeredModel({rho}, {}), CircularLoop(a), testing::WithDerivatives());
  ASSERT_EQ(out.layout.totalColumns, 1);
  ASSERT_EQ(out.layout.thicknessColumns, 0);
  for (int k = 0; k < out.sampleCount; ++k) {
    const double t = out.times[k];
    if (t < 1e-6 || t > 1e-2) continue;
    const double h = 1e-4 * sigma;
    const double exact =
        (HalfSpaceCentralBz(1.0 / (sigma + h), a, t) - HalfSpaceCentralBz(1.0 / (sigma - h), a, t)) / (2 * h);
    EXPECT_NEAR(out.derivatives[k] / exact, 1.0, 2e-3) << t;
  }
}

TEST(FhtSolver, LowPassFilterConvolvesTheStepResponse) {
  // A first-order low-pass of corner f turns b(t) into the integral of w e^(-w tau) b(t - tau) over
  // 0 <= tau <= t (w = 2 pi f); a cut-off that is not positive is ignored.
  const double rho = 30.0, a = 20.0, f = 2e5, w = 2.0 * M_PI * f;
  ReceiverLowPass lp = Period(0.02);
  lp.cutoffFrequencies = {f, 0.0, -1.0};
  ForwardOptions o;
  o.lowPassFilter = 1;
  const ForwardSolverOutput out = Solve(LayeredModel({rho}, {}), CircularLoop(a), o, lp);
  for (int k = 0; k < out.sampleCount; ++k) {
    const double t = out.times[k];
    if (t < 2e-6 || t > 1e-3) continue;
    const int n = 40000;  // composite Simpson in tau over [0, min(t, 60 / w)]
    const double end = std::min(t, 60.0 / w), step = end / n;
    double sum = 0.0;
    for (int i = 0; i <= n; ++i) {
      const double tau = i * step;
      const double weight = (i == 0 || i == n) ? 1.0 : (i % 2 ? 4.0 : 2.0);
      sum += weight * w * std::exp(-w * tau) * HalfSpaceCentralBz(rho, a, std::max(t - tau, 1e-300));
    }
    EXPECT_NEAR(out.response[k] / (sum * step / 3.0), 1.0, 2e-3) << t;
  }
  o.lowPassFilter = 0;  // filters not in effect: the cut-offs are not applied
  EXPECT_EQ(Solve(LayeredModel({rho}, {}), CircularLoop(a), o, lp).response,
            Solve(LayeredModel({rho}, {}), CircularLoop(a), o).response);
}

TEST(FhtSolver, EarlyTimeLimitIsThePrimaryField) {
  // At early time the step-off field equals the primary field mu0 / (2 pi a^3) per unit moment; on
  // the grid that is reached where the diffusion distance is far below the radius.
  const double a = 50.0;
  const double limit = kMu0 / (2.0 * M_PI * a * a * a);
  const ForwardSolverOutput conductive = Solve(LayeredModel({1.0}, {}), CircularLoop(a), ForwardOptions{});
  EXPECT_NEAR(conductive.response[0] / limit, 1.0, 1e-3);
  // A resistive earth approaches the limit from below as the time decreases.
  const ForwardSolverOutput resistive = Solve(LayeredModel({1000.0}, {}), CircularLoop(a), ForwardOptions{});
  for (int k = 1; k < resistive.sampleCount; ++k) EXPECT_LT(resistive.response[k], resistive.response[k - 1]);
  EXPECT_LT(resistive.response[0], limit);
  EXPECT_GT(resistive.response[0], 0.9 * limit);
}

TEST(FhtSolver, TimeGrid) {
  struct Case {
    double period;
    bool repetition;
    int count;
  };
  const double nan = std::nan("");
  for (const Case c : {Case{0.02, false, 70}, Case{0.02, true, 80}, Case{0.04, false, 70}, Case{0.0, false, 70},
                       Case{-1.0, true, 80}, Case{1e-300, false, 10}, Case{1e300, false, 70}}) {
    EXPECT_EQ(FhtTimeGridCount(c.period > 0 ? 0.5 / c.period : 0.0, c.repetition), c.count) << c.period;
  }
  EXPECT_EQ(FhtTimeGridCount(nan, false), 70);
  ForwardOptions o;
  const ForwardSolverOutput out = Solve(LayeredModel({100.0}, {}), CircularLoop(10.0), o, Period(0.02));
  EXPECT_DOUBLE_EQ(out.times.front(), 1e-8);
  EXPECT_NEAR(out.times.back(), 1e-8 * std::pow(10.0, 6.9), 1e-12 * out.times.back());
}

TEST(FhtSolver, LayerLimitAndEmptyModel) {
  std::vector<double> rho(130, 100.0), thk(129, 5.0);
  try {
    Solve(LayeredModel(rho, thk), CircularLoop(10.0), ForwardOptions{});
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Layer count (130) exceeds MAX_LAYERS (128)");
  }
  ForwardSolverOutput out;
  out.sampleCount = 5;
  out.response = {1.0};
  out.layout.totalColumns = 3;
  SolveFhtForward(EarthModel{}, CircularLoop(10.0), RequestedTimes{}, Period(0.02), testing::WithDerivatives(), out);
  EXPECT_EQ(out.sampleCount, 0);
  EXPECT_TRUE(out.times.empty() && out.response.empty() && out.derivatives.empty());
  EXPECT_EQ(out.layout.totalColumns, 0);
}

TEST(FhtSolver, OutputModeOneGivesTheNegativeTimeDerivative) {
  const double rho = 10.0, a = 20.0;
  ForwardOptions o;
  o.outputMode = 1;
  const ForwardSolverOutput out = Solve(LayeredModel({rho}, {}), CircularLoop(a), o);
  for (int k = 1; k + 1 < out.sampleCount; ++k) {
    const double t = out.times[k];
    if (t < 1e-6 || t > 1e-2) continue;
    const double h = 1e-4 * t;
    const double exact = -(HalfSpaceCentralBz(rho, a, t + h) - HalfSpaceCentralBz(rho, a, t - h)) / (2.0 * h);
    EXPECT_NEAR(out.response[k] / exact, 1.0, 3e-3) << t;
  }
}

TEST(FhtSolver, ReceiverPlacementOfACircularLoop) {
  const EarthModel model = LayeredModel({30.0, 300.0}, {40.0});
  const ForwardSolverOutput central = Solve(model, CircularLoop(10.0), ForwardOptions{});
  // The central-receiver lock keeps a 5 m offset central; a sub-centimetre offset is central anyway.
  LoopGeometry g = CircularLoop(10.0);
  g.rxOffset = 5.0;
  EXPECT_EQ(Solve(model, g, ForwardOptions{}).response, central.response);
  ForwardOptions unlocked;
  unlocked.centralReceiverLock = 0;
  g.rxOffset = 0.005;
  EXPECT_EQ(Solve(model, g, unlocked).response, central.response);
}

// Step-off B_z per unit moment of a vertical magnetic dipole on a half-space, receiver on the surface
// at distance r.
double HalfSpaceDipoleBz(double rho, double r, double t) {
  const double x = std::sqrt(kMu0 / (4.0 * rho * t)) * r;
  return kMu0 / (4.0 * M_PI * r * r * r) *
         ((9.0 / (2.0 * x * x)) * std::erf(x) - std::erf(x) - (9.0 / x + 4.0 * x) * std::exp(-x * x) / std::sqrt(M_PI));
}

TEST(FhtSolver, OffsetReceiverOfASmallLoopMatchesTheDipoleClosedForm) {
  ForwardOptions unlocked;
  unlocked.centralReceiverLock = 0;
  for (double r : {50.0, 200.0}) {
    LoopGeometry g = CircularLoop(1.0);
    g.rxOffset = r;
    const ForwardSolverOutput out = Solve(LayeredModel({100.0}, {}), g, unlocked);
    const double scale = std::fabs(HalfSpaceDipoleBz(100.0, r, out.times[0]));
    for (int k = 0; k < out.sampleCount; ++k) {
      const double exact = HalfSpaceDipoleBz(100.0, r, out.times[k]);
      // Relative accuracy except near the sign change of the field.
      EXPECT_NEAR(out.response[k], exact, 2e-3 * std::max(std::fabs(exact), 0.2 * scale)) << r << " " << out.times[k];
    }
  }
}

// Free-space vertical field of a unit-current circular loop by Biot-Savart quadrature.
double BiotSavartHz(double a, double rho, double z) {
  const int n = 20000;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double phi = (i + 0.5) * 2.0 * M_PI / n;
    const double dx = rho - a * std::cos(phi), dy = -a * std::sin(phi);
    const double r2 = dx * dx + dy * dy + z * z;
    // dl = a (-sin, cos) dphi; (dl x R)_z = a (-sin * dy - cos * dx)
    sum += a * (-std::sin(phi) * dy - std::cos(phi) * dx) / (r2 * std::sqrt(r2));
  }
  return sum * (2.0 * M_PI / n) / (4.0 * M_PI);
}

TEST(FhtSolver, ZeroCoupledReceiverSitsOnTheNullOfTheVerticalSeparation) {
  const double a = 20.0;
  for (double rho : {5.0, 19.0, 21.0, 40.0}) {
    EXPECT_NEAR(CircularLoopFreeSpaceHz(a, rho, 2.0), BiotSavartHz(a, rho, 2.0),
                1e-6 * std::fabs(BiotSavartHz(a, rho, 2.0)))
        << rho;
  }
  const double null = ZeroCoupledRadius(a, 2.0);
  EXPECT_GT(null, a);
  EXPECT_LT(std::fabs(BiotSavartHz(a, null, 2.0)), 1e-5 * BiotSavartHz(a, 0.0, 2.0));
  EXPECT_EQ(ZeroCoupledRadius(a, 0.0), a);  // no sign change when both lie in the wire's plane

  // Transmitter 30 m and receiver 32 m high share the null of transmitter 0 m and receiver 2 m.
  ForwardOptions o;
  for (double base : {0.0, 30.0}) {
    LoopGeometry g = CircularLoop(a, base, base + 2.0);
    g.zeroCoupled = 1;
    FhtSetup setup;
    const EarthModel model = LayeredModel({100.0}, {});
    ASSERT_TRUE(SetupFhtForward(model, g, RequestedTimes{}, Period(0.02), o, setup));
    PrepareCircularLoopGeometry(setup);
    EXPECT_TRUE(setup.offsetReceiver);
    EXPECT_NEAR(setup.rxOffset, null, 1e-12 * null) << base;
  }
}

TEST(FhtSolver, SquareLoopMatchesEqualAreaCircleAtLateTimeInBothOrientations) {
  const EarthModel model = LayeredModel({50.0, 10.0, 200.0}, {30.0, 40.0});
  ForwardOptions o;
  o.segmentedLoop = 1;
  const double side = 20.0;
  const ForwardSolverOutput ccw = Solve(model, SquareLoop(side), o);
  const ForwardSolverOutput cw = Solve(model, SquareLoop(side, true), o);
  const ForwardSolverOutput circle = Solve(model, CircularLoop(side / std::sqrt(M_PI)), ForwardOptions{});
  ASSERT_EQ(ccw.sampleCount, circle.sampleCount);
  for (int k = 0; k < ccw.sampleCount; ++k) {
    EXPECT_NEAR(cw.response[k], ccw.response[k], 1e-12 * std::fabs(ccw.response[k]));
    // Late time: the diffusion distance is far larger than the loop, only the moment counts (beyond
    // 1e-2 s the values sink towards the accuracy floor of the transform).
    if (ccw.times[k] < 1e-4 || ccw.times[k] > 1e-2) continue;
    EXPECT_NEAR(ccw.response[k] / circle.response[k], 1.0, 1e-3) << ccw.times[k];
  }
  // At early time the square's centre sees a stronger primary field than the circle's.
  EXPECT_GT(ccw.response[0], circle.response[0]);
}

TEST(FhtSolver, SegmentedLoopWithFewCornersUsesTheEquivalentCircle) {
  const EarthModel model = LayeredModel({50.0, 200.0}, {30.0});
  LoopGeometry g = SquareLoop(20.0);
  g.cornersX.resize(2);
  g.cornersY.resize(2);
  ForwardOptions o;
  o.segmentedLoop = 1;
  EXPECT_EQ(Solve(model, g, o).response, Solve(model, CircularLoop(20.0 / std::sqrt(M_PI)), ForwardOptions{}).response);
}

TEST(FhtSolver, ReceiverOnASegmentedLoopWireGivesAFiniteResponse) {
  LoopGeometry g = SquareLoop(20.0);
  g.rxX = 10.0;
  g.rxOffset = 10.0;
  ForwardOptions o;
  o.segmentedLoop = 1;
  const ForwardSolverOutput out = Solve(LayeredModel({50.0, 200.0}, {30.0}), g, o);
  ASSERT_EQ(out.sampleCount, 70);
  for (double v : out.response) EXPECT_TRUE(std::isfinite(v));
}

TEST(FhtSolver, ResultsDoNotDependOnTheThreadCount) {
  const EarthModel model = LayeredModel({40.0, 8.0, 120.0, 15.0, 300.0}, {10.0, 25.0, 30.0, 60.0});
  struct Case {
    int segmented;
    int numerical;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 1}}) {
    ForwardOptions o = testing::WithDerivatives(true, true);
    o.segmentedLoop = c.segmented;
    o.numericalDerivatives = c.numerical;
    const LoopGeometry g = SquareLoop(30.0);
    const ForwardSolverOutput one = Solve(model, g, o);
    EXPECT_EQ(one.layout.totalColumns, 10);
    for (int threads : {2, 8, 15}) {
      o.solverThreads = threads;
      const ForwardSolverOutput many = Solve(model, g, o);
      EXPECT_EQ(one.response, many.response) << threads;
      EXPECT_EQ(one.derivatives, many.derivatives) << threads;
    }
  }
}

TEST(ParallelErrors, FirstExceptionLeavesTheRegionOnTheCallingThread) {
  ParallelErrors errors;
  int ran = 0;
#pragma omp parallel for num_threads(8) schedule(dynamic, 1) reduction(+ : ran)
  for (int i = 0; i < 64; ++i) {
    errors.Run([&] {
      ++ran;
      if (i % 7 == 3) throw std::domain_error("item failed");
    });
  }
  EXPECT_TRUE(errors.Failed());
  EXPECT_LE(ran, 64);
  EXPECT_THROW(errors.Rethrow(), std::domain_error);
}

}  // namespace
}  // namespace inversion

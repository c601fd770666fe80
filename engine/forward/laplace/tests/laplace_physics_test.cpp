// The Laplace-domain solver against independent truth: the FHT solver on the same segmented loop,
// the closed-form half-space, symmetry of the corner order and finite differences of its own
// response.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/forward/fht/tests/fht_test_models.h"
#include "engine/forward/laplace/laplace_solver.h"

namespace inversion {
namespace {

using testing::HalfSpaceCentralBz;
using testing::LayeredModel;
using testing::Period;
using testing::SquareLoop;

ForwardOptions Segmented() {
  ForwardOptions o;
  o.segmentedLoop = 1;
  return o;
}

struct Response {
  std::vector<double> times, values;
};

Response Laplace(const EarthModel& m, const LoopGeometry& g, const ReceiverLowPass& lp = Period(0.02)) {
  Response r;
  EXPECT_TRUE(SolveLaplaceForward(m, g, RequestedTimes{}, lp, Segmented(), r.times, r.values));
  return r;
}

TEST(LaplaceSolver, MatchesTheFhtSegmentedLoopForLayeredEarths) {
  struct Case {
    std::vector<double> rho, thickness;
    double tolerance = 5e-3;
  };
  // A conductor over a resistive basement decays steeply at late time, where twelve Stehfest terms
  // (the FHT kernel uses sixteen) resolve it to a few per cent only.
  const Case cases[] = {{{1.0}, {}},
                        {{100.0}, {}},
                        {{1000.0}, {}},
                        {{30.0, 300.0}, {25.0}, 2.5e-2},
                        {{10.0, 300.0}, {25.0}, 5e-2},
                        {{500.0, 5.0}, {60.0}},
                        {{80.0, 30.0, 150.0}, {70.0, 140.0}},
                        {{1000.0, 1.0, 200.0}, {10.0, 30.0}},
                        {{5.0, 1000.0, 50.0}, {20.0, 80.0}, 2.5e-2}};
  const LoopGeometry loop = SquareLoop(40.0);
  for (const Case& c : cases) {
    const EarthModel m = LayeredModel(c.rho, c.thickness);
    const Response laplace = Laplace(m, loop);
    const ForwardSolverOutput fht = testing::Solve(m, loop, Segmented());
    ASSERT_EQ(laplace.times.size(), fht.times.size());
    for (std::size_t i = 0; i < laplace.times.size(); ++i) {
      const double t = laplace.times[i];
      ASSERT_NEAR(t, fht.times[i], 1e-12 * t);
      if (t < 0.99e-6 || t > 1.01e-2) continue;
      EXPECT_NEAR(laplace.values[i], fht.response[i], c.tolerance * std::fabs(fht.response[i]))
          << "rho[0] " << c.rho[0] << " layers " << c.rho.size() << " t " << t;
    }
  }
}

TEST(LaplaceSolver, HalfSpaceMatchesTheEqualAreaCircleAtLateTime) {
  const double side = 40.0;
  const double radius = side / std::sqrt(M_PI);
  for (double rho : {10.0, 100.0}) {
    const Response r = Laplace(LayeredModel({rho}, {}), SquareLoop(side));
    int checked = 0;
    for (std::size_t i = 0; i < r.times.size(); ++i) {
      const double t = r.times[i];
      // Late time: the diffusion distance is several loop sizes, so the loop shape no longer counts.
      if (std::sqrt(4.0 * rho * t / (4e-7 * M_PI)) < 5.0 * side || t > 1e-2) continue;
      const double expected = HalfSpaceCentralBz(rho, radius, t);
      EXPECT_NEAR(r.values[i], expected, 1e-2 * expected) << "rho " << rho << " t " << t;
      ++checked;
    }
    EXPECT_GE(checked, 10);
  }
}

TEST(LaplaceSolver, ClockwiseAndCounterClockwiseLoopsAgree) {
  const EarthModel m = LayeredModel({80.0, 30.0}, {50.0});
  const Response ccw = Laplace(m, SquareLoop(40.0, false, 1.0));
  const Response cw = Laplace(m, SquareLoop(40.0, true, 1.0));
  ASSERT_EQ(ccw.values.size(), cw.values.size());
  for (std::size_t i = 0; i < ccw.values.size(); ++i) {
    EXPECT_GT(ccw.values[i], 0.0);
    EXPECT_NEAR(cw.values[i], ccw.values[i], 1e-12 * std::fabs(ccw.values[i])) << i;
  }
}

TEST(LaplaceSolver, FewCornersMeanASquareOfTheLoopArea) {
  const EarthModel m = LayeredModel({50.0}, {});
  LoopGeometry twoCorners = SquareLoop(30.0);
  twoCorners.cornersX.resize(2);
  twoCorners.cornersY.resize(2);
  const Response square = Laplace(m, SquareLoop(30.0));
  const Response implied = Laplace(m, twoCorners);
  ASSERT_EQ(square.values.size(), implied.values.size());
  for (std::size_t i = 0; i < square.values.size(); ++i) {
    EXPECT_NEAR(implied.values[i], square.values[i], 1e-12 * std::fabs(square.values[i]));
  }
  // Without an area: a 1 m square whose response is neither divided nor negated (so negative here).
  LoopGeometry none;
  const Response unit = Laplace(m, none);
  ASSERT_FALSE(unit.values.empty());
  EXPECT_LT(unit.values[30], 0.0);
}

TEST(LaplaceSolver, TimeGridEndsWithTheDecadeOfTheRange) {
  struct Case {
    double period;
    int repetition;
    std::size_t count;
  };
  for (const Case& c : {Case{0.0, 0, 90}, Case{0.0, 1, 90}, Case{0.02, 0, 70}, Case{0.02, 1, 80}}) {
    const LaplaceForwardConfig config =
        BuildLaplaceForwardConfig(SquareLoop(10.0), Period(c.period), c.repetition != 0, LaplaceTxSource{});
    ASSERT_EQ(config.times.size(), c.count) << c.period << " " << c.repetition;
    EXPECT_DOUBLE_EQ(config.times.front(), 1e-8);
    EXPECT_NEAR(config.times.back(), 1e-8 * std::pow(10.0, (c.count - 1) / 10.0), 1e-12 * config.times.back());
  }
  ReceiverLowPass lp;
  lp.cutoffFrequencies = {3e5, 0.0, -1.0, 4.5e5};
  EXPECT_EQ(BuildLaplaceForwardConfig(SquareLoop(10.0), lp, false, LaplaceTxSource{}).cutoffs,
            (std::vector<double>{3e5, 4.5e5}));
}

// Central differences of the Laplace response in the conductivity of layer j. The alternating
// Stehfest sum leaves a relative rounding noise that grows from about 1e-8 at early times to 1e-6
// at 10 ms (and more later, where the columns are not checked), so the step is 1e-3.
std::vector<double> ConductivityDifference(const EarthModel& m, const LoopGeometry& g, int j) {
  const double sigma = 1.0 / m.resistivity[j];
  const double h = 1e-3 * sigma;
  EarthModel up = m, down = m;
  up.resistivity[j] = 1.0 / (sigma + h);
  down.resistivity[j] = 1.0 / (sigma - h);
  const Response a = Laplace(up, g), b = Laplace(down, g);
  std::vector<double> d(a.values.size());
  for (std::size_t k = 0; k < d.size(); ++k) d[k] = (a.values[k] - b.values[k]) / (2.0 * h);
  return d;
}

ForwardSolverOutput WithColumns(const EarthModel& m, const LoopGeometry& g, ForwardOptions o) {
  ForwardSolverOutput out;
  EXPECT_TRUE(SolveLaplaceWithDerivatives(m, g, RequestedTimes{}, Period(0.02), o, out));
  return out;
}

TEST(LaplaceSolver, ConductivityColumnsMatchCentralDifferences) {
  const EarthModel m = LayeredModel({80.0, 10.0, 300.0}, {30.0, 60.0});
  const LoopGeometry g = SquareLoop(40.0, false, 0.5);
  for (int numerical : {0, 1}) {
    ForwardOptions o = Segmented();
    o.wantDerivatives = 1;
    o.fixedThickness = 1;
    o.numericalDerivatives = numerical;
    const ForwardSolverOutput out = WithColumns(m, g, o);
    ASSERT_EQ(out.layout.totalColumns, 3);
    ASSERT_EQ(out.layout.resistivityColumns, 3);
    const std::size_t n = out.sampleCount;
    for (int j = 0; j < 3; ++j) {
      const std::vector<double> expected = ConductivityDifference(m, g, j);
      // Measured against the response per unit relative change of the conductivity, the scale of
      // the differences' noise; one-sided differences in resistivity are coarser still.
      const double sigma = 1.0 / m.resistivity[j];
      const double tol = numerical ? 1e-2 : 1e-3;
      for (std::size_t k = 0; k < n && out.times[k] <= 1.01e-2; ++k) {
        EXPECT_NEAR(out.derivatives[j * n + k], expected[k], tol * std::fabs(out.response[k]) / sigma)
            << "layer " << j << " t " << out.times[k] << " numerical " << numerical;
      }
    }
  }
}

TEST(LaplaceSolver, ThicknessAndHeightColumnsMoveDeeperInterfacesAndBothCoils) {
  const EarthModel m = LayeredModel({80.0, 10.0, 300.0}, {30.0, 60.0});
  const LoopGeometry g = SquareLoop(40.0, false, 2.0);
  ForwardOptions o = Segmented();
  o.wantDerivatives = 1;
  o.txHeightColumn = 1;
  const ForwardSolverOutput out = WithColumns(m, g, o);
  ASSERT_EQ(out.layout.totalColumns, 3 + 2 + 1);
  EXPECT_EQ(out.layout.thicknessColumns, 2);
  EXPECT_EQ(out.layout.txHeightColumn, 1);
  EXPECT_EQ(out.layout.rxTxDistColumn + out.layout.ipChargeColumns, 0);
  const std::size_t n = out.sampleCount;
  // Tolerance: a fraction of the response per metre.
  auto check = [&](int column, const Response& up, const Response& down, double h, const char* what) {
    for (std::size_t k = 0; k < n && out.times[k] <= 1.01e-3; ++k) {
      const double expected = (up.values[k] - down.values[k]) / (2.0 * h);
      EXPECT_NEAR(out.derivatives[column * n + k], expected, 1e-4 * std::fabs(out.response[k]))
          << what << " t " << out.times[k];
    }
  };
  for (int i = 0; i < 2; ++i) {
    const double h = 0.05;
    EarthModel up = m, down = m;
    for (int k = i + 1; k < 3; ++k) {
      up.topDepth[k] += h;
      down.topDepth[k] -= h;
    }
    check(3 + i, Laplace(up, g), Laplace(down, g), h, "thickness");
  }
  const double h = 0.01;
  check(5, Laplace(m, SquareLoop(40.0, false, 2.0 + h)), Laplace(m, SquareLoop(40.0, false, 2.0 - h)), h, "height");
}

TEST(LaplaceSolver, ColumnsAreIdenticalOnOneAndEightThreads) {
  const EarthModel m = LayeredModel({80.0, 10.0, 300.0, 40.0}, {30.0, 60.0, 90.0});
  const LoopGeometry g = SquareLoop(40.0, false, 1.0);
  ForwardOptions o = Segmented();
  o.wantDerivatives = 1;
  o.txHeightColumn = 1;
  o.numericalDerivatives = 1;
  const ForwardSolverOutput one = WithColumns(m, g, o);
  o.solverThreads = 8;
  const ForwardSolverOutput eight = WithColumns(m, g, o);
  // Solves of several positions in parallel, each thread with its own history (their own loops serial).
  std::vector<ForwardSolverOutput> many(8);
#pragma omp parallel for num_threads(8) schedule(dynamic, 1)
  for (int p = 0; p < 8; ++p) {
    EarthModel mp = m;
    mp.resistivity[0] = p % 2 == 0 ? 80.0 : 20.0 + p;
    SolveLaplaceWithDerivatives(mp, g, RequestedTimes{}, Period(0.02), o, many[p]);
  }
  EXPECT_EQ(one.response, eight.response);
  EXPECT_EQ(one.derivatives, eight.derivatives);
  for (int p = 0; p < 8; p += 2) {
    EXPECT_EQ(many[p].response, one.response) << p;
    EXPECT_EQ(many[p].derivatives, one.derivatives) << p;
  }
}

}  // namespace
}  // namespace inversion

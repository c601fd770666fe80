/*
 * Checks how a loop's wire is cut into points as seen from the receiver, and how values known at a
 * few radii are interpolated to those points and integrated along the edges. The geometry tests
 * build from corner lists; the interpolation tests use a hand-made one-edge geometry, so their
 * results can be worked out on paper. A table is sized for its geometry first, then gets its
 * nodes, then its values, because setting values takes no radii and relies on the intervals and
 * offsets already stored.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/forward/fht/fht_setup.h"
#include "engine/forward/fht/loop_interpolation.h"
#include "engine/forward/fht/loop_response.h"
#include "engine/forward/fht/tests/fht_test_models.h"

namespace inversion {
namespace {

using testing::SquareLoop;

TEST(SegmentedLoopGeometry, SquareCentredOnTheReceiver) {
  SegmentedLoopGeometry g;
  ASSERT_TRUE(BuildSegmentedLoopGeometry(SquareLoop(10.0), g));
  ASSERT_EQ(g.edgeSegments.size(), 4u);
  for (int e = 0; e < 4; ++e) {
    EXPECT_EQ(g.edgeSegments[e], 21);
    EXPECT_DOUBLE_EQ(g.edgeStep[e], 10.0 / 21.0);
  }
  // Each edge stores both of its ends, 21 + 1 points, so a corner shared by two edges appears
  // twice.
  EXPECT_EQ(g.pointDistance.size(), 4u * 22u);
  EXPECT_DOUBLE_EQ(g.area, 100.0);
  for (double p : g.pointPerpendicular) EXPECT_DOUBLE_EQ(p, 5.0);
  // With 21 steps the middle of an edge falls halfway between two points, so the nearest point
  // lies half a step, 5/21, along the wire from it.
  EXPECT_NEAR(g.minDistance, std::hypot(5.0, 5.0 / 21.0), 1e-12);  // no point at an edge's middle
  EXPECT_NEAR(g.maxDistance, 5.0 * std::sqrt(2.0), 1e-12);

  SegmentedLoopGeometry cw;
  ASSERT_TRUE(BuildSegmentedLoopGeometry(SquareLoop(10.0, true), cw));
  // Reversing the corner order flips the sign of both the area and the perpendiculars, so their
  // ratio keeps its sign.
  EXPECT_DOUBLE_EQ(cw.area, -100.0);
  for (double p : cw.pointPerpendicular) EXPECT_DOUBLE_EQ(p, -5.0);
}

TEST(SegmentedLoopGeometry, RejectsDegenerateCornerLists) {
  SegmentedLoopGeometry g;
  LoopGeometry loop = SquareLoop(10.0);
  loop.cornersX.resize(2);
  loop.cornersY.resize(2);
  EXPECT_FALSE(BuildSegmentedLoopGeometry(loop, g));
  EXPECT_TRUE(g.pointDistance.empty());
  loop = SquareLoop(10.0);
  // Four x values against three y values: lists of unequal length are refused.
  loop.cornersY.pop_back();
  EXPECT_FALSE(BuildSegmentedLoopGeometry(loop, g));
  loop.cornersX = {0.0, 1.0, 2.0};  // collinear: zero area
  loop.cornersY = {0.0, 1.0, 2.0};
  EXPECT_FALSE(BuildSegmentedLoopGeometry(loop, g));
  EXPECT_TRUE(g.edgeSegments.empty());
}

TEST(SegmentedLoopGeometry, RepeatedCornerAddsAnEmptyEdge) {
  LoopGeometry loop = SquareLoop(10.0);
  loop.cornersX.push_back(loop.cornersX.front());
  loop.cornersY.push_back(loop.cornersY.front());
  SegmentedLoopGeometry g;
  ASSERT_TRUE(BuildSegmentedLoopGeometry(loop, g));
  ASSERT_EQ(g.edgeSegments.size(), 5u);
  // The closing edge has zero length but still gets one segment; its step of 0 makes it add
  // nothing to an integral.
  EXPECT_EQ(g.edgeSegments[4], 1);
  EXPECT_DOUBLE_EQ(g.edgeStep[4], 0.0);
}

TEST(SegmentedLoopGeometry, ReceiverOnTheWireStaysBounded) {
  for (double y : {0.0, -5.0}) {  // on an edge, then on a corner
    LoopGeometry loop = SquareLoop(10.0);
    loop.rxX = 5.0;
    loop.rxY = y;
    SegmentedLoopGeometry g;
    ASSERT_TRUE(BuildSegmentedLoopGeometry(loop, g));
    // The segment count has a ceiling even at distance zero, which bounds the memory to 10001
    // points per edge.
    for (int n : g.edgeSegments) EXPECT_LE(n, 10000);
    EXPECT_LE(g.pointDistance.size(), 4u * 10001u);
    EXPECT_EQ(g.minDistance, 0.0);
  }
}

// A one-edge geometry with given point distances for the interpolation tests.
SegmentedLoopGeometry LineGeometry(const std::vector<double>& distances, double perpendicular, double step) {
  SegmentedLoopGeometry g;
  g.pointDistance = distances;
  for (double d : distances) {
    g.pointLogDistance.push_back(std::log(d));
    g.pointPerpendicular.push_back(perpendicular);
  }
  // N points bound N - 1 segments; the integration tests rely on this match.
  g.edgeSegments = {static_cast<int>(distances.size()) - 1};
  g.edgeStep = {step};
  g.area = 1.0;
  return g;
}

TEST(LogInterpolation, LinearInLogDistanceIsExactAndEndsAreHandled) {
  const std::vector<double> radii{1.0, 2.0, 4.0, 8.0, 16.0};
  std::vector<double> values;
  for (double r : radii) values.push_back(3.0 + 2.0 * std::log(r));
  // The first five distances lie within the radii 1 to 16; 0.5 and 20 fall outside on either side
  // and must get interval -1.
  const SegmentedLoopGeometry g = LineGeometry({1.0, 1.5, 3.3, 7.9, 16.0, 0.5, 20.0}, 1.0, 1.0);
  LogInterpolationTable table;
  SizeLogInterpolationTable(table, g);
  InitLogInterpolationNodes(5, radii.data(), table, g);
  SetInterpolationValues(5, values.data(), table, g);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(table.pointValue[i], 3.0 + 2.0 * std::log(g.pointDistance[i]), 1e-12);
  EXPECT_EQ(table.pointInterval[4], 3);  // on the last node: last interval
  // The offset is measured in log distance from the interval's left node: ln 16 - ln 8 = ln 2.
  EXPECT_NEAR(table.pointOffset[4], std::log(2.0), 1e-15);
  EXPECT_EQ(table.pointInterval[5], -1);
  EXPECT_EQ(table.pointValue[5], 0.0);
  EXPECT_EQ(table.pointInterval[6], -1);

  const double one = 7.0;
  SetInterpolationValues(1, &one, table, g);
  InitLogInterpolationNodes(1, radii.data(), table, g);
  SetInterpolationValues(1, &one, table, g);
  // A single node spans no interval, so its value holds at these points whatever their distance.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(table.pointValue[i], 7.0);
}

TEST(LogInterpolation, EdgeIntegralOfAConstantIsValueTimesLength) {
  // Every point at distance 2 with perpendicular 2: weighted value = node value.
  SegmentedLoopGeometry g = LineGeometry(std::vector<double>(11, 2.0), 2.0, 0.5);
  g.area = 4.0;
  const std::vector<double> radii{1.0, 4.0};
  const std::vector<double> values{3.0, 3.0};
  LogInterpolationTable table;
  SizeLogInterpolationTable(table, g);
  // Ten segments of 0.5 give a length of 5, and the integral is divided by the area: 3 * 5 / 4 =
  // 3.75.
  EXPECT_NEAR(BuildLogInterpolationTable(2, radii.data(), values.data(), table, g), 3.0 * 5.0 / 4.0, 1e-14);

  // An edge with no sub-segments contributes nothing but still takes its one point.
  g.edgeSegments = {0, 9};
  // The edges take 0 + 1 and 9 + 1 points, again 11 in total, so the table keeps its size; the
  // length left is 9 * 0.5 = 4.5.
  g.edgeStep = {0.0, 0.5};
  EXPECT_NEAR(BuildLogInterpolationTable(2, radii.data(), values.data(), table, g), 3.0 * 4.5 / 4.0, 1e-14);

  g.area = 0.0;
  // A zero area yields 0 instead of a division by zero.
  EXPECT_EQ(BuildLogInterpolationTable(2, radii.data(), values.data(), table, g), 0.0);
}

TEST(LogInterpolation, CubicAlongTheEdgeIsIntegratedExactly) {
  // Weighted values y(s) = s^2 at s = 0, 1, ..., 4; the Hermite rule with the extrapolated end slopes
  // reproduces a quadratic exactly, so the integral is 4^3 / 3.
  SegmentedLoopGeometry g = LineGeometry(std::vector<double>(5, 1.0), 1.0, 1.0);
  LogInterpolationTable table;
  SizeLogInterpolationTable(table, g);
  // Weighted values are written straight into the table, so only the integration is tested. The
  // trapezoidal rule would give 22 here, not 21.33, and the helper's area of 1 leaves the integral
  // unscaled.
  table.weightedValue = {0.0, 1.0, 4.0, 9.0, 16.0};
  EXPECT_NEAR(FinishInterpolationTable(table, g), 64.0 / 3.0, 1e-12);
}

}  // namespace
}  // namespace inversion

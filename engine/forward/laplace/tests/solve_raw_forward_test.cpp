/*
 * Pins down which solver answers a raw forward request, by comparing the result with direct calls
 * of the FHT and Laplace solvers. Bit 0 of a shared switch asks for the Laplace solver, while IP
 * solves and failed Laplace solves end up with the FHT result. The comparisons are exact, because
 * the same solver on the same input must give the same numbers. The switch outlives a test, so
 * each test that sets it puts it back to 0.
 */
#include "engine/forward/laplace/solve_raw_forward.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/forward/fht/fht_solver.h"
#include "engine/forward/laplace/laplace_solver.h"

namespace inversion {
namespace {

// Two resistivities and one interface at depth 30, hence two resistivity columns and one thickness
// column.
EarthModel TwoLayers() {
  EarthModel m;
  m.layerCount = 2;
  m.resistivity = {50.0, 5.0};
  m.topDepth = {0.0, 30.0};
  return m;
}

// An area of 400 is a square of side 20, so the wire passes 10 from the centre, the offset used by
// the wire case below.
LoopGeometry Loop() {
  LoopGeometry g;
  g.loopArea = 400.0;
  return g;
}

// A rate of 25 is half of 1 / 0.02, a period of 0.02 s, for which the time grid has 70 samples.
ReceiverLowPass Filters() {
  ReceiverLowPass lp;
  lp.halfRepetitionRate = 25.0;
  return lp;
}

void ExpectSameResult(const RawForwardResult& r, const ForwardSolverOutput& fht) {
  EXPECT_EQ(r.sampleCount, fht.sampleCount);
  EXPECT_EQ(r.times, fht.times);
  EXPECT_EQ(r.response, fht.response);
  EXPECT_EQ(r.derivatives, fht.derivatives);
  EXPECT_EQ(r.totalColumns, fht.layout.totalColumns);
  EXPECT_EQ(r.resistivityColumns, fht.layout.resistivityColumns);
  EXPECT_EQ(r.thicknessColumns, fht.layout.thicknessColumns);
  EXPECT_EQ(r.txHeightColumn, fht.layout.txHeightColumn);
  EXPECT_EQ(r.rxTxDistColumn, fht.layout.rxTxDistColumn);
}

TEST(SolveRawForward, SwitchOffOrBitZeroClearRunsTheFhtSolver) {
  ForwardOptions o;
  o.wantDerivatives = 1;
  o.txHeightColumn = 1;
  ForwardSolverOutput fht;
  SolveFhtForward(TwoLayers(), Loop(), RequestedTimes{}, Filters(), o, fht);
  // All three values have bit 0 clear; the other bits must not switch the solver.
  for (int flag : {0, 2, 256}) {
    SetUseLaplaceForward(flag);
    const RawForwardResult r = SolveRawForward(TwoLayers(), Loop(), RequestedTimes{}, Filters(), o);
    EXPECT_EQ(r.sampleCount, 70);
    EXPECT_EQ(r.totalColumns, 4);
    // Four columns of 70 samples: two resistivities, one thickness and the transmitter height.
    EXPECT_EQ(r.derivatives.size(), 4u * 70u);
    ExpectSameResult(r, fht);
  }
  SetUseLaplaceForward(0);
}

TEST(SolveRawForward, SwitchOnRunsTheLaplaceSolver) {
  ForwardOptions o;
  o.wantDerivatives = 1;
  o.txHeightColumn = 1;
  ForwardSolverOutput laplace;
  ASSERT_TRUE(SolveLaplaceWithDerivatives(TwoLayers(), Loop(), RequestedTimes{}, Filters(), o, laplace));
  // 3 sets bit 1 as well, which must not get in the way of bit 0.
  SetUseLaplaceForward(3);
  const RawForwardResult r = SolveRawForward(TwoLayers(), Loop(), RequestedTimes{}, Filters(), o);
  SetUseLaplaceForward(0);
  EXPECT_EQ(r.response, laplace.response);
  EXPECT_EQ(r.derivatives, laplace.derivatives);
  EXPECT_EQ(r.totalColumns, 4);
  EXPECT_EQ(r.resistivityColumns, 2);
  EXPECT_EQ(r.thicknessColumns, 1);
  EXPECT_EQ(r.txHeightColumn, 1);
}

TEST(SolveRawForward, FailedLaplaceSolveGivesExactlyTheFhtResultWithOneErrorReport) {
  struct Case {
    const char* what;
    double rxOffset;
    int rxTxDist;
    std::string err;
  };
  for (const Case& c : {Case{"receiver beyond the filter", 2e13, 0,
                             "Error: Tx/Rx distances fall outside Hankel filter support\n"
                             "Error at time 1e-08s: error code 1\n"},
                        Case{"RxTxDist column", 0.0, 1,
                             "Error: the Laplace-domain solver has no RxTxDist column; the FHT solver answers\n"},
                        // On the wire the integration runs out of the radius table: its exception
                        // becomes a failed solve.
                        Case{"receiver on the wire", 10.0, 0,
                             "Error: IntHED_Laplace_Conductivity: radius index outside interpolation window"}}) {
    LoopGeometry g = Loop();
    // The receiver moves along x only, so its distance from the centre equals its x coordinate.
    g.rxX = c.rxOffset;
    g.rxOffset = c.rxOffset;
    ForwardOptions o;
    o.wantDerivatives = 1;
    o.fixedThickness = 1;
    o.rxTxDistColumn = c.rxTxDist;
    ForwardSolverOutput fht;
    // The reference is solved before stderr is captured, so nothing it prints can enter the error
    // count.
    SolveFhtForward(TwoLayers(), g, RequestedTimes{}, Filters(), o, fht);
    SetUseLaplaceForward(1);
    ::testing::internal::CaptureStderr();
    const RawForwardResult r = SolveRawForward(TwoLayers(), g, RequestedTimes{}, Filters(), o);
    const std::string err = ::testing::internal::GetCapturedStderr();
    SetUseLaplaceForward(0);
    // Only the start is compared, because the text of the exception case continues after the
    // expected part.
    EXPECT_EQ(err.substr(0, c.err.size()), c.err) << c.what;
    // An expected text that stops in mid-line stands for one more line: the wire case has no
    // newline and expects 0 + 1 = 1, the first case expects 2 + 0.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'),
              std::count(c.err.begin(), c.err.end(), '\n') + (c.err.back() != '\n'))
        << c.what;
    ExpectSameResult(r, fht);
    // The fallback keeps the requested column: the count is 1 in the RxTxDist case and 0 in the
    // others.
    EXPECT_EQ(r.rxTxDistColumn, c.rxTxDist) << c.what;
  }
}

TEST(SolveRawForward, WithoutDerivativesTheLayoutIsEmpty) {
  const RawForwardResult r = SolveRawForward(TwoLayers(), Loop(), RequestedTimes{}, Filters(), ForwardOptions{});
  EXPECT_EQ(r.sampleCount, 70);
  EXPECT_TRUE(r.derivatives.empty());
  // Column counts are not negative, so a zero sum means that each of them is zero.
  EXPECT_EQ(r.totalColumns + r.resistivityColumns + r.thicknessColumns + r.txHeightColumn, 0);
  for (double v : r.response) EXPECT_GT(v, 0.0);
}

TEST(SolveRawForward, IpSolvesGoToTheFhtSolverAndTooManyLayersThrow) {
  ForwardOptions ip;
  ip.ipActive = 1;
  SetUseLaplaceForward(1);
  // With the switch on, an IP solve must equal the one made below with the switch off.
  const RawForwardResult withIp = SolveRawForward(TwoLayers(), Loop(), RequestedTimes{}, Filters(), ip);
  SetUseLaplaceForward(0);
  const RawForwardResult fht = SolveRawForward(TwoLayers(), Loop(), RequestedTimes{}, Filters(), ip);
  EXPECT_GT(withIp.sampleCount, 0);
  EXPECT_EQ(withIp.response, fht.response);
  EarthModel deep;
  // Both arrays are filled to 129 entries, so the refusal comes from the layer count and not from
  // mismatched sizes. The switch is off again, so it doesn't depend on asking for the Laplace
  // solver.
  deep.layerCount = 129;
  deep.resistivity.assign(129, 10.0);
  deep.topDepth.assign(129, 0.0);
  EXPECT_THROW(SolveRawForward(deep, Loop(), RequestedTimes{}, Filters(), ForwardOptions{}), std::runtime_error);
}

}  // namespace
}  // namespace inversion

#include "engine/forward/laplace/solve_raw_forward.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "engine/forward/fht/fht_solver.h"

namespace inversion {
namespace {

EarthModel TwoLayers() {
  EarthModel m;
  m.layer_count = 2;
  m.resistivity = {50.0, 5.0};
  m.top_depth = {0.0, 30.0};
  return m;
}

LoopGeometry Loop() {
  LoopGeometry g;
  g.loop_area = 400.0;
  return g;
}

FilterRepetitionConfig Filters() {
  FilterRepetitionConfig lp;
  lp.half_inverse_period = 25.0;
  return lp;
}

TEST(SolveRawForward, CopiesTheFhtSolveWhateverTheSwitchSays) {
  ForwardOptions o;
  o.want_derivatives = 1;
  o.txheight_column = 1;
  ForwardSolverOutput fht;
  SolveFhtForward(TwoLayers(), Loop(), RequestedTimes{}, Filters(), o, fht);
  for (int flag : {0, 1, 2}) {
    SetUseLaplaceForward(flag);
    const RawForwardResult r = SolveRawForward(TwoLayers(), Loop(), RequestedTimes{}, Filters(), o);
    EXPECT_EQ(r.sampleCount, 70);
    EXPECT_EQ(r.times, fht.times);
    EXPECT_EQ(r.response, fht.response);
    EXPECT_EQ(r.derivatives, fht.derivatives);
    EXPECT_EQ(r.totalColumns, 4);
    EXPECT_EQ(r.resistivityColumns, 2);
    EXPECT_EQ(r.thicknessColumns, 1);
    EXPECT_EQ(r.txHeightColumn, 1);
    EXPECT_EQ(r.rxTxDistColumn + r.ipChargeColumns + r.ipTauColumns + r.ipPowerColumns, 0);
    EXPECT_EQ(r.derivatives.size(), 4u * 70u);
  }
  SetUseLaplaceForward(0);
}

TEST(SolveRawForward, WithoutDerivativesTheLayoutIsEmpty) {
  const RawForwardResult r = SolveRawForward(TwoLayers(), Loop(), RequestedTimes{}, Filters(), ForwardOptions{});
  EXPECT_EQ(r.sampleCount, 70);
  EXPECT_TRUE(r.derivatives.empty());
  EXPECT_EQ(r.totalColumns + r.resistivityColumns + r.thicknessColumns + r.txHeightColumn, 0);
  for (double v : r.response) EXPECT_GT(v, 0.0);
}

TEST(SolveRawForward, IpSolvesAndTooManyLayersThrow) {
  ForwardOptions ip;
  ip.ip_active = 1;
  SetUseLaplaceForward(1);
  EXPECT_THROW(SolveRawForward(TwoLayers(), Loop(), RequestedTimes{}, Filters(), ip), std::runtime_error);
  SetUseLaplaceForward(0);
  EarthModel deep;
  deep.layer_count = 129;
  deep.resistivity.assign(129, 10.0);
  deep.top_depth.assign(129, 0.0);
  EXPECT_THROW(SolveRawForward(deep, Loop(), RequestedTimes{}, Filters(), ForwardOptions{}), std::runtime_error);
}

}  // namespace
}  // namespace inversion

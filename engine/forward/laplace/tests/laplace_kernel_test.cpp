// The transform, the segment integration and the solve cache of the Laplace-domain solver.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "engine/forward/laplace/laplace_loop.h"
#include "engine/forward/laplace/laplace_solver.h"
#include "engine/forward/laplace/laplace_transform.h"

namespace inversion {
namespace {

// Builds a model whose conductivities are the reciprocals of rho and whose layer factors are 1.
// The thickness list is one shorter than rho because the last layer has no bottom: {100, 20} with
// {40} gives 0.01 S/m over 40 m, then 0.05 S/m.
LaplaceEarthModel Model(std::vector<double> rho, std::vector<double> thickness) {
  LaplaceEarthModel m;
  m.layerCount = static_cast<int>(rho.size());
  m.resistivity = rho;
  m.thickness = thickness;
  for (double r : rho) m.conductivity.push_back(1.0 / r);
  m.layerFactor.assign(rho.size(), 1.0);
  return m;
}

// A fresh workspace with the solver's weights and filter, and a context over it.
struct Fixture {
  // The context points at this object's own model and workspace, so a Fixture must stay where it
  // was built; a copy's context would still refer to the original. Depth grows downwards, so -1
  // puts source and receiver one metre above the ground.
  explicit Fixture(const LaplaceEarthModel& m) : model(m) {
    InitLaplaceWorkspace(ws);
    InitGaverStehfest(ws.stehfest, 12);
    for (int k = 1; k <= 12; ++k) ws.weights[k - 1] = GaverStehfestWeight(ws.stehfest, k);
    ws.filter = &SharedLaplaceHankelFilter();
    ws.time = 1e-4;
    context.model = &model;
    context.workspace = &ws;
    context.sourceZ = -1.0;
    context.receiverZ = -1.0;
  }
  LaplaceEarthModel model;
  LaplaceWorkspace ws;
  LaplaceFieldContext context;
};

// Checks the analytic derivatives of term 0 against differences of the plain kernel, which is
// evaluated as term 1.
TEST(LaplaceKernel, ConductivityDerivativesMatchCentralDifferences) {
  const LaplaceEarthModel base = Model({80.0, 10.0, 300.0, 40.0}, {30.0, 60.0, 5.0});
  Fixture f(base);
  const int first = -60, count = 100;
  const double s = 3.0e4;
  ComputeLaplaceFilterWavenumbers(f.ws, 10.0, std::pow(10.0, 0.1));
  PrepareLaplaceLayerArrays(base, f.ws);
  // The arrays are sized by hand because the kernel functions are called directly here: 24 terms
  // of 331 taps, with four layers per entry for the derivatives.
  f.ws.kernel.assign(24 * 331, 0.0);
  f.ws.kernelComputed.assign(24 * 331, 0);
  f.ws.kernelDerivatives.assign(24 * 331 * 4, 0.0);
  ASSERT_EQ(J1InvLapTransDerivativeKernel(f.context, s, first, count, 0), count);
  // Copied now, before the evaluations below write to the workspace again.
  const std::vector<double> analytic = f.ws.kernelDerivatives;
  const std::vector<double> value = f.ws.kernel;
  for (int j = 0; j < 4; ++j) {
    // The step is relative because the conductivities span 1/300 to 1/10 S/m; one absolute step
    // would suit some layers and not others.
    const double h = 1e-6 * base.conductivity[j];
    std::vector<double> plus, minus;
    for (double sign : {1.0, -1.0}) {
      LaplaceEarthModel m = base;
      m.conductivity[j] += sign * h;
      // The context keeps pointing at the unperturbed model, so the changed conductivity reaches
      // the kernel through the layer arrays prepared here. Leaving this call out would make both
      // differences zero.
      PrepareLaplaceLayerArrays(m, f.ws);
      ASSERT_EQ(EvaluateLaplaceLayerKernel(f.context, s, first, count, 1), count);
      (sign > 0 ? plus : minus) = f.ws.kernel;
    }
    // For k = -60 the slot is 140, so the differences read kernel entry 471 of term 1, while the
    // derivative for layer 2 sits at 140 * 4 + 2 = 562.
    for (int k = first; k < first + count; ++k) {
      const int slot = k + 200;
      const double fd = (plus[331 + slot] - minus[331 + slot]) / (2.0 * h);
      const double d = analytic[slot * 4 + j];
      // The first part of the tolerance covers the rounding noise of subtracting two nearly equal
      // kernels, which matters where the derivative is small; the second is relative to the
      // derivative itself.
      EXPECT_NEAR(d, fd, 1e-6 * std::fabs(value[slot]) / base.conductivity[j] + 1e-7 * std::fabs(fd))
          << "layer " << j << " k " << k;
    }
  }
}

TEST(LaplaceKernel, SingleLayerKernelIsTheHalfSpaceReflection) {
  Fixture f(Model({25.0}, {}));
  ComputeLaplaceFilterWavenumbers(f.ws, 1.0, std::pow(10.0, 0.1));
  PrepareLaplaceLayerArrays(f.model, f.ws);
  f.ws.kernel.assign(24 * 331, 0.0);
  f.ws.kernelComputed.assign(24 * 331, 0);
  const double s = 1e5;
  ASSERT_EQ(EvaluateLaplaceLayerKernel(f.context, s, -10, 20, 0), 20);
  for (int k = -10; k < 10; ++k) {
    const double l = f.ws.lambda[k + 200];
    // The product 4e-7 * pi is the magnetic permeability of free space and 1/25 the conductivity.
    // At l = 1 this gives u of about 1.0025 and a reflection (l - u) / (l + u) of about -0.00125.
    const double u = std::sqrt(l * l + s * 4e-7 * M_PI / 25.0);
    // The exponent 2 l is the metre up to the source plus the metre up to the receiver. The result
    // is negative because u exceeds l, hence the absolute value in the tolerance.
    const double expected = std::exp(-2.0 * l) * (l - u) / (l + u) / l;
    EXPECT_NEAR(f.ws.kernel[k + 200], expected, 1e-10 * std::fabs(expected)) << k;
  }
}

TEST(LaplaceKernel, StatusCodesAndTheirMessages) {
  struct Case {
    const char* what;
    int expected;
    std::string message;
  };
  const LaplaceEarthModel m = Model({100.0}, {});
  for (const Case& c : std::vector<Case>{
           {"no filter", 4, "Error: Hankel filter not initialized (empty weights)\n"},
           {"reversed", -2, "Error: RLo > RHi in J1InvLapTrans\n"},
           {"in ground", 906, "Error: Tx/Rx inside ground is not supported by J1InvLapTrans\n"},
           {"terms 19", 3, "Error: Invalid J_Laplace = 19 (must be even, <= 18)\n"},
           {"terms 11", 3, "Error: Invalid J_Laplace = 11 (must be even, <= 18)\n"},
           {"terms 0", 3, "Error: Invalid J_Laplace = 0 (must be even, <= 18)\n"},
       }) {
    // A fresh fixture per case keeps one failure's state out of the next; each case then spoils a
    // single precondition.
    Fixture f(m);
    double lo = 1.0, hi = 100.0;
    const std::string what = c.what;
    LaplaceHankelFilter empty;
    if (what == "no filter") f.ws.filter = &empty;
    if (what == "reversed") std::swap(lo, hi);
    if (what == "in ground") f.context.receiverZ = 0.5;
    // 19 is both odd and above 18, 11 is odd but within the limit, and 0 is even yet still
    // refused, so the three cases reach different parts of the check.
    if (what == "terms 19") f.ws.termCount = 19;
    if (what == "terms 11") f.ws.termCount = 11;
    if (what == "terms 0") f.ws.termCount = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(J1InvLapTrans(f.context, lo, hi), c.expected) << c.what;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.what;
    // A memo left valid after a failure would let the next matching call return a table that was
    // never computed.
    EXPECT_FALSE(f.ws.memoValid) << c.what;
  }
  Fixture f(m);
  ::testing::internal::CaptureStderr();
  // The derivative transform shares the status code but puts its own name in the message.
  EXPECT_EQ(J1InvLapTrans_ConductivityDerivatives(f.context, 2.0, 1.0), -2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: RLo > RHi in J1InvLapTrans_ConductivityDerivatives\n");
}

TEST(LaplaceKernel, GridAndMemo) {
  Fixture f(Model({100.0, 20.0}, {40.0}));
  // RHi on a grid radius ends the grid there; RLo = RHi gives one radius.
  ASSERT_EQ(J1InvLapTrans(f.context, 1.0, 10.0), 0);
  // The grid has ten radii per decade, with index i at 10^(i/10) m, so 1 to 10 m covers indices 0
  // to 10, which is 11 radii.
  EXPECT_EQ(f.ws.firstGrid, 0);
  EXPECT_EQ(f.ws.lastGrid, 10);
  EXPECT_EQ(f.ws.radii.size(), 11u);
  EXPECT_NEAR(f.ws.radii.back(), 10.0, 1e-12);
  const std::vector<double> values = f.ws.values;
  // A repeated call returns the table unchanged, even if its radii became logarithms.
  f.ws.radii[0] = -5.0;
  // The planted -5 would be overwritten by a recomputation, so its survival shows that the memo
  // answered. The lower radius is shifted by 1e-12 to show that the keys are compared with a
  // tolerance.
  EXPECT_EQ(J1InvLapTrans(f.context, 1.0 + 1e-12, 10.0), 0);
  EXPECT_EQ(f.ws.radii[0], -5.0);
  EXPECT_EQ(f.ws.values, values);
  // Another time recomputes.
  f.ws.time = 2e-4;
  // A single radius also tells a new table from the old one, which held 11.
  ASSERT_EQ(J1InvLapTrans(f.context, 1.0, 1.0), 0);
  EXPECT_EQ(f.ws.radii.size(), 1u);
}

TEST(LaplaceKernel, CutoffsScaleEveryTermByItsOwnFactor) {
  // One first-order filter at f: the filtered step response is the unfiltered one smoothed by
  // (1 - e^(-2 pi f t)) at late time; here only that it changes and stays finite.
  Fixture a(Model({50.0}, {})), b(Model({50.0}, {}));
  // Model, time and radius range are the same for both fixtures, so a difference in the values can
  // come from the cut-off alone.
  b.ws.cutoffs = {1e5};
  ASSERT_EQ(J1InvLapTrans(a.context, 5.0, 50.0), 0);
  ASSERT_EQ(J1InvLapTrans(b.context, 5.0, 50.0), 0);
  for (std::size_t d = 0; d < a.ws.values.size(); ++d) {
    EXPECT_TRUE(std::isfinite(b.ws.values[d]));
    EXPECT_NE(a.ws.values[d], b.ws.values[d]);
  }
}

TEST(SegmentIntegration, WeightsAndGeometry) {
  double w[4];
  // The first argument is the offset from the second of four nodes. At offset 0 that node takes
  // the full weight, and one spacing further on the third does, so neighbouring intervals join
  // without a jump.
  CubicInterpolationWeights(0.0, 0.1, 0.1, 0.1, w);
  EXPECT_EQ((std::vector<double>{w[0], w[1], w[2], w[3]}), (std::vector<double>{0.0, 1.0, 0.0, 0.0}));
  CubicInterpolationWeights(0.1, 0.1, 0.1, 0.1, w);
  EXPECT_NEAR(w[0], 0.0, 1e-15);
  EXPECT_NEAR(w[1], 0.0, 1e-15);
  EXPECT_NEAR(w[2], 1.0, 1e-15);
  EXPECT_NEAR(w[3], 0.0, 1e-15);
  // Cubic Hermite with centred slopes reproduces a quadratic.
  CubicInterpolationWeights(0.04, 0.1, 0.1, 0.1, w);
  auto q = [](double x) { return 3.0 * x * x - x + 2.0; };
  // The nodes lie at -0.1, 0, 0.1 and 0.2, where q is 2.13, 2, 1.93 and 1.92; the weighted sum
  // must give q(0.04) = 1.9648.
  EXPECT_NEAR(w[0] * q(-0.1) + w[1] * q(0.0) + w[2] * q(0.1) + w[3] * q(0.2), q(0.04), 1e-14);

  WireSegment s;
  s.startX = 1.0;
  s.startY = 1.0;
  s.endX = 1.0;
  s.endY = 5.0;  // pointing along +y
  double x = 0.0, y = 3.0;
  // Returns the segment's length and replaces x and y by the point's position in the wire's own
  // frame. The point (0, 3) seen from the start (1, 1) along +y becomes (2, 1).
  EXPECT_DOUBLE_EQ(SegmentLocalGeometry(s, x, y), 4.0);
  EXPECT_NEAR(x, 2.0, 1e-12);  // two metres along the wire
  EXPECT_NEAR(y, 1.0, 1e-12);  // one metre to its left

  double rMin = 0.0, rMax = 0.0;
  // The closest point of the wire is (1, 3), one metre away, not an end; both ends are sqrt(1 + 4)
  // m away.
  SegmentDistanceRange(0.0, 3.0, {s}, rMin, rMax);
  EXPECT_NEAR(rMin, 1.0, 1e-12);
  EXPECT_NEAR(rMax, std::sqrt(5.0), 1e-12);
}

TEST(SegmentIntegration, ZeroWhereTheGeometryGivesNothing) {
  Fixture f(Model({100.0}, {}));
  // The integration looks its values up in this table, so the transform has to run first, over
  // radii wide enough for the receivers used below.
  ASSERT_EQ(J1InvLapTrans(f.context, 0.1, 100.0), 0);
  // Receiver on the segment's line beyond its end, and at its start.
  f.context.receiverX = 15.0;
  f.context.receiverY = 0.0;
  EXPECT_EQ(IntHED_Laplace(f.context, 0.1, 10.0), 0.0);
  f.context.receiverX = 0.0;
  EXPECT_EQ(IntHED_Laplace(f.context, 0.1, 10.0), 0.0);
  // Left and right of the wire give opposite values.
  f.context.receiverX = 5.0;
  f.context.receiverY = 3.0;
  const double left = IntHED_Laplace(f.context, 0.1, 10.0);
  f.context.receiverY = -3.0;
  // The sign follows the side of the wire, so the two results cancel; the tolerance scales with
  // the value to allow for rounding.
  EXPECT_NEAR(IntHED_Laplace(f.context, 0.1, 10.0), -left, 1e-14 * std::fabs(left));
  EXPECT_NE(left, 0.0);
  EXPECT_THROW(IntHED_Laplace(f.context, 0.0, 10.0), std::runtime_error);
  // A point outside the tabulated radii is a window error.
  f.context.receiverY = 500.0;
  // At 500 m the receiver is well beyond the 100 m where the table ends, and the call must throw
  // instead of extrapolating.
  EXPECT_THROW(IntHED_Laplace(f.context, 0.1, 10.0), std::runtime_error);
}

LaplaceForwardConfig Config(const LaplaceTxSource& source) {
  LoopGeometry g;
  g.loopArea = 400.0;
  ReceiverLowPass lp;
  lp.halfRepetitionRate = 25.0;
  return BuildLaplaceForwardConfig(g, lp, false, source);
}

TEST(LaplaceSolve, CoincidentCornersAndShortSegmentsGiveNothing) {
  LaplaceTxSource point;
  // Default segments have their ends in one point, so there is no wire to integrate and the
  // response must be exactly zero.
  point.segments.resize(3);
  LaplaceForwardResult r;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(ForwardModelLaplace(Model({100.0}, {}), Config(point), r));
  ::testing::internal::GetCapturedStderr();
  for (double v : r.response) EXPECT_EQ(v, 0.0);

  LoopGeometry g;
  g.loopArea = 400.0;
  LaplaceTxSource square = BuildLaplaceTxSource(g);
  LaplaceTxSource extra = square;
  WireSegment stub;
  stub.startX = stub.endX = square.segments[1].startX;
  stub.startY = square.segments[1].startY;
  stub.endY = stub.startY + 1e-11;
  // The stub of 1e-11 m starts where segment 1 starts, so the loop keeps its shape.
  extra.segments.insert(extra.segments.begin() + 1, stub);
  LaplaceForwardResult a, b;
  ASSERT_TRUE(ForwardModelLaplace(Model({100.0}, {}), Config(square), a));
  ASSERT_TRUE(ForwardModelLaplace(Model({100.0}, {}), Config(extra), b));
  // Exact equality is intended: even a tiny contribution from the stub could change the last bits.
  EXPECT_EQ(a.response, b.response);
  EXPECT_EQ(a.message, "Forward modeling complete");
}

TEST(LaplaceSolve, FailureLeavesNoStaleStateBehind) {
  LoopGeometry g;
  g.loopArea = 400.0;
  const LaplaceTxSource source = BuildLaplaceTxSource(g);
  LaplaceForwardConfig far = Config(source);
  far.rxX = 1e13;  // beyond the filter's support
  const LaplaceEarthModel a = Model({100.0, 10.0}, {30.0});
  const LaplaceEarthModel b = Model({20.0, 300.0}, {15.0});

  // The reference: b solved on a thread with no history.
  LaplaceForwardResult fresh;
  std::vector<double> freshJacobian;
  // A new thread starts with its own empty workspace and cache, and joining at once makes the
  // results readable here.
  std::thread([&] { ForwardModelLaplaceJacobian(b, Config(source), fresh, freshJacobian); }).join();

  LaplaceForwardResult r;
  // Solving model a first fills this thread's memo and cache, so the failing solve of b that
  // follows has old state to clear.
  ASSERT_TRUE(ForwardModelLaplace(a, Config(source), r));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ForwardModelLaplace(b, far, r));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Error: Tx/Rx distances fall outside Hankel filter support\n"
            "Error at time 1e-08s: error code 1\n");
  EXPECT_EQ(r.message, "ComputeTEMResponse_Laplace failed with error code 1");
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.response.empty());

  std::vector<double> jacobian;
  ASSERT_TRUE(ForwardModelLaplaceJacobian(b, Config(source), r, jacobian));
  EXPECT_EQ(r.message, "Forward modeling with conductivity Jacobian complete");
  // Compared bit for bit with the thread that had no history; anything kept from model a or from
  // the failed attempt would show up here.
  EXPECT_EQ(r.response, fresh.response);
  EXPECT_EQ(jacobian, freshJacobian);
  // Other cut-offs are another solve, never the memo of the last one.
  LaplaceForwardConfig filtered = Config(source);
  // Model, source and receiver stay as in the previous solve, so the cut-offs alone must be enough
  // to discard its kernel memo.
  filtered.cutoffs = {2e5};
  LaplaceForwardResult withFilter;
  ASSERT_TRUE(ForwardModelLaplace(b, filtered, withFilter));
  EXPECT_NE(withFilter.response, fresh.response);
}

}  // namespace
}  // namespace inversion

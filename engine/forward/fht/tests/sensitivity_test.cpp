#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

#include "engine/forward/fht/fht_solver.h"
#include "engine/forward/fht/layer_sensitivity.h"
#include "engine/forward/fht/loop_response.h"
#include "engine/forward/fht/tests/fht_test_models.h"
#include "engine/forward/fht/tests/thickness_kernel.h"
#include "engine/forward/fht/tests/wide_layer_sensitivity.h"

namespace inversion {
namespace {

using testing::CircularLoop;
using testing::Column;
using testing::LayeredModel;
using testing::Period;
using testing::Solve;
using testing::SquareLoop;

const std::vector<double> kRho{40.0, 8.0, 150.0, 20.0};
const std::vector<double> kThk{15.0, 20.0, 40.0};
// The transforms truncate their filter tails at two terms in a row below 1e-4 of the running sum, so a
// column agrees with the fully converged derivative to a few 1e-4.
constexpr double kAgreement = 5e-4;

// The step-off kernel from the textbook TE recursion r = (u_j - u_{j+1}) / (u_j + u_{j+1}), written
// independently of the solver in complex arithmetic so that a complex step in one parameter gives its
// derivative without subtractive cancellation (the Gaver-Stehfest sum would amplify the rounding of a
// real finite difference by many orders of magnitude).
struct ComplexModel {
  std::vector<std::complex<double>> sigma;
  std::vector<std::complex<double>> thickness;
  std::complex<double> heights;  // transmitter plus receiver height
};

std::complex<double> ComplexKernel(double lambda, double t, const ComplexModel& m, const FhtKernelParams& p) {
  using C = std::complex<double>;
  const int n = static_cast<int>(m.sigma.size());
  C sum = 0.0;
  for (int k = 1; k <= kStehfestTerms; ++k) {
    const double s = k * kLn2 / t;
    std::vector<C> u(n);
    for (int j = 0; j < n; ++j) u[j] = std::sqrt(lambda * lambda + s * kMu0 * m.sigma[j]);
    C r = 0.0;
    for (int j = n - 2; j >= 0; --j) {
      const C rj = (u[j] - u[j + 1]) / (u[j] + u[j + 1]);
      r = std::exp(-2.0 * u[j] * m.thickness[j]) * (rj + r) / (1.0 + rj * r);
    }
    const C rAir = (lambda - u[0]) / (lambda + u[0]);
    const C h = (r + rAir) / (1.0 + r * rAir);
    sum += StehfestWeights()[k - 1] * (-h * LowPassFactor(s, *p.cutoffs) / s);
  }
  double factor = p.segmented ? lambda : 2.0 * lambda / p.loopRadius;
  if (!p.segmented && !p.centralReceiver) factor *= BesselJ1Approx(lambda * p.loopRadius);
  return sum * (kLn2 / t) * std::exp(-lambda * m.heights) * factor * kOutputScale;
}

// d(kernel)/d(parameter) by a complex step of the parameter that `change` perturbs.
class ComplexStepKernel final : public FhtKernel {
 public:
  using Change = std::function<void(ComplexModel&, std::complex<double>)>;
  ComplexStepKernel(const FhtKernelParams& p, double scale, const Change& change) : params_(p), step_(1e-20 * scale) {
    model_.sigma.assign(p.conductivity, p.conductivity + p.layerCount);
    model_.thickness.assign(p.thickness, p.thickness + p.layerCount - 1);
    model_.heights = p.txHeight[0] + p.rxHeight[0];
    change(model_, {0.0, step_});
  }
  void Evaluate(const double* lambdas, int count, double t, double* out) override {
    for (int i = 0; i < count; ++i) out[i] = ComplexKernel(lambdas[i], t, model_, params_).imag() / step_;
  }

 private:
  FhtKernelParams params_;
  double step_;
  ComplexModel model_;
};

// Tightly converged transform of a kernel at every time sample, by the discretisation the solver
// uses for that column: the batched transforms for the conductivity group (`batched`), the plain
// transform for the thickness and TxHeight columns; 10 points per decade for a segmented loop.
std::vector<double> ReferenceTransform(const FhtSetup& setup, FhtKernel& kernel, bool batched) {
  std::vector<double> values(setup.timeCount);
  FhtForwardWorkspace ws;
  FhtResponseBuffer result;
  LogInterpolationTable table;
  SizeLogInterpolationTable(table, setup.segmentedGeometry);
  const SegmentedLoopGeometry& g = setup.segmentedGeometry;
  const bool offset = setup.offsetReceiver;
  const char* ftype = offset ? "J0" : "J1";
  const double r = offset ? setup.rxOffset : setup.loopRadius;
  for (int k = 0; k < setup.timeCount; ++k) {
    const double t = setup.times[k];
    if (setup.segmented) {
      if (batched) {
        ComputeSegmentedLoopTransient(ws, "J1", 10, g.minDistance, g.maxDistance, kernel, t, 16, result, 1e-10);
      } else {
        FHT(ws, "J1", 10, g.minDistance, g.maxDistance, kernel, t, 0, 1e-10, result);
      }
      values[k] = BuildLogInterpolationTableFromRecord(result, table, g);
    } else if (batched) {
      ComputeCircularLoopTransient(ws, ftype, r, kernel, t, 16, &values[k], 1e-10);
    } else {
      FHT(ws, ftype, 15, r, -1.0, kernel, t, 0, 1e-10, result);
      values[k] = result.values[0];
    }
  }
  return values;
}

// Largest relative difference over the samples where the reference is not tiny against its peak.
double WorstRelative(const std::vector<double>& a, const std::vector<double>& reference, double floor = 5e-2) {
  double peak = 0.0;
  for (double v : reference) peak = std::max(peak, std::fabs(v));
  double worst = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::fabs(reference[k]) < floor * peak) continue;
    worst = std::max(worst, std::fabs(a[k] - reference[k]) / std::fabs(reference[k]));
  }
  return worst;
}

struct LoopCase {
  const char* name;
  LoopGeometry geometry;
  ForwardOptions options;
};

std::vector<LoopCase> LoopCases() {
  std::vector<LoopCase> cases;
  const ForwardOptions o = testing::WithDerivatives(true, true);
  cases.push_back({"central", CircularLoop(20.0, 1.0, 1.0), o});
  LoopGeometry zc = CircularLoop(20.0, 1.0, 3.0);
  zc.zeroCoupled = 1;
  cases.push_back({"zero-coupled", zc, o});
  ForwardOptions seg = o;
  seg.segmentedLoop = 1;
  cases.push_back({"segmented", SquareLoop(40.0, false, 1.0), seg});
  return cases;
}

FhtSetup PreparedSetup(const EarthModel& model, const LoopCase& c, const ReceiverLowPass& lp) {
  FhtSetup setup;
  EXPECT_TRUE(SetupFhtForward(model, c.geometry, RequestedTimes{}, lp, c.options, setup));
  if (!setup.segmented) PrepareCircularLoopGeometry(setup);
  return setup;
}

TEST(AnalyticSensitivities, EveryColumnMatchesACentralDifferenceOfTheResponse) {
  const EarthModel model = LayeredModel(kRho, kThk);
  const ReceiverLowPass lp = Period(0.02);
  for (const LoopCase& c : LoopCases()) {
    const ForwardSolverOutput out = Solve(model, c.geometry, c.options, lp);
    const DerivativeColumnLayout& l = out.layout;
    ASSERT_EQ(l.resistivityColumns, 4);
    ASSERT_EQ(l.thicknessColumns, 3);
    ASSERT_EQ(l.txHeightColumn, 1);
    ASSERT_EQ(l.totalColumns, 8);
    const FhtSetup setup = PreparedSetup(model, c, lp);
    const FhtKernelParams params = KernelParams(setup);

    for (int j = 0; j < 4; ++j) {
      ComplexStepKernel d(params, setup.conductivity[j],
                          [j](ComplexModel& m, std::complex<double> h) { m.sigma[j] += h; });
      EXPECT_LT(WorstRelative(Column(out, j), ReferenceTransform(setup, d, true)), kAgreement)
          << c.name << " conductivity " << j;
    }
    for (int i = 0; i < 3; ++i) {
      ComplexStepKernel d(params, kThk[i], [i](ComplexModel& m, std::complex<double> h) { m.thickness[i] += h; });
      EXPECT_LT(WorstRelative(Column(out, 4 + i), ReferenceTransform(setup, d, false)), kAgreement)
          << c.name << " thickness " << i;
    }
    // Transmitter and receiver rise together.
    ComplexStepKernel fd(params, 1.0, [](ComplexModel& m, std::complex<double> h) { m.heights += 2.0 * h; });
    EXPECT_LT(WorstRelative(Column(out, 7), ReferenceTransform(setup, fd, false)), kAgreement) << c.name << " TxHeight";
  }
}

// The conductivity columns of the wide oracle kernel, transformed as the solver transforms its own
// columns (batches of 16, tolerance 1e-4; 10 points per decade for a segmented loop).
std::vector<std::vector<double>> WideColumns(const FhtSetup& setup) {
  const int n = setup.layerCount;
  testing::WideSensitivityKernel kernel(KernelParams(setup));
  FhtForwardWorkspace ws;
  FhtResponseBuffer result;
  LogInterpolationTable table;
  SizeLogInterpolationTable(table, setup.segmentedGeometry);
  const SegmentedLoopGeometry& g = setup.segmentedGeometry;
  std::vector<double> s(n + 1);
  std::vector<std::vector<double>> columns(n + 1, std::vector<double>(setup.timeCount));
  for (int k = 0; k < setup.timeCount; ++k) {
    const double t = setup.times[k];
    if (setup.segmented) {
      ComputeSegmentedLoopTransient(ws, "J1", 10, g.minDistance, g.maxDistance, kernel, t, 16, result, 1e-4);
      BuildLogInterpolationTablesForColumns(result, table, g, n + 1, s.data());
    } else {
      const bool offset = setup.offsetReceiver;
      ComputeCircularLoopTransient(ws, offset ? "J0" : "J1", offset ? setup.rxOffset : setup.loopRadius, kernel, t, 16,
                                   s.data(), 1e-4);
    }
    for (int j = 0; j <= n; ++j) columns[j][k] = s[j];
  }
  return columns;
}

// The kernels agree to rounding (see the direct calls below); in a solve the common truncation of the
// filter tails may then stop one term apart, which moves the results by far less than its tolerance.
TEST(AnalyticSensitivities, AdjointColumnsAgreeWithTheWideKernel) {
  const EarthModel model = LayeredModel(kRho, kThk);
  for (const LoopCase& c : LoopCases()) {
    const ForwardSolverOutput a = Solve(model, c.geometry, c.options);
    const FhtSetup setup = PreparedSetup(model, c, ReceiverLowPass{});
    const std::vector<std::vector<double>> wide = WideColumns(setup);
    for (int j = 0; j < 4; ++j) {
      EXPECT_LT(WorstRelative(Column(a, j), wide[j + 1], 1e-3), 2e-4) << c.name << " " << j;
    }
    EXPECT_LT(WorstRelative(a.response, wide[0], 0.0), 1e-4) << c.name;
  }
  // NBC_Adjoint_Derivative off asks for the same columns.
  const LoopCase c = LoopCases().front();
  ForwardOptions off = c.options;
  off.adjointDerivatives = 0;
  EXPECT_EQ(Solve(model, c.geometry, off).derivatives, Solve(model, c.geometry, c.options).derivatives);
}

// Finite-difference columns (one re-solve per column, one-sided steps of 2e-4) carry the noise of
// the truncated transforms, so they are compared with the analytic columns where the columns are
// large. A thickness column moves every deeper interface, and TxHeight raises transmitter and
// receiver together: moving one interface, or the transmitter alone, would miss by tens of percent.
TEST(FiniteDifferenceSensitivities, MatchTheAnalyticColumns) {
  const EarthModel model = LayeredModel(kRho, kThk);
  for (const LoopCase& c : LoopCases()) {
    ForwardOptions numeric = c.options;
    numeric.numericalDerivatives = 1;
    const ForwardSolverOutput fd = Solve(model, c.geometry, numeric), an = Solve(model, c.geometry, c.options);
    ASSERT_EQ(fd.layout.totalColumns, an.layout.totalColumns);
    EXPECT_LT(WorstRelative(Column(fd, 0), Column(an, 0), 0.2), 5e-2) << c.name << " top conductivity";
    EXPECT_LT(WorstRelative(Column(fd, 4), Column(an, 4), 0.2), 5e-2) << c.name << " top thickness";
    EXPECT_LT(WorstRelative(Column(fd, 7), Column(an, 7), 0.2), 2e-2) << c.name << " TxHeight";
  }
}

TEST(FiniteDifferenceSensitivities, RxTxDistColumnFollowsTheReceiver) {
  const EarthModel model = LayeredModel(kRho, kThk);
  ForwardOptions o = testing::WithDerivatives(false, false);
  o.rxTxDistColumn = 1;
  o.segmentedLoop = 1;
  LoopGeometry g = SquareLoop(40.0);
  g.rxX = 6.0;
  g.rxY = 8.0;
  g.rxOffset = 10.0;
  const ForwardSolverOutput out = Solve(model, g, o);
  ASSERT_EQ(out.layout.rxTxDistColumn, 1);
  ASSERT_EQ(out.layout.totalColumns, 5);
  // Central difference with a wide step: move the receiver 0.5 m along its direction both ways.
  ForwardOptions plain = o;
  plain.wantDerivatives = 0;
  LoopGeometry out1 = g, in1 = g;
  out1.rxX = 6.3, out1.rxY = 8.4, out1.rxOffset = 10.5;
  in1.rxX = 5.7, in1.rxY = 7.6, in1.rxOffset = 9.5;
  const auto plus = Solve(model, out1, plain).response, minus = Solve(model, in1, plain).response;
  std::vector<double> reference(plus.size());
  for (std::size_t k = 0; k < plus.size(); ++k) reference[k] = (plus[k] - minus[k]) / 1.0;
  EXPECT_LT(WorstRelative(Column(out, 4), reference, 0.2), 5e-2);
}

TEST(LayerSensitivityKernels, DirectCallsAgreeAndGuardTheirInput) {
  const std::vector<double> none;
  for (const std::vector<double>& rho : {std::vector<double>{30.0}, kRho}) {
    std::vector<double> sigma;
    for (double r : rho) sigma.push_back(1.0 / r);
    const int n = static_cast<int>(sigma.size());
    std::vector<double> thk(kThk.begin(), kThk.begin() + (n - 1));
    FhtKernelParams p;
    p.conductivity = sigma.data();
    p.thickness = thk.data();
    p.layerCount = n;
    p.loopRadius = 20.0;
    p.centralReceiver = false;
    p.cutoffs = &none;
    std::vector<double> lambdas;
    for (int i = 0; i < 64; ++i) lambdas.push_back(1e-3 * std::pow(1.15, i));
    LayerSensitivityWorkspace ws;
    PrepareLayerSensitivityBuffers(ws, sigma, thk);
    const SensitivityRows rows{true, true, false};
    const int rowCount = SensitivityRowCount(n, rows);
    std::vector<double> narrow(rowCount * 16), wide((n + 1) * 64);
    // The Gaver-Stehfest weights (up to 1e9) amplify rounding, so rows agree to a fraction of their
    // peak over the batch rather than to machine precision.
    testing::WideLayerSensitivityKernel(lambdas.data(), 64, 1e-4, p, nullptr, wide.data());
    ReflectionLayerState state;
    std::vector<double> thickness(std::max(n - 1, 1));
    for (int start = 0; start < 64; start += 16) {
      LayerSensitivityKernel(&lambdas[start], 16, 1e-4, n, narrow.data(), ws, p, rows);
      for (int r = 0; r <= n; ++r) {
        double peak = 0.0;
        for (int i = 0; i < 64; ++i) peak = std::max(peak, std::fabs(wide[r * 64 + i]));
        for (int i = 0; i < 16; ++i) {
          EXPECT_NEAR(narrow[r * 16 + i], wide[r * 64 + start + i], 1e-5 * peak)
              << "row " << r << " lambda " << start + i;
        }
      }
      double peak = 0.0;
      for (int i = 0; i < 64; ++i) peak = std::max(peak, std::fabs(wide[i]));
      for (int i = 0; i < 16; ++i) {
        const double lambda = lambdas[start + i];
        EXPECT_NEAR(narrow[i], LayeredReflectionKernel(lambda, 1e-4, p), 1e-5 * peak);
        // The thickness rows of the same sweep against the thickness kernel, and the TxHeight row.
        ThicknessDerivativeKernel(lambda, 1e-4, p, state, thickness.data());
        for (int r = 0; r + 1 < n; ++r) {
          EXPECT_NEAR(narrow[(n + 1 + r) * 16 + i], thickness[r], 1e-5 * peak * lambda) << "thickness " << r;
        }
        EXPECT_NEAR(narrow[(rowCount - 1) * 16 + i], -2.0 * lambda * narrow[i], 1e-12 * peak * lambda);
      }
    }
    std::vector<double> block(rowCount * 4, 1.0);
    LayerSensitivityKernel(lambdas.data(), 4, 0.0, n, block.data(), ws, p, rows);
    for (double v : block) EXPECT_EQ(v, 0.0);
  }
}

TEST(ThicknessKernel, MatchesComplexStepDerivativesForEveryLayer) {
  std::vector<double> sigma;
  for (double r : kRho) sigma.push_back(1.0 / r);
  const std::vector<double> none;
  FhtKernelParams p;
  p.conductivity = sigma.data();
  p.thickness = kThk.data();
  p.layerCount = 4;
  p.loopRadius = 20.0;
  p.txHeight = {1.0, 1.0};
  p.rxHeight = {1.0, 1.0};
  p.cutoffs = &none;
  ReflectionLayerState state;
  double out[3];
  // Rounding amplified by the Gaver-Stehfest weights sets an absolute noise floor per time, so the
  // comparison is against the largest derivative over the abscissae of that time.
  for (double t : {1e-5, 1e-3}) {
    const std::vector<double> lambdas{1e-3, 1e-2, 5e-2, 2e-1};
    std::vector<double> kernel, reference;
    double peak = 0.0;
    for (double lambda : lambdas) {
      ThicknessDerivativeKernel(lambda, t, p, state, out);
      for (int i = 0; i < 3; ++i) {
        ComplexStepKernel d(p, kThk[i], [i](ComplexModel& m, std::complex<double> h) { m.thickness[i] += h; });
        double value;
        d.Evaluate(&lambda, 1, t, &value);
        kernel.push_back(out[i]);
        reference.push_back(value);
        peak = std::max(peak, std::fabs(value));
      }
    }
    for (std::size_t i = 0; i < kernel.size(); ++i) EXPECT_NEAR(kernel[i], reference[i], 1e-5 * peak) << t << " " << i;
  }
  out[0] = out[1] = out[2] = 1.0;
  ThicknessDerivativeKernel(1e-2, 0.0, p, state, out);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[2], 0.0);
  p.layerCount = 1;  // a half-space has no thickness to differentiate
  out[0] = 1.0;
  ThicknessDerivativeKernel(1e-2, 1e-3, p, state, out);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(ThicknessTransformKernel(p).Components(), 0);
}

}  // namespace
}  // namespace inversion

// Cole-Cole IP roads of the FHT solver: the conductivity model and its derivatives, the reduction to
// the non-IP roads, an independent half-space evaluation, and the analytic columns against finite
// differences of the response.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "engine/forward/fht/ip_conductivity.h"
#include "engine/forward/fht/ip_response.h"
#include "engine/forward/fht/ip_sensitivity.h"
#include "engine/forward/fht/tests/fht_test_models.h"

namespace inversion {
namespace {

using testing::CircularLoop;
using testing::Column;
using testing::LayeredModel;
using testing::Solve;
using testing::SquareLoop;

EarthModel WithIp(EarthModel m, std::vector<double> charge, std::vector<double> tau, std::vector<double> power) {
  m.ipCharge = std::move(charge);
  m.ipTau = std::move(tau);
  m.ipPower = std::move(power);
  return m;
}

ForwardOptions IpOptions(bool derivatives, bool segmented = false) {
  ForwardOptions o = derivatives ? testing::WithDerivatives(true, true) : ForwardOptions{};
  o.ipActive = 1;
  o.segmentedLoop = segmented ? 1 : 0;
  return o;
}

TEST(ColeCole, DerivativesMatchCentralDifferencesAndDegenerateCasesStayFinite) {
  struct Case {
    double sigma0, m, tau, c, s;
  };
  for (const Case& k : {Case{0.01, 0.3, 1e-3, 0.5, 2e3}, Case{0.1, 0.8, 1e-2, 0.9, 50.0},
                        Case{1e-4, 0.05, 1e-4, 0.2, 1e6}, Case{0.02, 0.5, 1.0, 0.7, 0.3}}) {
    const ColeColeConductivity c = ColeCole(k.sigma0, k.m, k.tau, k.c, k.s);
    // Closed form: sigma = sigma0 / (1 - m (1 - 1 / (1 + (s tau)^c))).
    const double x = std::pow(k.s * k.tau, k.c);
    EXPECT_NEAR(c.sigma, k.sigma0 / (1.0 - k.m * (1.0 - 1.0 / (1.0 + x))), 1e-14 * c.sigma);
    auto central = [&](double Case::*field) {
      Case up = k, down = k;
      const double h = 1e-5 * k.*field;
      up.*field += h;
      down.*field -= h;
      return (ColeCole(up.sigma0, up.m, up.tau, up.c, up.s).sigma -
              ColeCole(down.sigma0, down.m, down.tau, down.c, down.s).sigma) /
             (2.0 * h);
    };
    EXPECT_NEAR(c.dSigma0, central(&Case::sigma0), 1e-7 * std::fabs(c.dSigma0));
    EXPECT_NEAR(c.dCharge, central(&Case::m), 1e-7 * std::fabs(c.dCharge));
    EXPECT_NEAR(c.dTau, central(&Case::tau), 1e-7 * std::fabs(c.dTau));
    EXPECT_NEAR(c.dPower, central(&Case::c), 1e-6 * std::fabs(c.dPower) + 1e-18);
  }
  // m = 0 keeps sigma0 exactly but has a chargeability derivative; tau or c of 0 switches IP off.
  const ColeColeConductivity none = ColeCole(0.05, 0.0, 1e-3, 0.5, 1e3);
  EXPECT_EQ(none.sigma, 0.05);
  EXPECT_GT(none.dCharge, 0.0);
  EXPECT_EQ(none.dTau, 0.0);
  for (const ColeColeConductivity& off : {ColeCole(0.05, 0.5, 0.0, 0.5, 1e3), ColeCole(0.05, 0.5, 1e-3, 0.0, 1e3)}) {
    EXPECT_EQ(off.sigma, 0.05);
    EXPECT_EQ(off.dCharge, 0.0);
  }
  // m = 1 at large s tau drives the denominator below the floor: 1e12 sigma0 and no derivatives.
  const ColeColeConductivity floor = ColeCole(0.05, 1.0, 1.0, 1.0, 1e14);
  EXPECT_EQ(floor.sigma, 0.05 * 1e12);
  EXPECT_EQ(floor.dSigma0 + floor.dCharge + floor.dTau + floor.dPower, 0.0);
  const ColeColeConductivity nan = ColeCole(0.05, std::nan(""), 1.0, 1.0, 1.0);
  EXPECT_EQ(nan.sigma, 0.05 * 1e12);
}

TEST(FhtIp, WithoutChargeabilityEveryRoadGivesTheNonIpBits) {
  const EarthModel plain = LayeredModel({100.0, 10.0, 300.0}, {20.0, 30.0});
  for (bool segmented : {false, true}) {
    const LoopGeometry loop = segmented ? SquareLoop(40.0) : CircularLoop(20.0);
    for (const EarthModel& ip : {plain, WithIp(plain, {0.0, 0.0, 0.0}, {1e-3, 1e-3, 1e-3}, {0.5, 0.5, 0.5}),
                                 WithIp(plain, {0.0}, {}, {0.5, 0.5})}) {
      for (bool derivatives : {false, true}) {
        // The narrow (adjoint) kernel, which the IP pass always uses.
        ForwardOptions base = derivatives ? testing::WithDerivatives(true, true) : ForwardOptions{};
        base.segmentedLoop = segmented ? 1 : 0;
        base.adjointDerivatives = 1;
        const ForwardSolverOutput a = Solve(plain, loop, base);
        const ForwardSolverOutput b = Solve(ip, loop, IpOptions(derivatives, segmented));
        ASSERT_EQ(a.response, b.response) << segmented;
        if (!derivatives) continue;
        const int shared = a.layout.totalColumns;
        ASSERT_EQ(b.layout.totalColumns, shared + 9);
        for (int c = 0; c < shared; ++c) EXPECT_EQ(Column(a, c), Column(b, c)) << c;
        // tau 0 or c 0 has no dispersion, so the tau and c columns vanish.
        for (int c = shared + 3; c < shared + 9; ++c) {
          for (double v : Column(b, c)) EXPECT_EQ(v, 0.0);
        }
      }
    }
  }
}

// The step-off B_z at the centre of a loop of radius a on a half-space whose conductivity follows
// the Cole-Cole model in s, from the closed form of the Laplace-domain field
// H(s) = I / (k^2 a^3) (3 - (3 + 3 k a + k^2 a^2) e^(-k a)), k^2 = s mu0 sigma(s), brought to time by
// a Gaver-Stehfest inversion of its own.
double ChargeableHalfSpaceBz(double rho, double m, double tau, double c, double a, double t) {
  const double mu0 = 4e-7 * M_PI;
  // 1/2 - (3 - (3 + 3x + x^2) e^-x) / x^2, by its series for small x.
  auto fall = [](double x) {
    if (x >= 2.0) return 0.5 - (3.0 - (3.0 + 3.0 * x + x * x) * std::exp(-x)) / (x * x);
    double sum = 0.0, power = x * x, factorial = 24.0;
    for (int n = 4; n < 40; ++n) {
      sum += ((n % 2 == 0) ? 1.0 : -1.0) * (n - 1) * (n - 3) / factorial * power;
      power *= x;
      factorial *= n + 1;
    }
    return sum;
  };
  double total = 0.0;
  for (int k = 1; k <= 16; ++k) {
    const double v = testing::StehfestWeight(k);
    const double s = k * std::log(2.0) / t;
    const double sigma = 1.0 / (rho * (1.0 - m * (1.0 - 1.0 / (1.0 + std::pow(s * tau, c)))));
    const double x = std::sqrt(s * mu0 * sigma) * a;
    total += v * fall(x) / s;
  }
  return mu0 / a * total * std::log(2.0) / t / (M_PI * a * a);
}

TEST(FhtIp, ChargeableHalfSpaceReversesSignLateAndMatchesTheClosedForm) {
  const double rho = 100.0, a = 50.0, m = 0.5, tau = 1e-3, c = 0.5;
  // The independent evaluation reproduces the non-IP closed form first.
  for (double t : {1e-6, 1e-5, 1e-4, 1e-3}) {
    EXPECT_NEAR(ChargeableHalfSpaceBz(rho, 0.0, tau, c, a, t) / testing::HalfSpaceCentralBz(rho, a, t), 1.0, 1e-3);
  }
  const ForwardSolverOutput plain = Solve(LayeredModel({rho}, {}), CircularLoop(a), ForwardOptions{});
  const ForwardSolverOutput ip =
      Solve(WithIp(LayeredModel({rho}, {}), {m}, {tau}, {c}), CircularLoop(a), IpOptions(false));
  int compared = 0;
  bool reversed = false;
  for (int k = 0; k < ip.sampleCount; ++k) {
    const double t = ip.times[k];
    if (t < 1e-6 || t > 1e-2) continue;
    EXPECT_GT(plain.response[k], 0.0);
    if (ip.response[k] < 0.0) reversed = true;
    const double exact = ChargeableHalfSpaceBz(rho, m, tau, c, a, t);
    // Away from the zero crossing the relative agreement is meaningful.
    if (std::fabs(exact) > 0.05 * std::fabs(plain.response[k])) {
      EXPECT_NEAR(ip.response[k] / exact, 1.0, 1e-3) << t;
      ++compared;
    }
  }
  EXPECT_TRUE(reversed);
  EXPECT_GT(compared, 20);
  EXPECT_LT(ip.response[ip.sampleCount - 1], 0.0);
}

// Response of the model through the IP road without derivatives.
std::vector<double> IpResponse(const EarthModel& m, const LoopGeometry& g, bool segmented) {
  return Solve(m, g, IpOptions(false, segmented)).response;
}

// The IP kernel written independently in complex arithmetic (textbook TE recursion r = (u_j - u_j+1) /
// (u_j + u_j+1), Cole-Cole sigma(s) in closed form, own Gaver-Stehfest weights), so that a complex step
// of one parameter gives its derivative without the cancellation a real difference meets in the
// Gaver-Stehfest sum.
struct ComplexModel {
  std::vector<std::complex<double>> sigma, thickness, m, tau, c;
  std::complex<double> height;  // transmitter plus receiver height
};

std::complex<double> ComplexIpKernel(double lambda, double t, const ComplexModel& e, double radius, bool segmented) {
  using C = std::complex<double>;
  const int n = static_cast<int>(e.sigma.size());
  C total = 0.0;
  for (int k = 1; k <= 16; ++k) {
    const double s = k * std::log(2.0) / t;
    std::vector<C> u(n);
    for (int j = 0; j < n; ++j) {
      const C sigma = e.sigma[j] / (1.0 - e.m[j] * (1.0 - 1.0 / (1.0 + std::pow(s * e.tau[j], e.c[j]))));
      u[j] = std::sqrt(lambda * lambda + s * 4e-7 * M_PI * sigma);
    }
    C r = 0.0;
    for (int j = n - 2; j >= 0; --j) {
      const C q = (u[j] - u[j + 1]) / (u[j] + u[j + 1]);
      r = std::exp(-2.0 * u[j] * e.thickness[j]) * (q + r) / (1.0 + q * r);
    }
    const C air = (lambda - u[0]) / (lambda + u[0]);
    total -= testing::StehfestWeight(k) * (air + r) / (1.0 + air * r) / s;
  }
  const C factor =
      std::log(2.0) / t * 1e-7 * std::exp(-lambda * e.height) * (segmented ? lambda : 2.0 * lambda / radius);
  return total * factor;
}

TEST(FhtIp, SensitivityKernelRowsMatchComplexStepDerivatives) {
  const int n = 3;
  const std::vector<double> sigma{0.01, 0.05, 1.0 / 300.0}, thickness{25.0, 30.0};
  const EarthModel model =
      WithIp(LayeredModel({100.0, 20.0, 300.0}, thickness), {0.05, 0.4, 0.1}, {1e-3, 3e-3, 1e-4}, {0.6, 0.5, 0.8});
  ComplexModel base;
  for (int j = 0; j < n; ++j) {
    base.sigma.push_back(sigma[j]);
    base.m.push_back(model.ipCharge[j]);
    base.tau.push_back(model.ipTau[j]);
    base.c.push_back(model.ipPower[j]);
  }
  base.thickness = {thickness[0], thickness[1]};
  base.height = 1.5;
  std::vector<double> lambdas;
  for (int i = 0; i < 16; ++i) lambdas.push_back(1e-3 * std::pow(1.45, i));
  // With an RxTxDist column, which the kernel leaves 0 between the TxHeight and the chargeability columns.
  ForwardOptions options = IpOptions(true);
  options.rxTxDistColumn = 1;
  const LoopGeometry loop = CircularLoop(20.0, 1.0, 0.5);
  for (bool segmented : {false, true}) {
    FhtSetup setup;
    ASSERT_TRUE(SetupFhtForward(model, loop, RequestedTimes{}, testing::Period(0.02), options, setup));
    setup.segmented = segmented;
    const FhtKernelParams p = KernelParams(setup);
    DerivativeColumnLayout layout;
    layout.resistivityColumns = layout.ipChargeColumns = layout.ipTauColumns = layout.ipPowerColumns = n;
    layout.thicknessColumns = n - 1;
    layout.txHeightColumn = layout.rxTxDistColumn = 1;
    layout.totalColumns = 5 * n + 1;
    const IpColumnLayout columns = BuildIpColumnLayout(layout);
    ASSERT_EQ(columns.columnCount, 1 + n + (n - 1) + 2 + 3 * n);
    IpSensitivityTransformKernel kernel(setup, columns);
    IpResponseKernel response(p, model);
    for (double t : {1e-5, 1e-4, 1e-3}) {
      std::vector<double> out(kernel.Components() * 16), values(16);
      kernel.Evaluate(lambdas.data(), 16, t, out.data());
      response.Evaluate(lambdas.data(), 16, t, values.data());
      double responsePeak = 0.0;
      for (double v : values) responsePeak = std::max(responsePeak, std::fabs(v));
      for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i], values[i]);
        EXPECT_NEAR(values[i], ComplexIpKernel(lambdas[i], t, base, 20.0, segmented).real(),
                    1e-6 * std::fabs(values[i]) + 1e-5 * responsePeak);
      }
      // Row against the complex step of the parameter that pick selects.
      auto check = [&](int row, double scale, const std::function<std::complex<double>&(ComplexModel&)>& pick,
                       double times = 1.0) {
        std::vector<double> exact(16);
        double peak = 0.0;
        for (int i = 0; i < 16; ++i) {
          ComplexModel e = base;
          pick(e) += std::complex<double>(0.0, 1e-20 * scale);
          exact[i] = times * ComplexIpKernel(lambdas[i], t, e, 20.0, segmented).imag() / (1e-20 * scale);
          peak = std::max(peak, std::fabs(exact[i]));
        }
        // Where a row is small the Gaver-Stehfest sum cancels to about 1e-5 of its peak on both sides; the
        // height row carries that of the response times 2 lambda.
        for (int i = 0; i < 16; ++i) {
          EXPECT_NEAR(out[row * 16 + i], exact[i],
                      1e-4 * std::fabs(exact[i]) + 1e-5 * peak + 1e-4 * (times - 1.0) * lambdas[i] * responsePeak)
              << "segmented " << segmented << " t " << t << " row " << row << " lambda " << lambdas[i];
        }
      };
      const int tx = 1 + n + (n - 1), ip = tx + 2;
      for (int i = 0; i < 16; ++i) EXPECT_EQ(out[(tx + 1) * 16 + i], 0.0);
      for (int j = 0; j < n; ++j) {
        check(1 + j, sigma[j], [j](ComplexModel& e) -> std::complex<double>& { return e.sigma[j]; });
        check(ip + j, 1.0, [j](ComplexModel& e) -> std::complex<double>& { return e.m[j]; });
        check(ip + n + j, base.tau[j].real(), [j](ComplexModel& e) -> std::complex<double>& { return e.tau[j]; });
        check(ip + 2 * n + j, 1.0, [j](ComplexModel& e) -> std::complex<double>& { return e.c[j]; });
      }
      for (int j = 0; j + 1 < n; ++j) {
        check(1 + n + j, 1.0, [j](ComplexModel& e) -> std::complex<double>& { return e.thickness[j]; });
      }
      // Transmitter and receiver raised together: twice the derivative for their sum.
      check(
          tx, 1.0, [](ComplexModel& e) -> std::complex<double>& { return e.height; }, 2.0);
    }
  }
}

TEST(FhtIp, FiniteDifferencesKeepAVeryResistiveLayerAndAgreeWithTheAnalyticPass) {
  // A 5e7 ohm-m layer is legitimate: its conductivity column is formed, not a reason to drop all.
  const EarthModel model =
      WithIp(LayeredModel({5e7, 20.0, 300.0}, {25.0, 30.0}), {0.0, 0.4, 0.1}, {1e-3, 3e-3, 1e-4}, {0.6, 0.5, 0.8});
  ForwardOptions numeric = IpOptions(true);
  numeric.numericalDerivatives = 1;
  const ForwardSolverOutput fd = Solve(model, CircularLoop(20.0, 1.0, 1.0), numeric);
  const ForwardSolverOutput analytic = Solve(model, CircularLoop(20.0, 1.0, 1.0), IpOptions(true));
  ASSERT_EQ(fd.layout.totalColumns, analytic.layout.totalColumns);
  ASSERT_EQ(fd.derivatives.size(), analytic.derivatives.size());
  // The 3 % logarithmic secants agree with the derivative to a few per cent (the +0.01 steps of m and c
  // are absolute): the peaks of the chargeable layer's conductivity, m, tau and c columns.
  for (int c : {1, 7, 10, 13}) {
    const std::vector<double> a = Column(analytic, c), f = Column(fd, c);
    int peak = 0;
    for (int k = 0; k < fd.sampleCount; ++k) {
      if (fd.times[k] >= 1e-6 && std::fabs(a[k]) > std::fabs(a[peak])) peak = k;
    }
    EXPECT_NEAR(f[peak] / a[peak], 1.0, 0.1) << c;
  }
  for (double v : fd.derivatives) EXPECT_TRUE(std::isfinite(v));
}

TEST(FhtIp, ThreadCountDoesNotChangeTheBits) {
  const EarthModel model =
      WithIp(LayeredModel({100.0, 20.0, 300.0}, {25.0, 30.0}), {0.05, 0.4, 0.1}, {1e-3, 3e-3, 1e-4}, {0.6, 0.5, 0.8});
  for (bool segmented : {false, true}) {
    const LoopGeometry loop = segmented ? SquareLoop(40.0) : CircularLoop(20.0);
    const ForwardSolverOutput one = Solve(model, loop, IpOptions(true, segmented));
    const std::vector<double> oneResponse = IpResponse(model, loop, segmented);
    ForwardOptions eightThreads = IpOptions(true, segmented);
    eightThreads.solverThreads = 8;
    const ForwardSolverOutput eight = Solve(model, loop, eightThreads);
    EXPECT_EQ(one.response, eight.response);
    EXPECT_EQ(one.derivatives, eight.derivatives);
    ForwardOptions responseOnly = IpOptions(false, segmented);
    responseOnly.solverThreads = 8;
    EXPECT_EQ(oneResponse, Solve(model, loop, responseOnly).response);
  }
}

}  // namespace
}  // namespace inversion

// The IP layer-sensitivity kernel (narrow: one adjoint sweep per Gaver-Stehfest term) against a wide
// formulation written here: for every layer the derivative of R0 by the forward chain of factors from
// the air down to that layer, O(n^2) per term, with the Cole-Cole conductivity and its derivatives in
// closed form. The reflection coefficients are (u_j^2 - u_j+1^2) / (u_j + u_j+1)^2, which keeps their
// digits at large lambda where u_j - u_j+1 would cancel. The two must agree to rounding:
// to a small multiple of the unit roundoff times the sum of the magnitudes of the Gaver-Stehfest terms,
// which is what the cancelling sum can keep. In a solve, the IP columns are then compared with the wide
// oracle of the sensitivity tests, transformed to convergence.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/forward/fht/ip_conductivity.h"
#include "engine/forward/fht/ip_sensitivity.h"
#include "engine/forward/fht/loop_response.h"
#include "engine/forward/fht/tests/fht_test_models.h"
#include "engine/forward/fht/tests/wide_layer_sensitivity.h"

namespace inversion {
namespace {

struct Layers {
  std::vector<double> rho, thickness, m, tau, c;
};

// Every kernel column at one abscissa as the sum over the terms, and the sum of the terms' magnitudes.
struct WideColumns {
  std::vector<double> value, magnitude;
};

// Column order of a solve without RxTxDist: response, sigma0 (n), thickness (n - 1), TxHeight, m, tau, c.
WideColumns WideIpKernel(const Layers& e, double lambda, double t, double heights, double radius, bool segmented) {
  const int n = static_cast<int>(e.rho.size());
  const int columns = 1 + n + (n - 1) + 1 + 3 * n;
  WideColumns out{std::vector<double>(columns, 0.0), std::vector<double>(columns, 0.0)};
  const double mu0 = 4e-7 * M_PI;
  for (int k = 1; k <= 16; ++k) {
    const double s = k * std::log(2.0) / t;
    const double w = -testing::StehfestWeight(k) / s;
    std::vector<double> sigma(n), dSigma(4 * n), u(n), r(n, 0.0), e2(n, 1.0), R(n, 0.0);
    for (int j = 0; j < n; ++j) {
      const double sigma0 = 1.0 / e.rho[j];
      const double x = std::pow(s * e.tau[j], e.c[j]);
      const double d = x / (1.0 + x);  // 1 - 1 / (1 + (s tau)^c)
      const double g = 1.0 - e.m[j] * d;
      sigma[j] = sigma0 / g;
      const double dd = 1.0 / ((1.0 + x) * (1.0 + x));  // d(d)/d(x)
      dSigma[4 * j] = 1.0 / g;
      dSigma[4 * j + 1] = sigma0 * d / (g * g);
      dSigma[4 * j + 2] = sigma0 * e.m[j] * dd * e.c[j] * x / e.tau[j] / (g * g);
      dSigma[4 * j + 3] = sigma0 * e.m[j] * dd * x * std::log(s * e.tau[j]) / (g * g);
      u[j] = std::sqrt(lambda * lambda + s * mu0 * sigma[j]);
    }
    for (int j = n - 2; j >= 0; --j) {
      r[j] = s * mu0 * (sigma[j] - sigma[j + 1]) / ((u[j] + u[j + 1]) * (u[j] + u[j + 1]));
      e2[j] = std::exp(-2.0 * u[j] * e.thickness[j]);
      R[j] = e2[j] * (r[j] + R[j + 1]) / (1.0 + r[j] * R[j + 1]);
    }
    const double air = -s * mu0 * sigma[0] / ((lambda + u[0]) * (lambda + u[0]));
    const double top = (air + R[0]) / (1.0 + air * R[0]);
    // d(top)/d(R_j), down the chain.
    std::vector<double> down(n);
    down[0] = (1.0 - air * air) / ((1.0 + air * R[0]) * (1.0 + air * R[0]));
    for (int j = 1; j < n; ++j) {
      double f = down[0];
      for (int i = 0; i < j; ++i)
        f *= e2[i] * (1.0 - r[i] * r[i]) / ((1.0 + r[i] * R[i + 1]) * (1.0 + r[i] * R[i + 1]));
      down[j] = f;
    }
    auto add = [&](int column, double term) {
      out.value[column] += w * term;
      out.magnitude[column] += std::fabs(w * term);
    };
    add(0, top);
    for (int j = 0; j < n; ++j) {
      // u_j enters the interface above it (or the air), the interface below it and its attenuation.
      double dTop;
      if (j == 0) {
        dTop = (1.0 - R[0] * R[0]) / ((1.0 + air * R[0]) * (1.0 + air * R[0])) * (-2.0 * lambda) /
               ((lambda + u[0]) * (lambda + u[0]));
      } else {
        const int i = j - 1;
        const double dR = e2[i] * (1.0 - R[j] * R[j]) / ((1.0 + r[i] * R[j]) * (1.0 + r[i] * R[j]));
        dTop = down[i] * dR * (-2.0 * u[i]) / ((u[i] + u[j]) * (u[i] + u[j]));
      }
      if (j < n - 1) {
        const double dR = e2[j] * (1.0 - R[j + 1] * R[j + 1]) / ((1.0 + r[j] * R[j + 1]) * (1.0 + r[j] * R[j + 1]));
        dTop += down[j] * (dR * 2.0 * u[j + 1] / ((u[j] + u[j + 1]) * (u[j] + u[j + 1])) - 2.0 * e.thickness[j] * R[j]);
        add(1 + n + j, down[j] * -2.0 * u[j] * R[j]);
      }
      const double kappa = dTop * s * mu0 / (2.0 * u[j]);
      add(1 + j, kappa * dSigma[4 * j]);
      for (int p = 1; p < 4; ++p) add(1 + n + (n - 1) + 1 + (p - 1) * n + j, kappa * dSigma[4 * j + p]);
    }
  }
  const double factor =
      std::log(2.0) / t * 1e-7 * std::exp(-lambda * heights) * (segmented ? lambda : 2.0 * lambda / radius);
  for (int c = 0; c < columns; ++c) {
    out.value[c] *= factor;
    out.magnitude[c] *= std::fabs(factor);
  }
  const int tx = 1 + n + (n - 1);
  out.value[tx] = -2.0 * lambda * out.value[0];
  out.magnitude[tx] = 2.0 * lambda * out.magnitude[0];
  return out;
}

TEST(FhtIpKernels, NarrowAndWideAgreeToRounding) {
  const Layers layers{{80.0, 5.0, 30.0, 400.0, 20.0},
                      {8.0, 15.0, 25.0, 40.0},
                      {0.05, 0.6, 0.2, 0.0, 0.3},
                      {1e-4, 1e-3, 3e-5, 1e-3, 1e-2},
                      {0.5, 0.8, 0.4, 0.6, 0.9}};
  const int n = static_cast<int>(layers.rho.size());
  EarthModel model = testing::LayeredModel(layers.rho, layers.thickness);
  model.ipCharge = layers.m;
  model.ipTau = layers.tau;
  model.ipPower = layers.c;
  ForwardOptions options = testing::WithDerivatives(true, true);
  options.ipActive = 1;
  DerivativeColumnLayout layout;
  layout.resistivityColumns = layout.ipChargeColumns = layout.ipTauColumns = layout.ipPowerColumns = n;
  layout.thicknessColumns = n - 1;
  layout.txHeightColumn = 1;
  layout.totalColumns = 5 * n;
  const LoopGeometry loop = testing::CircularLoop(25.0, 1.0, 0.5);
  // The size of each column's parameter.
  std::vector<double> scale{1.0};
  for (int j = 0; j < n; ++j) scale.push_back(1.0 / layers.rho[j]);
  for (int j = 0; j + 1 < n; ++j) scale.push_back(layers.thickness[j]);
  scale.push_back(1.0);
  for (int j = 0; j < n; ++j) scale.push_back(1.0);
  for (int j = 0; j < n; ++j) scale.push_back(layers.tau[j]);
  for (int j = 0; j < n; ++j) scale.push_back(1.0);
  std::vector<double> lambdas;
  for (int i = 0; i < 16; ++i) lambdas.push_back(2e-4 * std::pow(1.8, i));
  for (bool segmented : {false, true}) {
    FhtSetup setup;
    ASSERT_TRUE(SetupFhtForward(model, loop, RequestedTimes{}, testing::Period(0.02), options, setup));
    setup.segmented = segmented;
    IpSensitivityTransformKernel kernel(setup, BuildIpColumnLayout(layout));
    const int columns = kernel.Components();
    for (double t : {3e-7, 1e-5, 3e-4, 1e-2}) {
      std::vector<double> out(static_cast<std::size_t>(columns) * 16);
      kernel.Evaluate(lambdas.data(), 16, t, out.data());
      for (int i = 0; i < 16; ++i) {
        const WideColumns wide = WideIpKernel(layers, lambdas[i], t, 1.5, setup.loopRadius, segmented);
        for (int c = 0; c < columns; ++c) {
          // Below the depth where exp(-2 sum u h) < 1e-18 the narrow kernel leaves a layer out: there a
          // change of the parameter by itself moves R0 by less than the rounding of its terms.
          const double negligible = 1e-15 * wide.magnitude[0] / scale[c];
          EXPECT_NEAR(out[c * 16 + i], wide.value[c], 1e-13 * wide.magnitude[c] + negligible)
              << "segmented " << segmented << " t " << t << " lambda " << lambdas[i] << " column " << c;
        }
      }
    }
  }
}

// The transform of the wide oracle kernel with the Cole-Cole conductivities of every term, its rows carried
// to parameter p (0 sigma0, 1 m, 2 tau, 3 c) by d sigma / d p, converged to 1e-10: columns[j][k] for layer
// j at time sample k.
std::vector<std::vector<double>> ConvergedOracleColumns(const FhtSetup& setup, int p) {
  const int n = setup.layerCount;
  IpConductivityTable table;
  std::vector<double> chain(static_cast<std::size_t>(n) * kStehfestTerms);
  FhtKernelParams params = KernelParams(setup);
  params.termConductivity = table.sigma.data();
  testing::WideSensitivityKernel kernel(params, chain.data());
  FhtForwardWorkspace ws;
  FhtResponseBuffer result;
  LogInterpolationTable interpolation;
  SizeLogInterpolationTable(interpolation, setup.segmentedGeometry);
  const SegmentedLoopGeometry& g = setup.segmentedGeometry;
  std::vector<double> s(n + 1);
  std::vector<std::vector<double>> columns(n, std::vector<double>(setup.timeCount));
  for (int k = 0; k < setup.timeCount; ++k) {
    const double t = setup.times[k];
    const StehfestTimeTerms terms = PrepareStehfestTimeTerms(t, params.cutoffs);
    FillIpConductivityTable(table, setup.conductivity.data(), n, *setup.model, terms);
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < kStehfestTerms; ++i) {
        const ColeColeConductivity c = ColeCole(setup.conductivity[j], setup.model->ipCharge[j], setup.model->ipTau[j],
                                                setup.model->ipPower[j], terms.s[i]);
        const double factors[4] = {c.dSigma0, c.dCharge, c.dTau, c.dPower};
        chain[j * kStehfestTerms + i] = factors[p];
      }
    }
    if (setup.segmented) {
      ComputeSegmentedLoopTransient(ws, "J1", 10, g.minDistance, g.maxDistance, kernel, t, 16, result, 1e-10);
      BuildLogInterpolationTablesForColumns(result, interpolation, g, n + 1, s.data());
    } else {
      ComputeCircularLoopTransient(ws, "J1", setup.loopRadius, kernel, t, 16, s.data(), 1e-10);
    }
    for (int j = 0; j < n; ++j) columns[j][k] = s[j + 1];
  }
  return columns;
}

// The solve's sigma0, m, tau and c columns against the converged transform of the wide oracle. The solve
// ends its filter tails at 1e-4 of the running sums, every column of a chargeable model taking part (the
// tau and c columns of the weakly chargeable top layer missed by 1.5e-3 while they only rode along).
TEST(FhtIpKernels, SolveColumnsMatchTheConvergedWideOracle) {
  EarthModel model = testing::LayeredModel({50.0, 5.0, 200.0}, {10.0, 50.0});
  model.ipCharge = {0.1, 0.6, 0.2};
  model.ipTau = {1e-4, 1e-4, 1e-5};
  model.ipPower = {0.5, 0.8, 0.7};
  const int n = model.layerCount;
  for (bool segmented : {false, true}) {
    ForwardOptions o = testing::WithDerivatives(true, true);
    o.ipActive = 1;
    o.segmentedLoop = segmented ? 1 : 0;
    const LoopGeometry loop = segmented ? testing::SquareLoop(40.0, false, 1.0) : testing::CircularLoop(20.0, 1.0, 1.0);
    const ForwardSolverOutput out = testing::Solve(model, loop, o);
    FhtSetup setup;
    ASSERT_TRUE(SetupFhtForward(model, loop, RequestedTimes{}, testing::Period(0.02), o, setup));
    // Column groups: conductivity at 0, m, tau, c after the thickness and TxHeight columns.
    const int first[4] = {0, 2 * n, 3 * n, 4 * n};
    for (int p = 0; p < 4; ++p) {
      const std::vector<std::vector<double>> oracle = ConvergedOracleColumns(setup, p);
      for (int j = 0; j < n; ++j) {
        const std::vector<double> column = testing::Column(out, first[p] + j);
        double peak = 0.0, worst = 0.0;
        for (double v : oracle[j]) peak = std::max(peak, std::fabs(v));
        for (int k = 0; k < out.sampleCount; ++k) {
          if (std::fabs(oracle[j][k]) < 5e-2 * peak) continue;
          worst = std::max(worst, std::fabs(column[k] / oracle[j][k] - 1.0));
        }
        EXPECT_LT(worst, 1e-4) << "segmented " << segmented << " parameter " << p << " layer " << j;
      }
    }
  }
}

}  // namespace
}  // namespace inversion

#include "engine/forward/fht/hankel_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace inversion {
namespace {

// Gaussian test kernels with closed-form Hankel transforms:
//   integral lambda e^-lambda^2 J0(lambda r) = e^(-r^2/4) / 2
//   integral lambda^2 e^-lambda^2 J1(lambda r) = r e^(-r^2/4) / 4
class GaussianKernel final : public FhtKernel {
 public:
  explicit GaussianKernel(int power, int components = 1) : power_(power), components_(components) {}
  int Components() const override { return components_; }
  void Evaluate(const double* lambdas, int count, double, double* out) override {
    for (int c = 0; c < components_; ++c) {
      for (int i = 0; i < count; ++i) {
        out[c * count + i] = (c + 1) * std::pow(lambdas[i], power_) * std::exp(-lambdas[i] * lambdas[i]);
      }
    }
  }

 private:
  int power_;
  int components_;
};

double J0Gauss(double r) { return std::exp(-r * r / 4.0) / 2.0; }
double J1Gauss(double r) { return r * std::exp(-r * r / 4.0) / 4.0; }

TEST(FhtKernelConstants, StehfestWeights) {
  const auto& v = StehfestWeights();
  EXPECT_DOUBLE_EQ(v[0], -0.0003968253968253968);
  EXPECT_DOUBLE_EQ(v[1], 2.133730158730159);
  EXPECT_DOUBLE_EQ(v[15], 42841819.42857143);
  EXPECT_NEAR(std::accumulate(v.begin(), v.end(), 0.0), 0.0, 1e-6);
  // Gaver-Stehfest inversion of F(s) = 1 / (s + 1) gives e^-t.
  for (double t : {0.25, 1.0, 3.0}) {
    double f = 0.0;
    for (int k = 1; k <= kStehfestTerms; ++k) f += v[k - 1] / (k * kLn2 / t + 1.0);
    EXPECT_NEAR(f * kLn2 / t, std::exp(-t), 1e-4 * std::exp(-t)) << t;
  }
}

TEST(FhtKernelConstants, BesselJ1AndLowPass) {
  for (double x : {0.01, 0.7, 2.0, 3.0, 3.0000001, 5.0, 20.0, 80.0}) {
    EXPECT_NEAR(BesselJ1Approx(x), std::cyl_bessel_j(1.0, x), 1e-7) << x;
    EXPECT_EQ(BesselJ1Approx(-x), -BesselJ1Approx(x));
  }
  EXPECT_EQ(BesselJ1Approx(0.0), 0.0);
  EXPECT_EQ(LowPassFactor(1e5, {0.0, -3.0}), 1.0);
  EXPECT_DOUBLE_EQ(LowPassFactor(2.0 * M_PI * 1e4, {1e4}), 0.5);
}

TEST(FhtTransform, SingleAndRangeModesMatchClosedForms) {
  FhtForwardWorkspace ws;
  FhtResponseBuffer result;
  GaussianKernel j0Kernel(1);
  for (double r : {0.5, 1.0, 2.0, 4.0}) {
    FHT(ws, "J0", 15, r, -1.0, j0Kernel, 1.0, 0, 1e-12, result);
    ASSERT_EQ(result.count, 1);
    EXPECT_NEAR(result.values[0], J0Gauss(r), 1e-7) << r;
  }
  FHT(ws, "J0", 15, 1.0, 3.0, j0Kernel, 1.0, 0, 1e-12, result);
  ASSERT_GE(result.count, 4);
  EXPECT_LT(result.abscissae.front(), 1.0);
  EXPECT_GT(result.abscissae.back(), 3.0);
  for (int k = 0; k < result.count; ++k) {
    EXPECT_NEAR(result.values[k], J0Gauss(result.abscissae[k]), 1e-7) << result.abscissae[k];
  }
}

TEST(FhtTransform, LambdaPowerWeightsEqualTheAbscissae) {
  // lambda * (lambda e^-lambda^2) under J1 and (lambda^2 e^-lambda^2) / lambda under J0: both need the
  // weight to be exactly the abscissa of each kernel value, in the core block and both extensions.
  FhtForwardWorkspace ws;
  FhtResponseBuffer result;
  GaussianKernel linear(1), square(2);
  for (double r : {0.3, 1.0, 3.0}) {
    FHT(ws, "J1", 15, r, -1.0, linear, 1.0, 1, 1e-12, result);
    EXPECT_NEAR(result.values[0], J1Gauss(r), 1e-6) << r;
    FHT(ws, "J0", 15, r, -1.0, square, 1.0, -1, 1e-12, result);
    EXPECT_NEAR(result.values[0], J0Gauss(r), 1e-6) << r;
  }
  FHT(ws, "J1", 10, 0.5, 4.0, linear, 1.0, 1, 1e-12, result);
  for (int k = 0; k < result.count; ++k) EXPECT_NEAR(result.values[k], J1Gauss(result.abscissae[k]), 2e-5);
}

TEST(FhtTransform, SingleModeIsSmoothAcrossGridPoints) {
  FhtForwardWorkspace ws;
  FhtResponseBuffer result;
  GaussianKernel kernel(1);
  const double c = std::log(10.0) / 15.0;
  for (double r : {std::exp(3 * c), std::exp(3 * c) * (1 + 1e-12), std::exp(4 * c) * (1 - 1e-12)}) {
    FHT(ws, "J0", 15, r, -1.0, kernel, 1.0, 0, 1e-12, result);
    EXPECT_NEAR(result.values[0], J0Gauss(r), 1e-7) << r;
  }
}

TEST(FhtTransform, SingleModeAtTheSmallestRadiusStaysInsideTheKernelStore) {
  // At the smallest radius the grid index comes from log(exp(-60 c)) / c, which rounds below -60 for
  // some densities; with tolerance 0 both tails run their full length, down to 300 indices below it.
  FhtForwardWorkspace ws;
  FhtResponseBuffer result;
  GaussianKernel kernel(1);
  for (int density : {8, 15, 16, 24}) {
    FHT(ws, "J0", density, 1e-30, -1.0, kernel, 1.0, 0, 0.0, result);
    ASSERT_EQ(result.count, 1);
    EXPECT_TRUE(std::isfinite(result.values[0])) << density;
  }
  // The batched single-output transform raises a radius below the smallest output radius to it, and
  // divides by the raised radius.
  double below, at;
  ComputeCircularLoopTransient(ws, "J0", 1e-6, kernel, 1.0, 16, &below, 1e-12);
  ComputeCircularLoopTransient(ws, "J0", 9.999999999999991e-05, kernel, 1.0, 16, &at, 1e-12);
  EXPECT_EQ(below, at);
  EXPECT_NEAR(at, J0Gauss(1e-4), 1e-7);
  // Range mode over the whole output range: the lower tail of the first output and the upper tail of
  // the last run their full length; the radii are held to the output limits.
  for (int density : {8, 15}) {
    FHT(ws, "J1", density, 1e-30, 1e30, kernel, 1.0, 0, 0.0, result);
    const double c = std::log(10.0) / density;
    ASSERT_EQ(result.count, kHighestOutputIndex - kLowestOutputIndex + 1) << density;
    EXPECT_NEAR(std::log(result.abscissae.front()) / c, kLowestOutputIndex, 1e-9);
    EXPECT_NEAR(std::log(result.abscissae.back()) / c, kHighestOutputIndex, 1e-9);
    for (double v : result.values) ASSERT_TRUE(std::isfinite(v)) << density;
  }
}

TEST(FhtTransform, InvalidFilterNameAndZeroKernel) {
  FhtForwardWorkspace ws;
  FhtResponseBuffer result;
  GaussianKernel kernel(1);
  for (const char* name : {"J2", "X0", "J"}) {
    try {
      FHT(ws, name, 15, 1.0, -1.0, kernel, 1.0, 0, 1e-4, result);
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "FHT: invalid ftype");
    }
  }
  // t = 0 makes every layered-earth kernel value 0.
  const std::vector<double> sigma{0.01}, none;
  FhtKernelParams params;
  params.conductivity = sigma.data();
  params.layerCount = 1;
  params.loopRadius = 10.0;
  params.cutoffs = &none;
  ResponseKernel earth(params);
  FHT(ws, "J1", 15, 10.0, 100.0, earth, 0.0, 0, 1e-4, result);
  for (double v : result.values) EXPECT_EQ(v, 0.0);
}

TEST(FhtTransform, BatchedTransformsMatchClosedForms) {
  FhtForwardWorkspace ws;
  GaussianKernel twoColumns(1, 2);
  double out[2];
  for (int batch : {1, 16, 64}) {
    ComputeCircularLoopTransient(ws, "J0", 1.5, twoColumns, 1.0, batch, out, 1e-12);
    EXPECT_NEAR(out[0], J0Gauss(1.5), 1e-7) << batch;
    EXPECT_NEAR(out[1], 2.0 * J0Gauss(1.5), 2e-7) << batch;
  }
  GaussianKernel j1Kernel(2, 2);
  FhtResponseBuffer result;
  ComputeSegmentedLoopTransient(ws, "J1", 10, 0.8, 4.0, j1Kernel, 1.0, 16, result, 1e-12);
  ASSERT_EQ(result.columnCount, 2);
  ASSERT_EQ(result.values.size(), 2u * result.count);
  for (int j = 0; j < result.count; ++j) {
    EXPECT_NEAR(result.values[j], J1Gauss(result.abscissae[j]), 1e-5);
    EXPECT_NEAR(result.values[result.count + j], 2.0 * J1Gauss(result.abscissae[j]), 2e-5);
  }
  // Equal range ends give the four-node grid.
  ComputeSegmentedLoopTransient(ws, "J1", 10, 2.0, 2.0, j1Kernel, 1.0, 16, result, 1e-12);
  EXPECT_EQ(result.count, 4);
}

}  // namespace
}  // namespace inversion

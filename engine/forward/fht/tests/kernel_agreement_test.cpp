// The lane kernels against a plain scalar form of the layered-earth recursion (two divisions per
// layer, every layer down to the half-space, libm exp), on a table of earths and loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/forward/fht/fht_kernel.h"

namespace inversion {
namespace {

// The envelope measures the size of the sum before cancellation, so the tests can scale their
// rounding allowance by it.
struct ScalarValue {
  double value;
  double envelope;  // sum of the magnitudes of the Gaver-Stehfest terms, same factor
};

// Needs at least one layer, since conductivity[0] is read unconditionally. The thickness of the
// half-space is not read, so a one-layer earth may leave that pointer unset.
ScalarValue ScalarKernel(double lambda, double t, const FhtKernelParams& p) {
  const int n = p.layerCount;
  const double lambda2 = lambda * lambda;
  std::vector<double> u(n);
  double sum = 0.0;
  double envelope = 0.0;
  for (int k = 1; k <= kStehfestTerms; ++k) {
    const double s = k * kLn2 / t;
    const double beta = s * kMu0;
    for (int j = 0; j < n; ++j) u[j] = std::sqrt(lambda2 + beta * p.conductivity[j]);
    double r = 0.0;
    // Runs from the deepest interface upwards, starting from r = 0 because nothing reflects from
    // below the half-space. With one layer the loop is skipped and only the air interface acts.
    for (int j = n - 2; j >= 0; --j) {
      // Equals (u_j - u_j+1) / (u_j + u_j+1): lambda^2 drops out of u_j^2 - u_j+1^2, leaving beta
      // times the conductivity difference. This keeps the digits at large lambda, where the two
      // roots are nearly equal.
      const double rj = beta * (p.conductivity[j] - p.conductivity[j + 1]) / ((u[j] + u[j + 1]) * (u[j] + u[j + 1]));
      // The floor of -300 keeps exp well above the subnormal range. For example, a 500 m layer at
      // lambda = 1 has an exponent of -1000 or below and is held at exp(-300), which is already
      // negligible.
      r = std::exp(std::max(-2.0 * u[j] * p.thickness[j], -300.0)) * (r + rj) / (1.0 + r * rj);
    }
    // The same difference of squares with air above, where the conductivity is zero and the root
    // is lambda itself.
    const double rAir = -beta * p.conductivity[0] / ((lambda + u[0]) * (lambda + u[0]));
    const double h = (r + rAir) / (1.0 + r * rAir);
    const double lowPass = p.cutoffs != nullptr ? LowPassFactor(s, *p.cutoffs) : 1.0;
    sum += StehfestWeights()[k - 1] * (-h * lowPass / s);
    // Takes the magnitude term by term, before the alternating weights can cancel.
    envelope += std::fabs(StehfestWeights()[k - 1] * (h * lowPass / s));
  }
  // Sums the four transmitter-receiver height pairs. With heights of 1 for both transmitters, 1
  // and 3 for the receivers and receiver weights 1 and -1, each transmitter contributes its weight
  // times exp(-2 lambda) - exp(-4 lambda).
  double heights = 0.0;
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b)
      heights += p.txWeight[a] * p.rxWeight[b] * std::exp(-lambda * (p.txHeight[a] + p.rxHeight[b]));
  }
  double factor = (kLn2 / t) * kOutputScale * heights * lambda;
  // A segmented loop keeps the bare factor lambda. A circular one adds 2 / radius, and also the
  // Bessel factor when the receiver is off centre.
  if (!p.segmented) factor *= 2.0 / p.loopRadius * (p.centralReceiver ? 1.0 : BesselJ1Approx(lambda * p.loopRadius));
  return {sum * factor, envelope * std::fabs(factor)};
}

struct Earth {
  std::string name;
  std::vector<double> sigma;
  std::vector<double> thickness;
};

// Takes resistivities and stores conductivities. Thickness gets one entry fewer than there are
// layers, so for a half-space it stays empty and thk is not called.
Earth MakeEarth(const std::string& name, int layers, double (*rho)(int), double (*thk)(int)) {
  Earth e{name, {}, {}};
  for (int i = 0; i < layers; ++i) e.sigma.push_back(1.0 / rho(i));
  for (int i = 0; i + 1 < layers; ++i) e.thickness.push_back(thk(i));
  return e;
}

// The half-spaces skip the recursion, the thin alternating layers give strong contrasts with
// little attenuation, and the thick layers attenuate enough to let the recursion start early.
std::vector<Earth> Earths() {
  return {
      MakeEarth(
          "conductive half-space", 1, [](int) { return 0.1; }, [](int) { return 0.0; }),
      MakeEarth(
          "resistive half-space", 1, [](int) { return 1e5; }, [](int) { return 0.0; }),
      MakeEarth(
          "three layers", 3, [](int i) { return i == 0   ? 10.0
                                                : i == 1 ? 1000.0
                                                         : 0.1; },
          [](int i) { return i == 0 ? 5.0 : 50.0; }),
      MakeEarth(
          "thirty layers", 30, [](int i) { return 30.0 * std::pow(3.0, std::sin(0.4 * i)); },
          [](int i) { return 2.0 * std::pow(1.12, i); }),
      MakeEarth(
          "128 thin alternating", 128, [](int i) { return i % 2 == 0 ? 0.1 : 1e5; }, [](int) { return 0.5; }),
      MakeEarth(
          "128 conductive", 128, [](int i) { return 1.0 + 0.01 * i; }, [](int) { return 10.0; }),
      MakeEarth(
          "thick resistive", 10, [](int i) { return i == 9 ? 1.0 : 1e5; }, [](int) { return 500.0; }),
  };
}

struct Loop {
  std::string name;
  FhtKernelParams params;
};

// The layer pointers, layer count and cutoffs are left for the test to fill in for each earth.
std::vector<Loop> Loops() {
  FhtKernelParams central;
  central.loopRadius = 20.0;
  FhtKernelParams offset = central;
  offset.centralReceiver = false;
  offset.txHeight = {30.0, 30.0};
  offset.rxHeight = {32.0, 32.0};
  FhtKernelParams zeroCoupled = central;
  zeroCoupled.txHeight = {1.0, 1.0};
  zeroCoupled.rxHeight = {1.0, 3.0};
  zeroCoupled.rxWeight = {1, -1};
  FhtKernelParams segmented = central;
  segmented.segmented = true;
  return {{"central", central}, {"offset", offset}, {"zero-coupled", zeroCoupled}, {"segmented", segmented}};
}

// The alternating Gaver-Stehfest weights (up to about 4e9) amplify rounding: where the terms cancel
// the value is noise of the size of a few ulps of the largest term. The kernels must agree to 1e-6 of
// the largest kernel value at that time, or within that rounding envelope.
TEST(FhtKernelAgreement, LaneKernelMatchesTheScalarRecursion) {
  const std::vector<double> noFilter;
  const std::vector<double> filters = {3e5, 4.5e5};
  std::vector<double> lambdas;
  // Spans 1e-6 to about 13, as the last exponent is 0.09 * 79 = 7.11.
  for (int i = 0; i < 80; ++i) lambdas.push_back(1e-6 * std::pow(10.0, 0.09 * i));
  // These counters prove that the table really reaches the shortened recursions; without them the
  // comparison could pass with every case running to full depth.
  int earlyStops = 0;
  int shallowerBlocks = 0;
  for (const Earth& earth : Earths()) {
    for (const Loop& loop : Loops()) {
      for (const std::vector<double>* cutoffs : {&noFilter, &filters}) {
        FhtKernelParams p = loop.params;
        // The parameters hold raw pointers into the earth, which outlives p within this loop.
        p.conductivity = earth.sigma.data();
        p.thickness = earth.thickness.data();
        p.layerCount = static_cast<int>(earth.sigma.size());
        p.cutoffs = cutoffs;
        for (double t : {1e-7, 1e-5, 1e-3, 1e-1}) {
          const StehfestTimeTerms terms = PrepareStehfestTimeTerms(t, cutoffs);
          std::vector<double> lane(lambdas.size());
          EvaluateFhtKernelGrid(lambdas.data(), static_cast<int>(lambdas.size()), terms, lane.data(), p);
          std::vector<ScalarValue> scalar;
          double peak = 0.0;
          for (double lambda : lambdas) {
            scalar.push_back(ScalarKernel(lambda, t, p));
            peak = std::max(peak, std::fabs(scalar.back().value));
            // Slot j is layer j - 1; the half-space is slot n.
            StehfestBlockStarts starts(p.layerCount);
            std::vector<double> exponent(kStehfestTerms);
            // Layers are passed from the top down, with one exponent per Gaver-Stehfest term; the
            // half-space has no thickness and is left out.
            for (int j = 1; j < p.layerCount; ++j) {
              for (int k = 0; k < kStehfestTerms; ++k)
                exponent[k] =
                    -2.0 * p.thickness[j - 1] * std::sqrt(lambda * lambda + terms.beta[k] * p.conductivity[j - 1]);
              starts.Descend(j, exponent.data());
            }
            if (starts.Start(0) < p.layerCount) ++earlyStops;
            // Later terms have a larger s, hence stronger attenuation, so their block may start at
            // a shallower slot than the first.
            if (starts.Start(kStehfestBlocks - 1) < starts.Start(0)) ++shallowerBlocks;
          }
          // A second pass is needed because the tolerance uses the peak over all wavenumbers.
          for (std::size_t i = 0; i < lambdas.size(); ++i) {
            EXPECT_NEAR(lane[i], scalar[i].value, std::max(1e-6 * peak, 64 * 2.2e-16 * scalar[i].envelope))
                << earth.name << ", " << loop.name << ", filters " << cutoffs->size() << ", t " << t << ", lambda "
                << lambdas[i];
            // Exact equality: a value must not depend on whether its wavenumber is evaluated alone
            // or within a grid.
            EXPECT_EQ(lane[i], LayeredReflectionKernel(lambdas[i], t, p));
          }
        }
      }
    }
  }
  EXPECT_GT(earlyStops, 0) << "no case started the recursion above the half-space";
  EXPECT_GT(shallowerBlocks, 0) << "no case started a later block of terms higher up";
}

// Next to no attenuation over 127 interfaces at large wavenumbers: the depth cut never applies and every
// interface acts on R0.
TEST(FhtKernelAgreement, ManyUnattenuatedInterfacesAtLargeWavenumbers) {
  // Even at lambda = 1e4 the exponents of all 127 layers add up to only about -2 * 1e4 * 127e-9 =
  // -0.0025.
  const Earth earth = MakeEarth(
      "128 nanometre layers", 128, [](int i) { return i % 2 == 0 ? 10.0 : 20.0; }, [](int) { return 1e-9; });
  FhtKernelParams p;
  p.loopRadius = 20.0;
  p.conductivity = earth.sigma.data();
  p.thickness = earth.thickness.data();
  p.layerCount = 128;
  for (double t : {1e-6, 1e-4}) {
    for (double lambda : {1e2, 1e3, 1e4}) {
      const ScalarValue scalar = ScalarKernel(lambda, t, p);
      const double lane = LayeredReflectionKernel(lambda, t, p);
      ASSERT_TRUE(std::isfinite(lane)) << "t " << t << ", lambda " << lambda;
      // The tolerance is relative to this value alone, not to a peak over wavenumbers as in the
      // table test.
      EXPECT_NEAR(lane, scalar.value, 1e-6 * std::fabs(scalar.value) + 64 * 2.2e-16 * scalar.envelope)
          << "t " << t << ", lambda " << lambda;
    }
  }
}

TEST(FhtKernelAgreement, NoLayersOrNoTimeGivesZero) {
  FhtKernelParams p;
  p.loopRadius = 10.0;
  const double lambdas[2] = {1e-3, 1e-2};
  // Starts at 1 so that the zeros expected below must have been written by the call.
  double values[2] = {1.0, 1.0};
  EvaluateFhtKernelGrid(lambdas, 2, PrepareStehfestTimeTerms(1e-3, nullptr), values, p);
  EXPECT_EQ(values[0], 0.0);
  EXPECT_EQ(values[1], 0.0);
  const double sigma = 0.01;
  p.conductivity = &sigma;
  p.layerCount = 1;
  // A time of zero would divide by zero in s = k ln 2 / t, and a negative one would make s
  // negative; both must return exactly 0.
  EXPECT_EQ(LayeredReflectionKernel(1e-2, 0.0, p), 0.0);
  EXPECT_EQ(LayeredReflectionKernel(1e-2, -1e-3, p), 0.0);
}

}  // namespace
}  // namespace inversion

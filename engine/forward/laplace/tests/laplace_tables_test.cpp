/*
 * Checks the number tables behind the Laplace-domain solver in two ways: against reference values,
 * and by using them on transforms whose closed form is known. The Stehfest tests fill a local
 * table for one term count at a time and read the weights back through lookups. The filter tests
 * mostly read the shared filter, whose taps run from index -200, so tap n sits at position n +
 * 200. Two of them look at the design stage instead, where a prepared parameter set drives three
 * coefficient formulas for different ranges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "engine/forward/laplace/gaver_stehfest.h"
#include "engine/forward/laplace/laplace_filter.h"

namespace inversion {
namespace {

TEST(GaverStehfest, ReferenceWeightsForTwelveAndTwoTerms) {
  GaverStehfestTable table;
  ASSERT_TRUE(InitGaverStehfest(table, 12));
  // Pairs of term index k and weight. The sizes run from 1/60 to over two million, so the
  // tolerance is relative.
  const double expected[][2] = {{1, -1.0 / 60.0},   {2, 961.0 / 60.0}, {3, -1247.0},
                                {4, 82663.0 / 3.0}, {11, -2155507.2},  {12, 359251.2}};
  for (const auto& e : expected) {
    EXPECT_NEAR(GaverStehfestWeight(table, static_cast<int>(e[0])), e[1], 1e-12 * std::fabs(e[1])) << e[0];
  }
  // The exact sum is zero, left over from cancelling terms in the millions, so only an absolute
  // tolerance makes sense here.
  double sum = 0.0;
  for (int k = 1; k <= 12; ++k) sum += GaverStehfestWeight(table, k);
  EXPECT_NEAR(sum, 0.0, 1e-6);
  // Indices on either side of 1..12 read as zero instead of failing.
  EXPECT_EQ(GaverStehfestWeight(table, 0), 0.0);
  EXPECT_EQ(GaverStehfestWeight(table, 13), 0.0);

  // Another N keeps the weights of 12; N = 2 is (2, -2).
  ASSERT_TRUE(InitGaverStehfest(table, 2));
  EXPECT_NEAR(GaverStehfestWeight(table, 1), 2.0, 1e-14);
  EXPECT_NEAR(GaverStehfestWeight(table, 2), -2.0, 1e-14);
  // Lookups follow the count set last: k = 3 gave -1247 under twelve terms and gives zero under
  // two.
  EXPECT_EQ(GaverStehfestWeight(table, 3), 0.0);
  EXPECT_TRUE(GaverStehfestWeightsReady(table, 12));
  // Eight is an acceptable even count, but no call has prepared its weights.
  EXPECT_FALSE(GaverStehfestWeightsReady(table, 8));
}

TEST(GaverStehfest, RefusesOddOrOutOfRangeTermCounts) {
  GaverStehfestTable table;
  // 1, 11 and 19 are odd and 0 and -2 too small, while 20 is even and so tests the upper limit.
  for (int n : {0, 1, 11, 19, 20, -2}) {
    EXPECT_FALSE(InitGaverStehfest(table, n)) << n;
    EXPECT_FALSE(GaverStehfestWeightsReady(table, n)) << n;
  }
  EXPECT_EQ(table.currentN, 0);
}

TEST(GaverStehfest, InvertsKnownTransforms) {
  // 1/(s + 1) -> exp(-t) and 1/s^2 -> t, to the accuracy of twelve terms.
  GaverStehfestTable table;
  ASSERT_TRUE(InitGaverStehfest(table, 12));
  for (double t : {0.1, 0.5, 1.0, 2.0}) {
    double a = 0.0, b = 0.0;
    for (int k = 1; k <= 12; ++k) {
      // The transform is sampled at multiples of ln 2 / t: for t = 1 at 0.693, 1.386 and so on up
      // to 8.318. The weighted sum is scaled by the same ln 2 / t afterwards.
      const double s = k * std::log(2.0) / t;
      a += GaverStehfestWeight(table, k) / (s + 1.0);
      b += GaverStehfestWeight(table, k) / (s * s);
    }
    a *= std::log(2.0) / t;
    b *= std::log(2.0) / t;
    EXPECT_NEAR(a, std::exp(-t), 1e-3 * std::exp(-t)) << t;
    EXPECT_NEAR(b, t, 2e-6 * t) << t;
  }
}

TEST(LaplaceHankelFilter, ReferenceTaps) {
  const LaplaceHankelFilter& f = SharedLaplaceHankelFilter();
  ASSERT_EQ(f.tapCount, 331);
  ASSERT_EQ(f.taps.size(), 331u);
  EXPECT_EQ(f.nDec, 10);
  EXPECT_EQ(f.firstIndex, -200);
  EXPECT_EQ(f.lastIndex, 130);
  // Taps fall to 1e-41 at the ends, where an absolute tolerance would accept anything, so each is
  // compared relative to its own size.
  const double reference[][2] = {{-200, 1.135884663e-41}, {-100, 1.135884663e-21}, {-10, 1.134446147e-3},
                                 {-1, 6.803325687e-2},    {0, 9.978459285e-2},     {1, 1.510705445e-1},
                                 {2, 2.035405806e-1},     {5, 2.166919772e-1},     {10, -5.947247289e-2},
                                 {19, -8.646564166e-3},   {20, 5.454627577e-3},    {50, 5.453972176e-9},
                                 {100, 5.453972176e-19},  {130, 5.453972176e-25}};
  for (const auto& r : reference) {
    const int n = static_cast<int>(r[0]);
    EXPECT_NEAR(f.taps[n + 200], r[1], 5e-9 * std::fabs(r[1])) << "tap " << n;
  }
}

TEST(LaplaceHankelFilter, DesignParameters) {
  LaplaceFilterDesign d;
  PrepareLaplaceFilterDesign(d, 1, 0.0, 0.5, 10);
  // Ten samples per decade give a spacing of ln(10) / 10 = 0.23026, and 0.5 / 0.23026 = 2.17147.
  EXPECT_DOUBLE_EQ(d.nyquist, 2.1714724095162588);
  EXPECT_DOUBLE_EQ(d.spacing, 0.2302585092994046);
  EXPECT_NEAR(d.windowScale, 0.1465871197758856, 1e-15);
  EXPECT_NEAR(d.windowWidth, 2.0, 1e-14);
  EXPECT_NEAR(d.seriesLimit, 0.4628886712605407, 1e-15);
  EXPECT_NEAR(d.asymptoticLimit, 4.44740575025103, 1e-13);
  EXPECT_NEAR(d.period, 3.914394658089878, 1e-13);
  EXPECT_EQ(d.sampleCount, 24);
}

TEST(LaplaceHankelFilter, ReproducesTheExponentialJ1Pair) {
  // integral e^(-a lambda) J1(lambda r) d lambda = (1 - a / sqrt(a^2 + r^2)) / r.
  const LaplaceHankelFilter& f = SharedLaplaceHankelFilter();
  for (double a : {0.1, 1.0}) {
    // Quarter-decade steps; the bound lies slightly above 100 so that rounding in the repeated
    // product can't drop the last radius.
    for (double r = 0.01; r <= 100.0001; r *= std::pow(10.0, 0.25)) {
      double sum = 0.0;
      for (int n = -200; n <= 130; ++n) sum += f.taps[n + 200] * std::exp(-a * std::pow(10.0, n / 10.0) / r);
      sum /= r;
      const double exact = (1.0 - a / std::sqrt(a * a + r * r)) / r;
      EXPECT_NEAR(sum, exact, 5e-9 * exact) << "a " << a << " r " << r;
    }
  }
}

TEST(LaplaceHankelFilter, RegimesAgreeWhereTheyMeet) {
  LaplaceFilterDesign d;
  PrepareLaplaceFilterDesign(d, 1, 0.0, 0.5, 10);
  // Each formula is called directly just below and just above the limit, so both are evaluated
  // slightly outside their own range and must still agree.
  for (double x : {d.seriesLimit, d.asymptoticLimit}) {
    for (double dx : {-1e-9, 1e-9}) {
      const double middle = FilterCoefficientMiddle(d, x + dx);
      const double outer =
          x == d.seriesLimit ? FilterCoefficientSeries(d, x + dx) : FilterCoefficientAsymptotic(d, x + dx);
      EXPECT_NEAR(outer, middle, 1e-12 * std::fabs(middle)) << x + dx;
    }
  }
}

TEST(LaplaceHankelFilter, ConcurrentGenerationsAgree) {
  LaplaceHankelFilter a, b;
  std::thread ta([&] { InitLaplaceHankelFilter(1, 0.0, 0.5, 10, a); });
  std::thread tb([&] { InitLaplaceHankelFilter(1, 0.0, 0.5, 10, b); });
  ta.join();
  tb.join();
  // Exact equality: working state shared by the two threads could show up as differing taps.
  EXPECT_EQ(a.taps, b.taps);
  EXPECT_EQ(a.taps, SharedLaplaceHankelFilter().taps);
}

}  // namespace
}  // namespace inversion

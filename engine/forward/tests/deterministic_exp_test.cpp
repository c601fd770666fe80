#include "engine/forward/deterministic_exp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace inversion {
namespace {

// Error of y against the long-double value of exp(x), in units of the last place of the double result.
double UlpError(double x, double y) {
  const long double exact = std::exp(static_cast<long double>(x));
  const double rounded = static_cast<double>(exact);
  const double ulp = std::nextafter(rounded, std::numeric_limits<double>::infinity()) - rounded;
  return static_cast<double>(std::fabs(static_cast<long double>(y) - exact) / ulp);
}

std::uint64_t Bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof(b));
  return b;
}

// Dense random arguments over the clamped range plus the places where the reduction changes: around
// multiples of ln2 / 2, zero, tiny values and the clamp limits.
std::vector<double> Arguments() {
  std::vector<double> x;
  std::mt19937_64 rng(20261226);
  std::uniform_real_distribution<double> wide(-kExpArgumentLimit, kExpArgumentLimit);
  std::uniform_real_distribution<double> narrow(-1.0, 1.0);
  for (int i = 0; i < 2000000; ++i) x.push_back(wide(rng));
  for (int i = 0; i < 200000; ++i) x.push_back(narrow(rng));
  for (int k = -866; k <= 866; ++k) {
    const double centre = k * 0.34657359027997264;
    if (std::fabs(centre) > kExpArgumentLimit) continue;
    double v = centre;
    for (int step = 0; step < 8; ++step) v = std::nextafter(v, -1e300);
    for (int step = 0; step < 17; ++step, v = std::nextafter(v, 1e300)) x.push_back(v);
  }
  for (double v : {0.0, -0.0, 1e-300, -1e-300, 1e-17, -1e-17, 1.0, -1.0, kExpArgumentLimit, -kExpArgumentLimit,
                   std::nextafter(kExpArgumentLimit, 0.0), std::nextafter(-kExpArgumentLimit, 0.0)})
    x.push_back(v);
  return x;
}

TEST(DeterministicExp, WithinOneUlpOfLongDoubleOverTheClampedRange) {
  double worst = 0.0;
  double worstAt = 0.0;
  for (double x : Arguments()) {
    const double e = UlpError(x, DeterministicExp(x));
    if (e > worst) {
      worst = e;
      worstAt = x;
    }
  }
  EXPECT_LE(worst, 1.0) << "at x = " << worstAt;
}

TEST(DeterministicExp, ClampsOutsideTheRangeAndKeepsNan) {
  EXPECT_EQ(DeterministicExp(-1e6), DeterministicExp(-kExpArgumentLimit));
  EXPECT_EQ(DeterministicExp(-std::numeric_limits<double>::infinity()), DeterministicExp(-kExpArgumentLimit));
  EXPECT_EQ(DeterministicExp(301.0), DeterministicExp(kExpArgumentLimit));
  EXPECT_EQ(DeterministicExp(std::numeric_limits<double>::infinity()), DeterministicExp(kExpArgumentLimit));
  EXPECT_EQ(DeterministicExp(0.0), 1.0);
  EXPECT_TRUE(std::isnan(DeterministicExp(std::numeric_limits<double>::quiet_NaN())));
  double nan = std::numeric_limits<double>::quiet_NaN();
  DeterministicExp(&nan, &nan, 1);
  EXPECT_TRUE(std::isnan(nan));
}

// The batch form runs the lanes and then a scalar tail: every length must give the scalar bits, also
// when the output overwrites the input.
TEST(DeterministicExp, BatchEqualsScalarBitForBitAtEveryLength) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> wide(-320.0, 320.0);
  for (std::size_t count : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 31u, 1000u}) {
    std::vector<double> x(count);
    for (double& v : x) v = wide(rng);
    if (count > 2) x[1] = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> y(count);
    DeterministicExp(x.data(), y.data(), count);
    std::vector<double> inPlace = x;
    DeterministicExp(inPlace.data(), inPlace.data(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(Bits(y[i]), Bits(DeterministicExp(x[i]))) << "count " << count << " index " << i;
      EXPECT_EQ(Bits(inPlace[i]), Bits(y[i])) << "count " << count << " index " << i;
    }
  }
}

}  // namespace
}  // namespace inversion

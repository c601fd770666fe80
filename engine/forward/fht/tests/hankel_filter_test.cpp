/*
 * Checks the digital filter of the Hankel transform from three sides: single taps against stored
 * reference values, whole tap sets by transforming Gaussians with known results, and the
 * coefficient formulas where one regime hands over to the next. Taps come either from the shared
 * tables or from a build into the caller's vector, and one test holds the two equal bit for bit.
 */
#include "engine/forward/fht/hankel_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace inversion {
namespace {

struct TapCase {
  int index;
  double j0;
  double j1;
};

TEST(HankelFilter, ReferenceTapsAtFifteenPerDecade) {
  const TapCase cases[] = {
      {-600, 1.513944569e-41, -4.328024134e-43}, {-100, 3.261694698e-08, -9.324409708e-10},
      {-10, 3.223426529e-02, 2.609367278e-03},   {-1, 1.103507434e-01, 5.514635946e-02},
      {0, 1.153480356e-01, 6.321127879e-02},     {1, 1.255945298e-01, 9.264566085e-02},
      {2, 1.199721790e-01, 1.055846546e-01},     {5, 4.950133228e-02, 1.953170221e-01},
      {10, -2.133378334e-01, -2.109742205e-01},  {13, 3.362965126e-01, 1.474555048e-01},
      {14, 7.875723985e-03, 3.141861748e-01},    {20, -5.279195332e-02, 2.292884808e-01},
      {50, 4.104625017e-04, 8.435004903e-04},    {100, 1.905096064e-07, 3.914799725e-07},
      {300, 8.842672618e-21, 1.817089069e-20},
  };
  const HankelFilterTables& tables = SharedHankelFilterTables(15);
  ASSERT_EQ(tables.j0.size(), 901u);
  ASSERT_EQ(tables.j1.size(), 901u);
  for (const TapCase& c : cases) {
    // Tap -600 sits at element 0 and tap 300 at element 900. The tolerance is relative because the
    // taps run from about 1e-41 to 1e-1, where an absolute one would pass any tiny tap.
    EXPECT_NEAR(tables.j0[c.index + 600], c.j0, 5e-9 * std::fabs(c.j0)) << "J0 tap " << c.index;
    EXPECT_NEAR(tables.j1[c.index + 600], c.j1, 5e-9 * std::fabs(c.j1)) << "J1 tap " << c.index;
  }
}

// (1/r) sum_m f(exp(m h) / r) c_m against closed-form Hankel transforms of Gaussians.
double ApplyFilter(const std::vector<double>& taps, int density, double r, double nu) {
  const double h = std::log(10.0) / density;
  double sum = 0.0;
  for (int m = -600; m <= 300; ++m) {
    // Abscissae are evenly spaced in log lambda: at 15 per decade, m = 15 gives lambda = 10 / r.
    // Substituting lambda = e^u / r also yields the final division by r.
    const double lambda = std::exp(m * h) / r;
    const double f = nu == 0.0 ? lambda * std::exp(-lambda * lambda) : lambda * lambda * std::exp(-lambda * lambda);
    sum += f * taps[m + 600];
  }
  return sum / r;
}

TEST(HankelFilter, GaussianTransformsMatchClosedForms) {
  struct Case {
    int density;
    double j0Tolerance;
    double j1Tolerance;
  };
  for (const Case c : {Case{15, 2e-8, 1e-7}, Case{10, 5e-7, 1e-5}}) {
    const HankelFilterTables& tables = SharedHankelFilterTables(c.density);
    for (double r : {0.5, 1.0, 2.0, 5.0}) {
      // The tolerance is absolute: at r = 5 the expected value is about 9.7e-4, so 2e-8 still
      // means about 2e-5 of it.
      EXPECT_NEAR(ApplyFilter(tables.j0, c.density, r, 0.0), std::exp(-r * r / 4.0) / 2.0, c.j0Tolerance)
          << "density " << c.density << " r " << r;
      EXPECT_NEAR(ApplyFilter(tables.j1, c.density, r, 1.0), r * std::exp(-r * r / 4.0) / 4.0, c.j1Tolerance)
          << "density " << c.density << " r " << r;
    }
  }
}

TEST(HankelFilter, RegimesAgreeAtTheirBorders) {
  HankelFilterDesign design;
  std::vector<double> taps;
  for (double nu : {0.0, 1.0}) {
    // Indices 0 to 0 build a single tap; the call is made for the limits it leaves in design, so
    // they are read afterwards.
    BuildHankelFilter(design, 15, nu, 0.0, 0, 0, taps);
    const double low = design.seriesLimit;
    const double high = design.asymptoticLimit;
    EXPECT_NEAR(FilterCoefficientSeries(design, low), FilterCoefficientMiddle(design, low),
                1e-12 * std::fabs(FilterCoefficientMiddle(design, low)));
    EXPECT_NEAR(FilterCoefficientMiddle(design, high), FilterCoefficientAsymptotic(design, high),
                1e-11 * std::fabs(FilterCoefficientAsymptotic(design, high)));
  }
  EXPECT_EQ(design.sampleCount, 22);
  EXPECT_NEAR(design.period / design.spacing, 24.0, 1e-12);
}

TEST(HankelFilter, TapRangeLimits) {
  HankelFilterDesign design;
  std::vector<double> taps(5, 1.0);
  // Last index 3 below first index 4 is an empty range of zero taps and clears the old entries;
  // last index 1 would mean -2 taps and throws.
  BuildHankelFilter(design, 15, 0.0, 0.0, 4, 3, taps);
  EXPECT_TRUE(taps.empty());
  EXPECT_THROW(BuildHankelFilter(design, 15, 0.0, 0.0, 4, 1, taps), std::length_error);
}

TEST(HankelFilter, SharedTablesMatchAFreshBuildBitForBit) {
  HankelFilterDesign design;
  std::vector<double> j1;
  BuildHankelFilter(design, 10, 1.0, 0.0, -600, 300, j1);
  const HankelFilterTables& shared = SharedHankelFilterTables(10);
  EXPECT_EQ(shared.j1, j1);
  // Comparing addresses shows that density 0 selects the very table of density 15, not an equal
  // copy.
  EXPECT_EQ(&SharedHankelFilterTables(0), &SharedHankelFilterTables(15));
}

TEST(HankelFilter, ComplexLogGammaMatchesRealLogGamma) {
  for (double x : {0.3, 1.0, 2.5, 7.0, 12.0}) {
    int sign = 0;
    // The tolerance is absolute because log gamma is 0 at x = 1.
    EXPECT_NEAR(ComplexLogGamma({x, 0.0}).real(), lgamma_r(x, &sign), 1e-13) << x;
  }
  // Gamma(1 + i): |Gamma(1 + i)|^2 = pi / sinh(pi).
  EXPECT_NEAR(2.0 * ComplexLogGamma({1.0, 1.0}).real(), std::log(M_PI / std::sinh(M_PI)), 1e-13);
}

}  // namespace
}  // namespace inversion

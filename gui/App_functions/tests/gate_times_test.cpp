/*
 * Checks two conversions of receiver gates. GetGateCenterTime turns raw integer gate times into
 * open, close, width and centre, and TapGateTimes spreads new gates evenly in log time from a
 * tapering start to the last raw close less the on time. Tapered gates are held first to a closed
 * form, then to worked numbers written out by value, and finally to intervals that give no gate or
 * an exception. TapGateTimes takes its times in µs but answers in seconds, hence the factors 1e-6
 * and 1e6.
 */
#include "gui/App_functions/gate_times.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "wqb_reader/file_readers/protocol/errors.h"

namespace quarvel {
namespace {

using wqb::protocol::ValueError;
using wqb::protocol::ZeroDivisionError;

TEST(GateCenterTime, OpenCloseCentreAndWidthAt4MHz) {
  const RawGateTimes g = GetGateCenterTime({1, 5, 9, 0}, {5, 9, 17, 9});
  // A raw time x becomes (x - 1) / 4 µs, so raw 1 is time zero and raw 0 lies before it at -0.25.
  EXPECT_EQ(g.Open, (std::vector<double>{0, 1, 2, -0.25}));
  EXPECT_EQ(g.Close, (std::vector<double>{1, 2, 4, 2}));
  EXPECT_EQ(g.Width, (std::vector<double>{1, 1, 2, 2.25}));
  // Zero open time takes the geometric branch, a negative one the mean.
  EXPECT_EQ(g.Center[0], 0.0);
  EXPECT_DOUBLE_EQ(g.Center[1], std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(g.Center[2], std::sqrt(8.0));
  EXPECT_EQ(g.Center[3], 0.875);
  EXPECT_TRUE(GetGateCenterTime({}, {}).Center.empty());
  // The third argument replaces the divisor 4: (17 - 1) / 2 = 8.
  EXPECT_EQ(GetGateCenterTime({9}, {17}, 2.0).Close, std::vector<double>{8});
}

// Tapered gates against their closed form: gate i opens at
// start * 10^(i * step) and closes at start * 10^(i * step + width), with
// step = decades / (n + o / (1 - o)) and width = step / (1 - o).
TEST(TaperedGates, MatchTheClosedFormOverTheWholeInterval) {
  // The count n is decades times gates per decade, 2 * 5 = 10 or 2 * 7 = 14; the overlap changes
  // step and width but not n.
  const struct {
    std::int64_t gpd;
    double overlap;
    size_t n;
  } cases[] = {{5, 0.5, 10}, {5, 0.0, 10}, {10, 0.25, 20}, {7, 0.1, 14}};
  for (const auto& c : cases) {
    // On time 100 µs, last raw close (4401 - 1) / 4 = 1100 µs: 10 .. 1000 µs, two decades.
    const TaperedGateTimes t = TapGateTimes({1, 4000}, {2, 4401}, 100, 10.0, c.gpd, c.overlap);
    ASSERT_EQ(t.open.size(), c.n);
    ASSERT_EQ(t.close.size(), c.n);
    ASSERT_EQ(t.center.size(), c.n);
    const double step = 2.0 / (static_cast<double>(c.n) + c.overlap / (1 - c.overlap));
    const double width = step / (1 - c.overlap);
    for (size_t i = 0; i < c.n; ++i) {
      const double open = 10.0 * std::pow(10.0, static_cast<double>(i) * step) * 1e-6;
      const double close = 10.0 * std::pow(10.0, static_cast<double>(i) * step + width) * 1e-6;
      EXPECT_NEAR(t.open[i], open, 1e-12 * open);
      EXPECT_NEAR(t.close[i], close, 1e-12 * close);
      EXPECT_NEAR(t.center[i], std::sqrt(open * close), 1e-12 * open);
      if (i + 1 < c.n) {
        // Neighbours share the fraction overlap of a gate's log width, because width - step =
        // overlap * width. At overlap 0 the ratio is 1 and the gates just touch.
        EXPECT_NEAR(t.close[i] / t.open[i + 1], std::pow(10.0, c.overlap * width), 1e-12);
      }
    }
    EXPECT_NEAR(t.open.front(), 1e-5, 1e-17);
    // The last exponent, (n - 1) * step + width, comes to exactly the two decades, so the last
    // gate closes on the interval's end.
    EXPECT_NEAR(t.close.back(), 1e-3, 1e-15);
  }
}

TEST(TaperedGates, WorkedExamples) {
  const TaperedGateTimes t = TapGateTimes({1}, {4401}, 100, 10.0, 5, 0.5);
  ASSERT_EQ(t.open.size(), 10u);
  EXPECT_NEAR(t.close[0] * 1e6, 23.1013, 5e-5);
  EXPECT_NEAR(t.center[0] * 1e6, 15.1991, 5e-5);
  EXPECT_NEAR(t.open[9] * 1e6, 432.8761, 5e-5);
  EXPECT_NEAR(t.center[9] * 1e6, 657.9332, 5e-5);
  const TaperedGateTimes touching = TapGateTimes({1}, {4401}, 100, 10.0, 5, 0.0);
  EXPECT_NEAR(touching.open[1] * 1e6, 15.8489, 5e-5);
  EXPECT_NEAR(touching.open[2] * 1e6, 25.1189, 5e-5);
  EXPECT_NEAR(touching.open[9] * 1e6, 630.9573, 5e-5);
  EXPECT_NEAR(touching.close[0], touching.open[1], 1e-18);
  const TaperedGateTimes twenty = TapGateTimes({1}, {4401}, 100, 10.0, 10, 0.25);
  ASSERT_EQ(twenty.open.size(), 20u);
  // Here step = 2 / (20 + 1/3) = 0.09836, and 10 * 10^(19 * 0.09836) = 739.35 µs.
  EXPECT_NEAR(twenty.open[19] * 1e6, 739.354, 5e-4);
}

TEST(TaperedGates, EmptyAndFailingIntervals) {
  // No gate: shorter than one gate step, start equal to end, or GPD 0.
  EXPECT_TRUE(TapGateTimes({1}, {4401}, 100, 800.0, 5, 0.5).open.empty());
  EXPECT_TRUE(TapGateTimes({1}, {4401}, 100, 1000.0, 5, 0.5).open.empty());
  EXPECT_TRUE(TapGateTimes({1}, {4401}, 100, 10.0, 0, 0.5).open.empty());
  // An overlap of 1 makes the divisor 1 - overlap zero, and that fails even when no gate is asked
  // for.
  EXPECT_THROW(TapGateTimes({1}, {4401}, 100, 10.0, 0, 1.0), ZeroDivisionError);
  EXPECT_THROW(TapGateTimes({1}, {4401}, 100, 10.0, 5, 1.0), ZeroDivisionError);
  EXPECT_THROW(TapGateTimes({}, {}, 100, 10.0, 5, 0.5), std::out_of_range);
  EXPECT_THROW(TapGateTimes({1, 2}, {4401}, 100, 10.0, 5, 0.5), ValueError);
  EXPECT_THROW(TapGateTimes({1}, {4401}, 100, 0.0, 5, 0.5), ValueError);     // no tapering start
  EXPECT_THROW(TapGateTimes({1}, {401}, 100, 10.0, 5, 0.5), ValueError);     // end at 0
  EXPECT_THROW(TapGateTimes({1}, {4401}, 100, 5000.0, 5, 0.5), ValueError);  // end before start
  EXPECT_THROW(TapGateTimes({1}, {4401}, 100, 10.0, 501, 0.5), ValueError);  // 1002 gates
  EXPECT_EQ(TapGateTimes({1}, {4401}, 100, 10.0, 500, 0.5).open.size(), 1000u);
  // Subtracting 1 from the lowest 64-bit integer would overflow, so this raw time has to be
  // refused before the conversion.
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  EXPECT_THROW(GetGateCenterTime({lowest}, {5}), ValueError);
}

}  // namespace
}  // namespace quarvel

// Repetition, convolution and the Hermite interpolation against closed forms.
#include "engine/forward/pass/waveform.h"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

namespace inversion {
namespace {

std::vector<double> Linspace(double a, double b, int n) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = a + (b - a) * i / (n - 1);
  return v;
}

std::vector<double> Logspace(double a, double b, int n) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = a * std::pow(b / a, static_cast<double>(i) / (n - 1));
  return v;
}

// A series whose derivative block holds two columns: the response itself and twice the response.
ResponseSeries SeriesWithColumns(const std::vector<double>& t, const std::vector<double>& y) {
  ResponseSeries s;
  s.sampleCount = static_cast<int>(t.size());
  s.times = t;
  s.response = y;
  s.resistivityColumns = 2;
  s.derivatives = y;
  for (double v : y) s.derivatives.push_back(2.0 * v);
  return s;
}

TEST(WaveformRepetition, MatchesAlternatingSumOfShiftedPowerLaw) {
  const std::vector<double> t = Logspace(1e-5, 1e-2, 400);
  std::vector<double> y;
  for (double v : t) y.push_back(std::pow(v, -1.5));
  const double period = 2e-3;
  const ResponseSeries out = ApplyWaveformRepetition(SeriesWithColumns(t, y), 0.5 / period);
  ASSERT_GT(out.sampleCount, 0);
  // Last kept time is the last sample not later than 1e-2 - 3 * period.
  EXPECT_LE(out.times.back(), 4e-3);
  EXPECT_GT(t[out.times.size()], 4e-3);
  for (size_t j = 0; j < out.times.size(); ++j) {
    const double tj = out.times[j];
    auto r = [](double v) { return std::pow(v, -1.5); };
    const double expected = r(tj) - r(tj + period) + r(tj + 2 * period) - r(tj + 3 * period);
    EXPECT_NEAR(out.response[j], expected, 1e-6 * std::fabs(expected)) << tj;
    // The derivative columns see the same operation.
    EXPECT_DOUBLE_EQ(out.derivatives[j], out.response[j]);
    EXPECT_DOUBLE_EQ(out.derivatives[out.times.size() + j], 2.0 * out.response[j]);
  }
  EXPECT_EQ(out.derivatives.size(), 2 * out.times.size());
  EXPECT_EQ(out.totalColumns, 2);
}

TEST(WaveformRepetition, UnchangedWhenPeriodTooLongOrRateNotPositive) {
  const std::vector<double> t = Logspace(1e-5, 1e-2, 50);
  const ResponseSeries s = SeriesWithColumns(t, t);
  for (double f : {0.5 / 4e-3, 0.0, -1.0}) {
    const ResponseSeries out = ApplyWaveformRepetition(s, f);
    EXPECT_EQ(out.times, s.times);
    EXPECT_EQ(out.response, s.response);
  }
}

TEST(WaveformConvolution, RampOnMatchesClosedForm) {
  // Step response R(t) = t^2; a ramp from 0 to 1 over [0, a] gives (R(t) - R(t - a)) / a, with R = 0 before 0.
  const std::vector<double> t = Linspace(0.0, 1.0, 101);
  std::vector<double> y;
  for (double v : t) y.push_back(v * v);
  const double a = 0.25;
  const ResponseSeries out = ConvolveWaveform(SeriesWithColumns(t, y), {0.0, a}, {0.0, 1.0});
  ASSERT_EQ(out.times.size(), t.size());
  for (size_t j = 0; j < out.times.size(); ++j) {
    const double tj = out.times[j];
    const double expected = tj >= a ? (tj * tj - (tj - a) * (tj - a)) / a : tj * tj / a;
    EXPECT_NEAR(out.response[j], expected, 1e-12) << tj;
    EXPECT_DOUBLE_EQ(out.derivatives[out.times.size() + j], 2.0 * out.response[j]);
  }
}

TEST(WaveformConvolution, NegativeNodeTimesDropLateOutputTimes) {
  // A ramp that ends at 0: output times later than last sample + tau0 are dropped.
  const std::vector<double> t = Linspace(0.1, 1.0, 10);
  const ResponseSeries out = ConvolveWaveform(SeriesWithColumns(t, t), {-0.35, 0.0}, {1.0, 0.0});
  ASSERT_FALSE(out.times.empty());
  EXPECT_NEAR(out.times.back(), 0.6, 1e-12);
  EXPECT_EQ(out.sampleCount, static_cast<int>(out.times.size()));
}

TEST(WaveformConvolution, DegenerateWaveforms) {
  const std::vector<double> t = Linspace(0.1, 1.0, 10);
  // One node: all slope changes are 0, so the response is 0.
  for (double v : ConvolveWaveform(SeriesWithColumns(t, t), {0.0}, {1.0}).response) EXPECT_EQ(v, 0.0);
  // Two nodes at one time: that segment has slope 0; the changes come from the neighbours.
  const std::vector<double> changes = WaveformSegmentSlopes({0.0, 1.0, 1.0, 3.0}, {0.0, 1.0, 5.0, 1.0});
  EXPECT_EQ(changes, (std::vector<double>{1.0, -1.0, -2.0, 2.0}));
  // Node times and amplitudes of different lengths are rejected.
  EXPECT_THROW(ConvolveWaveform(SeriesWithColumns(t, t), {0.0, 1.0}, {1.0}), std::invalid_argument);
}

TEST(WaveformConvolution, InconsistentDerivativeBlockIsDropped) {
  ResponseSeries s = SeriesWithColumns(Linspace(0.1, 1.0, 10), Linspace(0.1, 1.0, 10));
  s.derivatives.pop_back();
  const ResponseSeries out = ConvolveWaveform(s, {0.0, 0.1}, {0.0, 1.0});
  EXPECT_TRUE(out.derivatives.empty());
  EXPECT_EQ(out.resistivityColumns, 0);
  EXPECT_EQ(out.totalColumns, 0);
}

}  // namespace
}  // namespace inversion

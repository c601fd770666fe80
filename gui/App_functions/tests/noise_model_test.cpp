#include "gui/App_functions/noise_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "wqb_reader/file_readers/protocol/errors.h"

namespace quarvel {
namespace {

// The deviation without floors, written out: noise y0 * sqrt(t0 / t) against
// |dB/dt x moment|, combined in quadrature with the uniform error.
double Plain(double dbdt, double t, double moment, double stack, double uni, double noise1) {
  const double noise = noise1 / std::sqrt(stack) * std::sqrt(1e-3 / t);
  return std::hypot(noise / (dbdt * moment), uni);
}

TEST(NoiseModel, OneSignFollowsTheNoiseLineAndTheUniformError) {
  const std::vector<double> t = {1e-5, 1e-4, 1e-3, 4e-3, 1e-2};
  const std::vector<double> d = {-1e-6, -1e-8, -1e-10, -1e-11, -1e-12};
  const auto [std_dev, line] = calc_data_std(d, t, 1600, 4, 0.03, 1e-8);
  for (size_t i = 0; i < t.size(); ++i)
    EXPECT_NEAR(std_dev[i], Plain(d[i], t[i], 1600, 4, 0.03, 1e-8), 1e-12 * std_dev[i]);
  EXPECT_EQ(line.time, (std::vector<double>{1e-5, 1e-2}));
  // Stack 4 halves the single-transient level; at 4 ms it halves again.
  const auto at = calc_data_std({1, 1}, {1e-3, 4e-3}, 1, 4, 0, 1e-8).second;
  EXPECT_NEAR(at.level[0], 0.5e-8, 1e-22);
  EXPECT_NEAR(at.level[1], 0.25e-8, 1e-22);
  // Large signals tend to the uniform error, small ones far above 1.
  EXPECT_NEAR(calc_data_std({1.0}, {1e-3}, 1e6, 1, 0.03, 1e-8).first[0], 0.03, 1e-9);
  EXPECT_GT(calc_data_std({1e-15}, {1e-3}, 1, 1, 0.03, 1e-8).first[0], 100);
}

// Floors next to sign changes: each gate ends with the largest floor that
// reaches it. Signals are large, so every gate off the floors stays at 0.03.
TEST(NoiseModel, FloorsAroundSignChanges) {
  const struct {
    std::vector<double> sign;
    std::vector<double> expected;
  } cases[] = {
      {{1, -1, -1, -1, -1, -1, -1}, {0.3, 0.3, 0.15, 0.1, 0.05, 0.03, 0.03}},
      {{1, 1, 1, 1, 1, 1, -1}, {0.03, 0.03, 0.05, 0.1, 0.15, 0.3, 0.3}},
      {{1, 1, 1, 1, 1, -1, -1}, {0.03, 0.05, 0.1, 0.15, 0.3, 0.3, 0.15}},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, std::vector<double>(10, 0.03)},
      {{1, 1, -1, -1, 1, 1, 1, 1, 1}, {0.15, 0.3, 0.3, 0.3, 0.3, 0.15, 0.1, 0.05, 0.03}},
  };
  for (const auto& c : cases) {
    std::vector<double> d, t;
    for (size_t i = 0; i < c.sign.size(); ++i) {
      d.push_back(c.sign[i]);
      t.push_back(1e-4 * static_cast<double>(i + 1));
    }
    const std::vector<double> s = calc_data_std(d, t, 1e9, 1, 0.03, 1e-8).first;
    ASSERT_EQ(s.size(), c.expected.size());
    for (size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], c.expected[i], 1e-9) << "gate " << i;
  }
}

TEST(NoiseModel, ZeroDatumIsTwoSignChangesAndStaysInfinite) {
  const std::vector<double> d = {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1};
  std::vector<double> t;
  for (size_t i = 0; i < d.size(); ++i) t.push_back(1e-4 * static_cast<double>(i + 1));
  const std::vector<double> s = calc_data_std(d, t, 1e9, 1, 0.03, 1e-8).first;
  EXPECT_TRUE(std::isinf(s[5]));
  const double expected[] = {0.03, 0.05, 0.1, 0.15, 0.3, 0, 0.3, 0.15, 0.1, 0.05, 0.03};
  for (size_t i = 0; i < d.size(); ++i) {
    if (i != 5) {
      EXPECT_NEAR(s[i], expected[i], 1e-9) << "gate " << i;
    }
  }
  const auto single = calc_data_std({-2e-9}, {2e-3}, 1600, 1, 0.03, 1e-8);
  EXPECT_EQ(single.second.time, (std::vector<double>{2e-3, 2e-3}));
  EXPECT_THROW(calc_data_std({}, {}, 1, 1, 0.03, 1e-8), std::out_of_range);
  EXPECT_THROW(calc_data_std({1, 2}, {1e-3}, 1, 1, 0.03, 1e-8), wqb::protocol::ValueError);
}

}  // namespace
}  // namespace quarvel

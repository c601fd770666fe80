#include "engine/inversion/appraisal/doi_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>

#include "engine/logging/simple_logger.h"

namespace inversion {
namespace {

// Two finite layers of 10 and 20 m over a half-space with layer sensitivities 5, 8 and 4: depth
// points 5, 20, 50, 70 m and accumulated sensitivities 17, 12, 4, 0.
const std::vector<double> kThicknesses{10.0, 20.0};
const std::vector<double> kSensitivities{5.0, 8.0, 4.0};

struct DoiCase {
  double threshold;
  double doi;
};

TEST(ComputeDoi, InterpolatesTheAccumulatedSensitivityBetweenDepthPoints) {
  // 14 lies between 17 (5 m) and 12 (20 m): 20 - 2 / 5 * 15 = 14. 10 lies between 12 (20 m) and
  // 4 (50 m): 50 - 6 / 8 * 30 = 27.5, rounded up. 20 exceeds the total 17: 17 * 5 / 20 = 4.25.
  // 12 is the accumulated value at a depth point and returns that point.
  for (const DoiCase& c : {DoiCase{14.0, 14.0}, DoiCase{10.0, 28.0}, DoiCase{20.0, 4.0}, DoiCase{12.0, 20.0}}) {
    EXPECT_EQ(ComputeDoi(kSensitivities, kThicknesses, 1, c.threshold, nullptr), std::vector<double>{c.doi})
        << "threshold " << c.threshold;
  }
}

TEST(ComputeDoi, NotesAPositionWhoseSensitivityRestsOnTheHalfSpace) {
  SimpleLogger logger("test", LogLevel::debug);
  // Position 1 has doubled sensitivities: its last layer and half-space (24) exceed 14.
  std::vector<double> s = kSensitivities;
  for (double v : kSensitivities) s.push_back(2.0 * v);
  testing::internal::CaptureStdout();
  const std::vector<double> doi = ComputeDoi(s, kThicknesses, 2, 14.0, &logger);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(doi[0], 14.0);
  // Position 1: accumulated 34, 24, 8, 0; 14 lies between 24 (20 m) and 8 (50 m): 50 - 6/16 * 30.
  EXPECT_EQ(doi[1], std::round(50.0 - 6.0 / 16.0 * 30.0));
  EXPECT_EQ(log, "DOI estimate may be inaccurate for model 1 (sensitivity relies on last infinite layer).\n");
}

TEST(ComputeDoi, SizeMismatchGivesZerosAndAnError) {
  SimpleLogger logger("test", LogLevel::debug);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ComputeDoi(kSensitivities, kThicknesses, 2, 14.0, &logger), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR] DOI calculation: column sensitivity size mismatch (have 3, expected 6).\n");
}

TEST(ComputeDoi, PositionWithoutSensitivityHasZeroDepth) {
  EXPECT_EQ(ComputeDoi({0.0, 0.0, 0.0}, kThicknesses, 1, 14.0, nullptr), std::vector<double>{0.0});
  EXPECT_EQ(ComputeDoi({0.0, 0.0, 0.0}, kThicknesses, 1, 0.0, nullptr), std::vector<double>{0.0});
}

TEST(ComputeDoi, EachPositionUsesItsOwnLayering) {
  // The same sensitivities on a layering twice as thick put every depth point twice as deep.
  std::vector<double> s = kSensitivities;
  s.insert(s.end(), kSensitivities.begin(), kSensitivities.end());
  const std::vector<std::vector<double>> thicknesses{kThicknesses, {20.0, 40.0}};
  EXPECT_EQ(ComputeDoi(s, thicknesses, 14.0, nullptr), (std::vector<double>{14.0, 28.0}));
  EXPECT_EQ(ComputeIpDoi(s, thicknesses, 0.5, nullptr), (std::vector<double>{33.0, 66.0}));
  // A layering that does not fit the sensitivities of a position is a size mismatch.
  EXPECT_EQ(ComputeDoi(s, {kThicknesses, {20.0}}, 14.0, nullptr), (std::vector<double>{0.0, 0.0}));
}

TEST(ComputeIpDoi, UsesTheAccumulatedSensitivityRelativeToItsTotal) {
  // Relative profile 1, 12/17, 4/17, 0. 0.1 lies between 4/17 (50 m) and 0 (70 m): 61.5, rounded
  // up; 0.5 between 12/17 (20 m) and 4/17 (50 m): 33.125. Above 1 it is never reached.
  for (const DoiCase& c : {DoiCase{0.1, 62.0}, DoiCase{0.5, 33.0}, DoiCase{1.5, 0.0}}) {
    EXPECT_EQ(ComputeIpDoi(kSensitivities, kThicknesses, 1, c.threshold, nullptr), std::vector<double>{c.doi})
        << "threshold " << c.threshold;
  }
  EXPECT_EQ(ComputeIpDoi({0.0, 0.0, 0.0}, kThicknesses, 1, 0.1, nullptr), std::vector<double>{0.0});
}

TEST(ComputeIpDoi, SizeMismatchGivesZerosAndAnError) {
  SimpleLogger logger("test", LogLevel::debug);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ComputeIpDoi({1.0, 2.0}, kThicknesses, 1, 0.5, &logger), std::vector<double>{0.0});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR] DOI IP calculation: column sensitivity size mismatch (have 2, expected 3).\n");
}

TEST(DoiLayerThicknesses, GrowGeometricallyAndSumToTheDepth) {
  const std::vector<double> t = DoiLayerThicknesses(24, 600.0);
  ASSERT_EQ(t.size(), 24u);
  EXPECT_NEAR(t.front(), 6.32, 0.005);
  EXPECT_NEAR(t.back(), 62.84, 0.005);
  EXPECT_NEAR(std::accumulate(t.begin(), t.end(), 0.0), 600.0, 1e-9);
  for (std::size_t k = 1; k + 1 < t.size(); ++k) EXPECT_NEAR(t[k + 1] / t[k], std::pow(10.0, 1.0 / 23.0), 1e-12);
  EXPECT_EQ(DoiLayerThicknesses(1, 600.0), std::vector<double>{600.0});
  EXPECT_TRUE(DoiLayerThicknesses(0, 600.0).empty());
}

struct RegridCase {
  std::vector<double> values;
  std::vector<double> source_bottoms;
  std::vector<double> grid_bottoms;
  bool ip_mode;
  std::vector<double> expected;
};

TEST(DoiModelValues, AveragesConductivityOrPlainValuesByOverlap) {
  const RegridCase cases[] = {
      // 10 ohm-m to 15 m over 100 ohm-m; grid layers 0-10, 10-20, 20-30 m: the middle one sees 5 m of
      // each, a conductivity mean of 0.055 S/m.
      {{10.0, 100.0}, {15.0}, {10.0, 20.0}, false, {10.0, 1.0 / 0.055, 100.0}},
      {{10.0, 100.0}, {15.0}, {10.0, 20.0}, true, {10.0, 55.0, 100.0}},
      // Grid layer 0-10 m over source layers 0-5, 5-7 and 7-: weights 5, 2 and 3.
      {{1.0, 2.0, 4.0}, {5.0, 7.0}, {10.0}, true, {2.1, 4.0}},
      // Edges that coincide are not inside a grid layer.
      {{3.0, 30.0}, {10.0}, {10.0}, false, {3.0, 30.0}},
      // A grid deeper than the end of the source half-space at 1e9 m still averages over the source.
      {{1.0, 2.0}, {10.0}, {2e9}, true, {(10.0 * 1.0 + (2e9 - 10.0) * 2.0) / 2e9, 2.0}},
      // A source layer without its own value takes the last value.
      {{5.0}, {10.0}, {20.0}, false, {5.0, 5.0}},
  };
  for (const RegridCase& c : cases) {
    const std::vector<double> got = DoiModelValues(c.values, c.source_bottoms, c.grid_bottoms, c.ip_mode);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-12) << "layer " << i;
  }
  EXPECT_TRUE(DoiModelValues({}, {10.0}, {10.0}, false).empty());
  EXPECT_TRUE(DoiModelValues({1.0}, {10.0}, {}, false).empty());
}

}  // namespace
}  // namespace inversion

/*
 * Checks the layer arithmetic around a resistivity model: thicknesses that grow with depth, a
 * start model resampled from a layered one, and a mean resistivity. A model of n layers has n - 1
 * thicknesses, because the last layer has no lower boundary. Too few layers and lists that do not
 * match end in exceptions of different types.
 */
#include "gui/App_functions/layered_model.h"

#include <gtest/gtest.h>

#include <numeric>

#include "wqb_reader/file_readers/protocol/errors.h"

namespace quarvel {
namespace {

// The initial value is 0.0 because accumulate sums in its type; an integer 0 would cut off the
// fractions.
double Total(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

TEST(LogThicknesses, WorkedExamples) {
  EXPECT_EQ(Log_Thk_Mod(4, 100, 1), (std::vector<double>{1.0, 19.93, 79.07}));
  const std::vector<double> a = Log_Thk_Mod(30, 250, 1.0);
  ASSERT_EQ(a.size(), 29u);
  EXPECT_EQ(std::vector<double>(a.begin(), a.begin() + 5), (std::vector<double>{1.0, 1.37, 1.61, 1.86, 2.14}));
  EXPECT_EQ(std::vector<double>(a.end() - 3, a.end()), (std::vector<double>{20.0, 21.83, 23.82}));
  // Rounding to two decimals leaves the sum 0.03 short of 250.
  EXPECT_NEAR(Total(a), 249.97, 1e-9);
  const std::vector<double> b = Log_Thk_Mod(30, 250, 5.0);
  EXPECT_EQ(std::vector<double>(b.begin(), b.begin() + 5), (std::vector<double>{5.0, 3.89, 4.04, 4.2, 4.38}));
  EXPECT_EQ(std::vector<double>(b.end() - 3, b.end()), (std::vector<double>{15.94, 17.12, 18.41}));
  // Two layers: the single first thickness, rounded; nothing rescaled.
  EXPECT_EQ(Log_Thk_Mod(2, 300, 7.5), std::vector<double>{7.5});
  EXPECT_EQ(Log_Thk_Mod(2, 300, 0.125), std::vector<double>{0.12});  // 12.5 rounds to even
}

TEST(LogThicknesses, GrowWithDepthAndAddUpToTheMaximumDepth) {
  for (int n : {3, 10, 30, 128}) {
    for (double max_depth : {50.0, 415.89, 900.0}) {
      const std::vector<double> t = Log_Thk_Mod(n, max_depth, 2.0);
      ASSERT_EQ(t.size(), static_cast<size_t>(n - 1));
      EXPECT_EQ(t[0], 2.0);
      // The comparison starts with t[2] against t[1], since the given first thickness may exceed
      // the second, as 5.0 and 3.89 do above.
      for (size_t i = 2; i < t.size(); ++i) EXPECT_GE(t[i], t[i - 1]);
      EXPECT_NEAR(Total(t), max_depth, 0.005 * static_cast<double>(n));
    }
  }
  EXPECT_THROW(Log_Thk_Mod(1, 100), std::out_of_range);
  EXPECT_THROW(Log_Thk_Mod(0, 100), wqb::protocol::ValueError);
}

TEST(StartModel, ResamplesAtLayerCentresLinearlyInDepth) {
  // Centres of the true model: 35, 140 and 280 m.
  const std::vector<double> res = {80, 30, 150};
  const std::vector<double> thk = {70, 140};
  // New centres: 10, 35, 87.5, 140, 210, 280, 400 and 600 m.
  const std::vector<double> smooth = {20, 30, 75, 30, 110, 30, 210};
  // At 87.5 m, halfway between 35 and 140 m, the value is (80 + 30) / 2 = 55. Above the first
  // centre and below the last the end values are held.
  EXPECT_EQ(Start_model_from_layered_model(res, thk, smooth), (std::vector<double>{80, 80, 55, 30, 90, 150, 150, 150}));
  // Centres 5 and 15 m; new centres 2.5, 10 (2500 ohm-m), 20 and 30 m.
  EXPECT_EQ(Start_model_from_layered_model({0.1, 5000}, {10}, {5, 10, 10}),
            (std::vector<double>{0.5, 1000, 1000, 1000}));
  EXPECT_THROW(Start_model_from_layered_model({100}, {}, {5}), std::out_of_range);
  EXPECT_THROW(Start_model_from_layered_model({100, 10}, {5}, {}), std::out_of_range);
  EXPECT_THROW(Start_model_from_layered_model({100}, {5}, {5}), wqb::protocol::ValueError);
}

TEST(MeanResistivity, HarmonicMeanWeightedByThickness) {
  // The last layer borrows the thickness above it, so 40 m over 20 / 10 + 20 / 100 = 2.2 gives
  // 18.18.
  EXPECT_NEAR(MeanRes_from_layredModel({10, 100}, {20}), 1 / ((20.0 / 10 + 20.0 / 100) / 40), 1e-12);
  EXPECT_NEAR(MeanRes_from_layredModel({10, 100}, {20}), 18.18, 0.005);
  // Resistivities are limited to 0.5 and 5000 here, a higher ceiling than in the start model.
  EXPECT_DOUBLE_EQ(MeanRes_from_layredModel({0.1, 10000}, {1}), MeanRes_from_layredModel({0.5, 5000}, {1}));
  EXPECT_THROW(MeanRes_from_layredModel({10}, {}), std::out_of_range);
}

}  // namespace
}  // namespace quarvel

/*
 * Checks the two steps that feed a depth-of-investigation estimate with hand-built inputs, without
 * running a forward pass. The first group of tests sums weighted absolute Jacobian entries per
 * position and layer; they share a fixture that holds the same three gates as logarithmic or
 * linear data, and expected sums are rebuilt from its public lists. The last test resamples
 * layered models onto a common depth grid. Error paths are checked through the text the logger
 * writes to standard output.
 */
#include "engine/inversion/appraisal/doi_models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/inversion/appraisal/doi_profile.h"
#include "engine/logging/simple_logger.h"

namespace inversion {
namespace {

// Position 0: one dataset of two gates; position 1: a dataset of one gate and a dataset without
// observed values. The block of interest is columns 1 and 2 of each Jacobian.
struct SensitivityFixture {
  InputModel input;
  ForwardPassResult result;
  ObservedData observed;
  // The block starts at column 1 and spans two columns, so the 9.0 in column 0 of the Jacobians
  // must not reach a sum.
  ParameterLayoutEntry block{0, 1, 2, true, 0};
  std::vector<double> relative_error{0.05, 0.1, 0.2};
  std::vector<double> observed_values{2e-9, 1e-9, 4e-10};
  std::vector<double> predicted{1.8e-9, 1.1e-9, 5e-10};

  // The Jacobian and predictions are the same for both kinds of data; just the observed values and
  // weights change with log_data.
  explicit SensitivityFixture(bool log_data) {
    input.Model_position.resize(2);
    input.Model_position[0].DataSet.resize(1);
    input.Model_position[1].DataSet.resize(2);
    result.datasets.resize(3);
    // The signs are mixed so that summing without absolute values would give a different result:
    // column 1 has 1 and -3, which count as 1 and 3.
    result.datasets[0].jacobian = Eigen::MatrixXd{{9.0, 1.0, -2.0}, {9.0, -3.0, 4.0}};
    result.datasets[1].jacobian = Eigen::MatrixXd{{9.0, 5.0, -6.0}};
    // This dataset has no observed values (start -1, count 0); its large entries would dominate
    // position 1 if they were added.
    result.datasets[2].jacobian = Eigen::MatrixXd{{9.0, 100.0, 100.0}};
    result.predicted = Eigen::Map<const Eigen::VectorXd>(predicted.data(), 3);
    observed.start = {0, 2, -1};
    observed.count = {2, 1, 0};
    observed.data.resize(3);
    observed.weight.resize(3);
    for (int i = 0; i < 3; ++i) {
      const double r = relative_error[i];
      observed.data[i] = log_data ? std::log(observed_values[i]) : observed_values[i];
      // A linear weight carries the observed value: for gate 0 it is 1 / (0.05 * 2e-9) = 1e10.
      // Multiplied by the value this gives 20, the inverse of the relative error, so the error can
      // be recovered from weight and data.
      observed.weight[i] = log_data ? 1.0 / std::log(1.0 + r) : 1.0 / (r * observed_values[i]);
    }
  }
};

// The result lists the two layers of position 0, then the two of position 1. For the first entry
// the weights are about 20.50 and 10.49, so the sum is 20.50 + 3 * 10.49 = 51.97.
TEST(SumLayerSensitivities, LogDataSumsWeightedLogDerivatives) {
  SensitivityFixture f(true);
  const std::vector<double> s = SumLayerSensitivities(f.result, &f.block, f.input, true, f.observed, nullptr);
  const auto w = [&](int i) { return 1.0 / std::log(1.0 + f.relative_error[i]); };
  const std::vector<double> expected{1.0 * w(0) + 3.0 * w(1), 2.0 * w(0) + 4.0 * w(1), 5.0 * w(2), 6.0 * w(2)};
  ASSERT_EQ(s.size(), expected.size());
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], expected[i], 1e-9) << i;
}

TEST(SumLayerSensitivities, LinearDataDividesByPredictionAndLogError) {
  // Linear Jacobian rows divided by the prediction are the log derivatives of the log-data case.
  SensitivityFixture f(false);
  const std::vector<double> s = SumLayerSensitivities(f.result, &f.block, f.input, false, f.observed, nullptr);
  const auto scale = [&](int i) { return 1.0 / (f.predicted[i] * std::log(1.0 + f.relative_error[i])); };
  const std::vector<double> expected{1.0 * scale(0) + 3.0 * scale(1), 2.0 * scale(0) + 4.0 * scale(1), 5.0 * scale(2),
                                     6.0 * scale(2)};
  ASSERT_EQ(s.size(), expected.size());
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i] / expected[i], 1.0, 1e-12) << i;
}

// With gates 0 and 2 excluded, position 0 rests on gate 1 alone and position 1 keeps its two
// entries as zeros, so later positions would stay aligned.
TEST(SumLayerSensitivities, GatesWithoutWeightAndMissingBlocksAddNothing) {
  SensitivityFixture f(false);
  f.observed.weight[0] = 0.0;  // a zero relative error
  f.observed.weight[2] = std::numeric_limits<double>::infinity();
  const std::vector<double> s = SumLayerSensitivities(f.result, &f.block, f.input, false, f.observed, nullptr);
  const double scale = 1.0 / (f.predicted[1] * std::log(1.0 + f.relative_error[1]));
  EXPECT_NEAR(s[0] / (3.0 * scale), 1.0, 1e-12);
  EXPECT_NEAR(s[1] / (4.0 * scale), 1.0, 1e-12);
  EXPECT_EQ(s[2], 0.0);
  EXPECT_EQ(s[3], 0.0);

  SimpleLogger logger("test", LogLevel::info);
  // A block of zero columns is treated like a null block: an error and an empty list, not a list
  // of zeros.
  ParameterLayoutEntry empty{0, 0, 0, true, 0};
  testing::internal::CaptureStdout();
  EXPECT_TRUE(SumLayerSensitivities(f.result, nullptr, f.input, false, f.observed, &logger).empty());
  EXPECT_TRUE(SumLayerSensitivities(f.result, &empty, f.input, false, f.observed, &logger).empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR] DOI calculation skipped: resistivity block unavailable or empty.\n"
            "[ERROR] DOI calculation skipped: resistivity block unavailable or empty.\n");
}

// The second model is left empty, which makes position 1 fall back to its start values.
TEST(BuildDoiModels, RegridsEachFinalModelOrItsStartModel) {
  InputModel input;
  input.IP_model = true;
  input.Model_position.resize(2);
  input.Model_position[1].Model_start.Res = {40.0, 40.0};
  input.Model_position[1].Model_start.Thk = {70.0};
  input.Model_position[1].Model_start.IP_Cha = {0.1, 0.3};
  std::vector<InversionModel> models(2);
  models[0].res = {80.0, 30.0, 150.0};
  models[0].thk = {70.0, 140.0};
  models[0].ip_cha = {0.2, 0.2, 0.2};

  const std::vector<LayerModel> doi = BuildDoiModels(input, models, 4, 300.0);
  ASSERT_EQ(doi.size(), 2u);
  // Four layers include the half-space, so the grid has three finite thicknesses.
  const std::vector<double> grid = DoiLayerThicknesses(3, 300.0);
  for (const LayerModel& m : doi) {
    EXPECT_EQ(m.thickness, grid);
    ASSERT_EQ(m.bottom_depth.size(), 3u);
    EXPECT_DOUBLE_EQ(m.bottom_depth[2], 300.0);
    EXPECT_EQ(m.resistivity.size(), 4u);
  }
  // A uniform start model stays uniform on any grid; a constant IP value too.
  for (double r : doi[1].resistivity) EXPECT_DOUBLE_EQ(r, 40.0);
  for (double c : doi[0].ip_cha) EXPECT_DOUBLE_EQ(c, 0.2);
  // The first grid layer (about 27 m) lies inside the 80 ohm-m layer; the half-space (300-450 m) in
  // the 150 ohm-m one.
  EXPECT_DOUBLE_EQ(doi[0].resistivity.front(), 80.0);
  EXPECT_DOUBLE_EQ(doi[0].resistivity.back(), 150.0);
  // An empty list is left empty on the grid.
  EXPECT_TRUE(doi[0].ip_tau.empty());
  // The first grid layer lies inside the 70 m start layer, so its value is taken over unmixed.
  EXPECT_EQ(doi[1].ip_cha.front(), 0.1);

  // With IP switched off the IP list stays empty although the final model still holds values.
  input.IP_model = false;
  EXPECT_TRUE(BuildDoiModels(input, models, 4, 300.0)[0].ip_cha.empty());
  // One layer means a half-space without a finite layer, for which no model is built.
  EXPECT_TRUE(BuildDoiModels(input, models, 1, 300.0)[0].resistivity.empty());
}

}  // namespace
}  // namespace inversion

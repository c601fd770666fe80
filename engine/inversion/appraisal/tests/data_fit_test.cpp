#include "engine/inversion/appraisal/data_fit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace inversion {
namespace {

DatasetRecord Dataset(std::vector<double> observed, std::vector<double> relative_error, std::vector<double> predicted) {
  DatasetRecord dataset;
  dataset.dBdt_Inp = std::move(observed);
  dataset.Std_Inp = std::move(relative_error);
  dataset.dBdt_Fwr = std::move(predicted);
  return dataset;
}

TEST(ComputeDataFit, LinearResidualsOverAbsoluteErrors) {
  // Residuals -1e-7 and 0 over errors 1e-7 and 2e-7: sqrt(1 / 2). The gate with a zero observed value
  // (error 0) does not count, nor does the fourth gate, which has no prediction.
  ModelPositionRecord position;
  position.DataSet.push_back(Dataset({1e-6, 2e-6, 0.0, 3e-6}, {0.1, 0.1, 0.1, 0.1}, {1.1e-6, 2e-6, 5e-7}));
  EXPECT_NEAR(ComputeDataFit(position, false), std::sqrt(0.5), 1e-12);
}

TEST(ComputeDataFit, LogResidualsOverLogErrorsPooledOverDatasets) {
  // Gate 1: ln(2) over ln(1.05); gate 2 (second dataset): ln(1.1) over ln(1.2); a zero relative error
  // does not count.
  ModelPositionRecord position;
  position.DataSet.push_back(Dataset({2e-9, 1e-9}, {0.05, 0.0}, {1e-9, 3e-9}));
  position.DataSet.push_back(Dataset({1.1e-8}, {0.2}, {1e-8}));
  const double a = std::log(2.0) / std::log(1.05);
  const double b = std::log(1.1) / std::log(1.2);
  EXPECT_NEAR(ComputeDataFit(position, true), std::sqrt((a * a + b * b) / 2.0), 1e-12);
}

TEST(ComputeDataFit, NoCountedGateGivesZero) {
  ModelPositionRecord position;
  EXPECT_EQ(ComputeDataFit(position, true), 0.0);
  position.DataSet.push_back(Dataset({1e-9}, {0.0}, {2e-9}));
  EXPECT_EQ(ComputeDataFit(position, false), 0.0);
}

}  // namespace
}  // namespace inversion

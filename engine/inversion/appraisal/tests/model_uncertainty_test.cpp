#include "engine/inversion/appraisal/model_uncertainty.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/logging/simple_logger.h"

namespace inversion {
namespace {

Eigen::SparseMatrix<double> Sparse(const Eigen::MatrixXd& dense) { return dense.sparseView(); }

Eigen::SparseMatrix<double> Zero(Eigen::Index n) { return Eigen::SparseMatrix<double>(n, n); }

TEST(ComputeModelUncertainty, OneParameterMatchesTheClosedForm) {
  // Two data with sensitivities 2 and 1 and standard deviations 0.5 and 0.25 plus a prior weight 4:
  // variance = 1 / (2^2 / 0.5^2 + 1^2 / 0.25^2 + 4) = 1 / 36.
  Eigen::MatrixXd j(2, 1);
  j << 2.0, 1.0;
  const Eigen::VectorXd w = Eigen::Vector2d(1.0 / 0.5, 1.0 / 0.25);
  const std::vector<double> f =
      ComputeModelUncertainty(Sparse(j), w, Zero(1), Eigen::VectorXd::Constant(1, 4.0), nullptr);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_NEAR(f[0], std::exp(1.0 / 6.0), 1e-12);
}

TEST(ComputeModelUncertainty, StandardDeviationScalesWithTheDataErrors) {
  // Without constraints the standard deviation of a parameter is proportional to the data errors:
  // weights four times smaller give a four times larger sqrt(variance) (only with W^2 = 1 / sigma^2).
  Eigen::MatrixXd j(3, 2);
  j << 1.0, 0.5, 0.2, 1.0, 0.3, 0.3;
  const Eigen::VectorXd w = Eigen::Vector3d(20.0, 30.0, 40.0);
  const std::vector<double> base = ComputeModelUncertainty(Sparse(j), w, Zero(2), Eigen::VectorXd::Zero(2), nullptr);
  const std::vector<double> noisy =
      ComputeModelUncertainty(Sparse(j), w / 4.0, Zero(2), Eigen::VectorXd::Zero(2), nullptr);
  ASSERT_EQ(base.size(), 2u);
  ASSERT_EQ(noisy.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(std::log(noisy[i]), 4.0 * std::log(base[i]), 1e-10);
}

TEST(ComputeModelUncertainty, CouplesDataConstraintsAndPriorAsTheNormalEquations) {
  Eigen::MatrixXd j(3, 2);
  j << 1.0, 0.5, 0.2, 1.0, 0.0, 0.3;
  const Eigen::VectorXd w = Eigen::Vector3d(2.0, 1.0, 3.0);
  Eigen::MatrixXd c(2, 2);  // a smoothness pair of weight 0.7 between the two parameters
  c << 0.7, -0.7, -0.7, 0.7;
  const Eigen::VectorXd p = Eigen::Vector2d(0.1, 0.0);
  const std::vector<double> f = ComputeModelUncertainty(Sparse(j), w, Sparse(c), p, nullptr);
  // Reference: the 2 x 2 inverse written out.
  const Eigen::MatrixXd a = j.transpose() * w.cwiseAbs2().asDiagonal() * j + c + Eigen::MatrixXd(p.asDiagonal());
  const double det = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_NEAR(f[0], std::exp(std::sqrt(a(1, 1) / det)), 1e-12);
  EXPECT_NEAR(f[1], std::exp(std::sqrt(a(0, 0) / det)), 1e-12);
}

TEST(ComputeModelUncertainty, MatchesTheDenseInverseOnAConstrainedProfile) {
  // Four positions of five parameters: data blocks per position, vertical pairs inside a position,
  // lateral pairs between neighbours, a weak prior.
  const int a = 5;
  const int positions = 4;
  const int n = a * positions;
  Eigen::MatrixXd j = Eigen::MatrixXd::Zero(3 * positions, n);
  for (int p = 0; p < positions; ++p) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < a; ++c) j(3 * p + r, a * p + c) = 1.0 / (1.0 + std::abs(2 * r - c) + 0.1 * p);
    }
  }
  Eigen::MatrixXd c = Eigen::MatrixXd::Zero(n, n);
  auto pair = [&](int x, int y, double w) {
    c(x, x) += w;
    c(y, y) += w;
    c(x, y) -= w;
    c(y, x) -= w;
  };
  for (int p = 0; p < positions; ++p) {
    for (int l = 0; l + 1 < a; ++l) pair(a * p + l, a * p + l + 1, 0.8);
    if (p + 1 < positions) {
      for (int l = 0; l < a; ++l) pair(a * p + l, a * (p + 1) + l, 0.3);
    }
  }
  const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(3 * positions, 5.0, 20.0);
  const Eigen::VectorXd prior = Eigen::VectorXd::Constant(n, 1e-3);
  const std::vector<double> f = ComputeModelUncertainty(Sparse(j), w, Sparse(c), prior, nullptr);
  const Eigen::MatrixXd inverse =
      (j.transpose() * w.cwiseAbs2().asDiagonal() * j + c + Eigen::MatrixXd(prior.asDiagonal())).inverse();
  ASSERT_EQ(f.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(std::log(f[i]), std::min(10.0, std::sqrt(inverse(i, i))), 1e-9) << "parameter " << i;
  }
}

TEST(ComputeModelUncertainty, IndefiniteMatrixStillGivesFactorsWithNegativeVariancesAsOne) {
  // A = diag(4, 1) + [[0, 0], [0, -2]] = diag(4, -1): variances 1/4 and -1 (counted as 0).
  Eigen::MatrixXd j(1, 2);
  j << 2.0, 0.0;
  Eigen::MatrixXd c(2, 2);
  c << 0.0, 0.0, 0.0, -2.0;
  const std::vector<double> f =
      ComputeModelUncertainty(Sparse(j), Eigen::VectorXd::Ones(1), Sparse(c), Eigen::Vector2d(0.0, 1.0), nullptr);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_NEAR(f[0], std::exp(0.5), 1e-12);
  EXPECT_EQ(f[1], 1.0);
}

TEST(ComputeModelUncertainty, FactorsAreCappedAtETenForUnresolvedParameters) {
  // Second parameter: no data sensitivity, prior weight 1e-6, variance 1e6.
  Eigen::MatrixXd j(1, 2);
  j << 1.0, 0.0;
  const std::vector<double> f = ComputeModelUncertainty(Sparse(j), Eigen::VectorXd::Constant(1, 10.0), Zero(2),
                                                        Eigen::Vector2d(0.0, 1e-6), nullptr);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_NEAR(f[0], std::exp(0.1), 1e-12);
  EXPECT_EQ(f[1], std::exp(10.0));
}

TEST(ComputeModelUncertainty, FailuresAreLoggedAndGiveNoFactors) {
  SimpleLogger logger("test", LogLevel::info);
  Eigen::MatrixXd j(1, 2);
  j << 1.0, 0.0;
  testing::internal::CaptureStdout();
  // Singular: the second parameter has neither data, constraint nor prior.
  const std::vector<double> singular =
      ComputeModelUncertainty(Sparse(j), Eigen::VectorXd::Ones(1), Zero(2), Eigen::VectorXd::Zero(2), &logger);
  // Two weights for one data row.
  const std::vector<double> mismatched =
      ComputeModelUncertainty(Sparse(j), Eigen::VectorXd::Ones(2), Zero(2), Eigen::VectorXd::Ones(2), &logger);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(singular.empty());
  EXPECT_TRUE(mismatched.empty());
  EXPECT_NE(log.find("Calculating model uncertainties (n_params=2, n_data=1)\n"), std::string::npos);
  EXPECT_NE(log.find("[ERROR] LU decomposition failed for uncertainty calculation\n"), std::string::npos);
  EXPECT_NE(log.find("[ERROR] Error calculating model uncertainties: Uncertainty inputs do not match"),
            std::string::npos);
}

// Two positions of three parameters. Position 0: a 2 x 2 block (padded to three columns) and a
// dataset without Jacobian rows; position 1: a 3 x 4 block (cut to three columns) of which only two
// rows have observed values. Observed values: 0-1 for dataset 0, 2-3 for dataset 2.
TEST(AssembleFinalJacobian, PlacesEachDatasetAtItsObservedRowsAndPositionColumns) {
  InputModel input;
  input.Model_position.resize(2);
  input.Model_position[0].DataSet.resize(2);
  input.Model_position[1].DataSet.resize(1);
  ForwardPassResult result;
  result.datasets.resize(3);
  result.datasets[0].jacobian = Eigen::MatrixXd{{1.0, 2.0}, {3.0, 4.0}};
  result.datasets[2].jacobian = Eigen::MatrixXd{{5.0, 6.0, 7.0, 8.0}, {9.0, 0.0, 11.0, 12.0}, {13.0, 14.0, 15.0, 16.0}};
  ObservedData observed;
  observed.data = Eigen::VectorXd::Zero(4);
  observed.start = {0, -1, 2};
  observed.count = {2, 0, 2};

  const Eigen::MatrixXd j = Eigen::MatrixXd(AssembleFinalJacobian(result, input, observed, 3));
  Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(4, 6);
  expected.block(0, 0, 2, 2) << 1.0, 2.0, 3.0, 4.0;
  expected.block(2, 3, 2, 3) << 5.0, 6.0, 7.0, 9.0, 0.0, 11.0;
  EXPECT_EQ(j, expected);
  EXPECT_EQ(AssembleFinalJacobian(result, input, observed, 3).nonZeros(), 9);
  EXPECT_EQ(AssembleFinalJacobian(ForwardPassResult{}, input, observed, 3).size(), 0);
  EXPECT_EQ(AssembleFinalJacobian(result, input, observed, 0).size(), 0);
}

}  // namespace
}  // namespace inversion

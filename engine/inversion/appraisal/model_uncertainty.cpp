#include "engine/inversion/appraisal/model_uncertainty.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseLU>

#include "engine/logging/simple_logger.h"
#include "engine/logging/string_format.h"

namespace inversion {
namespace {

// Unit vectors solved per call: a dense N x kSolveBlock right-hand side keeps memory at a few
// megabytes while the supernodal solve works on whole panels.
constexpr Eigen::Index kSolveBlock = 64;
constexpr double kMaxLogUncertainty = 10.0;

Eigen::SparseMatrix<double> SparseDiagonal(const Eigen::VectorXd& diagonal) {
  std::vector<Eigen::Triplet<double>> entries;
  for (Eigen::Index i = 0; i < diagonal.size(); ++i) {
    if (diagonal[i] != 0.0) entries.emplace_back(static_cast<int>(i), static_cast<int>(i), diagonal[i]);
  }
  Eigen::SparseMatrix<double> matrix(diagonal.size(), diagonal.size());
  matrix.setFromTriplets(entries.begin(), entries.end());
  return matrix;
}

// Diagonal of a^-1 by selected inversion (Takahashi's recurrence) on a = P' L D L' P: only the entries
// of Z = (L D L')^-1 on the pattern of L are formed, column by column from the last,
//   Z(i, j) = -sum_k Z(i, k) L(k, j),  Z(j, j) = 1 / D(j) - sum_k L(k, j) Z(k, j),  i, k in struct(L(:, j)),
// which costs about as much as the factorisation instead of one solve per parameter. false when a is
// not positive definite.
bool InverseDiagonalByCholesky(const Eigen::SparseMatrix<double>& a, std::vector<double>& diagonal) {
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt(a);
  if (ldlt.info() != Eigen::Success) return false;
  const Eigen::VectorXd d = ldlt.vectorD();
  for (Eigen::Index j = 0; j < d.size(); ++j) {
    if (!(d[j] > 0.0) || !std::isfinite(d[j])) return false;
  }
  const auto& l = ldlt.matrixL().nestedExpression();  // strictly lower part, unit diagonal implied
  const int n = static_cast<int>(a.rows());
  const int* begin = l.outerIndexPtr();
  const int* row = l.innerIndexPtr();
  const double* value = l.valuePtr();
  std::vector<double> z_lower(static_cast<std::size_t>(l.nonZeros()), 0.0);
  std::vector<double> z_diagonal(static_cast<std::size_t>(n), 0.0);
  std::vector<int> slot(static_cast<std::size_t>(n), -1);  // position of a row in the current column
  std::vector<double> sum(static_cast<std::size_t>(n), 0.0);
  for (int j = n - 1; j >= 0; --j) {
    for (int t = begin[j]; t < begin[j + 1]; ++t) {
      slot[row[t]] = t;
      sum[row[t]] = 0.0;
    }
    // sum(i) = sum_k Z(i, k) L(k, j) over the column's rows i, k; Z(i, k) for i > k lies in column k.
    for (int t = begin[j]; t < begin[j + 1]; ++t) {
      const int k = row[t];
      sum[k] += z_diagonal[k] * value[t];
      for (int q = begin[k]; q < begin[k + 1]; ++q) {
        const int i = row[q];
        if (slot[i] < 0) continue;
        sum[i] += z_lower[q] * value[t];
        sum[k] += z_lower[q] * value[slot[i]];
      }
    }
    double zjj = 1.0 / d[j];
    for (int t = begin[j]; t < begin[j + 1]; ++t) {
      z_lower[t] = -sum[row[t]];
      zjj -= value[t] * z_lower[t];
      slot[row[t]] = -1;
    }
    z_diagonal[j] = zjj;
  }
  const auto& permutation = ldlt.permutationP().indices();
  diagonal.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) diagonal[i] = z_diagonal[permutation[i]];
  return true;
}

// Diagonal of a^-1 by one sparse LU and a solve per unit vector, for matrices the Cholesky path cannot
// take (not positive definite by rounding). A failed block of solves counts as variance 0.
bool InverseDiagonalByLu(const Eigen::SparseMatrix<double>& a, std::vector<double>& diagonal) {
  Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu;
  lu.analyzePattern(a);
  lu.factorize(a);
  if (lu.info() != Eigen::Success) return false;
  const Eigen::Index n = a.rows();
  diagonal.clear();
  diagonal.reserve(static_cast<std::size_t>(n));
  for (Eigen::Index first = 0; first < n; first += kSolveBlock) {
    const Eigen::Index width = std::min(kSolveBlock, n - first);
    Eigen::MatrixXd units = Eigen::MatrixXd::Zero(n, width);
    for (Eigen::Index c = 0; c < width; ++c) units(first + c, c) = 1.0;
    const Eigen::MatrixXd columns = lu.solve(units);
    const bool solved = lu.info() == Eigen::Success;
    for (Eigen::Index c = 0; c < width; ++c) diagonal.push_back(solved ? columns(first + c, c) : 0.0);
  }
  return true;
}

double Factor(double variance) {
  // A NaN variance means the parameter is not determined at all: it gets the largest factor.
  if (std::isnan(variance)) return std::exp(kMaxLogUncertainty);
  return std::exp(std::min(std::sqrt(std::max(variance, 0.0)), kMaxLogUncertainty));
}

}  // namespace

Eigen::SparseMatrix<double> AssembleFinalJacobian(const ForwardPassResult& result, const InputModel& input,
                                                  const ObservedData& observed, int params_per_model) {
  if (result.datasets.empty() || params_per_model <= 0) return {};
  const Eigen::Index a = params_per_model;
  std::vector<Eigen::Triplet<double>> entries;
  std::size_t k = 0;
  for (std::size_t p = 0; p < input.Model_position.size(); ++p) {
    for (std::size_t d = 0; d < input.Model_position[p].DataSet.size() && k < result.datasets.size(); ++d, ++k) {
      const Eigen::MatrixXd& block = result.datasets[k].jacobian;
      if (block.rows() == 0 || k >= observed.start.size() || k >= observed.count.size()) continue;
      const std::int64_t start = observed.start[k];
      if (start < 0) continue;
      const Eigen::Index rows = std::min<Eigen::Index>(block.rows(), observed.count[k]);
      const Eigen::Index columns = std::min<Eigen::Index>(block.cols(), a);
      for (Eigen::Index c = 0; c < columns; ++c) {
        for (Eigen::Index r = 0; r < rows; ++r) {
          const double x = block(r, c);
          if (std::abs(x) > 0.0) {
            entries.emplace_back(static_cast<int>(start + r), static_cast<int>(p * a + c), x);
          }
        }
      }
    }
  }
  Eigen::SparseMatrix<double> jacobian(observed.data.size(),
                                       static_cast<Eigen::Index>(input.Model_position.size()) * a);
  jacobian.setFromTriplets(entries.begin(), entries.end());
  return jacobian;
}

std::vector<double> ComputeModelUncertainty(const Eigen::SparseMatrix<double>& jacobian, const Eigen::VectorXd& weights,
                                            const Eigen::SparseMatrix<double>& constraints,
                                            const Eigen::VectorXd& prior_weights, SimpleLogger* logger) {
  const Eigen::Index n = jacobian.cols();
  if (logger) {
    logger->Log(LogLevel::info, nullptr, "Calculating model uncertainties (n_params={}, n_data={})", n,
                jacobian.rows());
  }
  std::vector<double> factors;
  try {
    if (weights.size() != jacobian.rows() || constraints.rows() != n || constraints.cols() != n ||
        prior_weights.size() != n) {
      throw std::invalid_argument(string_format(
          "Uncertainty inputs do not match: {} data rows with {} weights, {} parameters with a {}x{} constraint "
          "matrix and {} prior weights.",
          jacobian.rows(), weights.size(), n, constraints.rows(), constraints.cols(), prior_weights.size()));
    }
    const Eigen::VectorXd squared_weights = weights.cwiseAbs2();
    const Eigen::SparseMatrix<double> weighted = squared_weights.asDiagonal() * jacobian;
    Eigen::SparseMatrix<double> normal = Eigen::SparseMatrix<double>(jacobian.transpose()) * weighted;
    normal += constraints;
    normal += SparseDiagonal(prior_weights);
    normal.makeCompressed();

    std::vector<double> variances;
    if (!InverseDiagonalByCholesky(normal, variances) && !InverseDiagonalByLu(normal, variances)) {
      if (logger) logger->Log(LogLevel::error, "ERROR", "LU decomposition failed for uncertainty calculation");
      return {};
    }
    factors.reserve(variances.size());
    for (double v : variances) factors.push_back(Factor(v));
    if (logger) logger->Log(LogLevel::info, nullptr, "Calculated uncertainties for {} parameters", factors.size());
  } catch (const std::exception& error) {
    if (logger) logger->Log(LogLevel::error, "ERROR", "Error calculating model uncertainties: {}", error.what());
  }
  return factors;
}

}  // namespace inversion

// Model uncertainty of the final models: the diagonal of the inverse of the regularised normal matrix,
// one multiplicative uncertainty factor per parameter.
#pragma once

#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "engine/forward/pass/forward_pass.h"
#include "engine/forward/pass/model_records.h"
#include "engine/input/input_model.h"

namespace inversion {

class SimpleLogger;

// The Jacobian of all datasets of all positions as one sparse matrix whose rows are the observed values
// (row i belongs to observed value i, so weight i of the observed data is its weight) and whose columns
// are the global parameters (position p owns columns p * params_per_model onwards). A dataset's block
// is cut or zero-padded to params_per_model columns; its rows beyond its observed count, and datasets
// without observed values, are left out. Exact zeros are not stored. Empty (0 x 0) without datasets or
// parameters.
Eigen::SparseMatrix<double> AssembleFinalJacobian(const ForwardPassResult& result, const InputModel& input,
                                                  const ObservedData& observed, int params_per_model);

// Uncertainty factor per column of `jacobian`, from
//   A = J' W^2 J + C + diag(p),   W = diag(w), w_i = 1 / sigma_i  (so W^2 = 1 / sigma^2),
// the same data weighting as the normal equations of the inversion, C the constraint matrix and p the
// prior weights. With d_i = (A^-1)_ii (the variance of parameter i in the packed, natural-log for
// log-scaled, parameterisation; negative rounding results count as 0), factor_i = exp(min(sqrt(d_i), 10)),
// so every factor lies in [1, e^10]. The diagonal comes from a sparse Cholesky factorisation by
// selected inversion, or, when A is not positive definite, from one sparse LU solve per parameter. A
// failed factorisation or any other error is logged and gives an empty vector.
std::vector<double> ComputeModelUncertainty(const Eigen::SparseMatrix<double>& jacobian, const Eigen::VectorXd& weights,
                                            const Eigen::SparseMatrix<double>& constraints,
                                            const Eigen::VectorXd& prior_weights, SimpleLogger* logger);

}  // namespace inversion

// The undamped normal equations of one Gauss-Newton iteration:
//   gcg_matrix = sum over datasets of J' C J (one P x P block per position) + diag(prior weights) + B
//   normal_rhs = sum over datasets of J' C r + p (m0 - m) - B m
// with C = diag(w^2) from the observed data's weights, r = observed - predicted in the run's data space, and B the
// vertical and lateral constraint blocks rebuilt at the start of the iteration. The caller runs the forward pass
// with derivatives and rebuilds the bindings first; the damped step then solves these equations. The matrix is
// symmetric; for a solver that reads one triangle only it may be kept as its lower triangle.
#pragma once

#include <string>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "engine/forward/pass/forward_pass.h"
#include "engine/forward/pass/model_records.h"
#include "engine/input/input_model.h"
#include "engine/inversion/constraints/constraint_records.h"
#include "engine/logging/simple_logger.h"

namespace inversion {

struct NormalEquations {
  Eigen::SparseMatrix<double> gcg_matrix;  // N x N, N = P times the number of positions
  bool lower_only = false;                 // gcg_matrix holds the entries on and below the diagonal only
  Eigen::VectorXd normal_rhs;              // N values (empty when N is 0)
  Eigen::VectorXd current;                 // m: the models packed with the log transform
  double assembly_seconds = 0.0;           // data, prior and constraint terms and the statistics
};

// Assembles the equations of iteration `iteration` (from 1) from the forward result with derivatives of the
// current models. Writes each position's plain sum of squared residuals into models[p].residual_sum_sq (NaN when
// the position has no residual). A dataset without observed data (no values, or not one relative error per
// value) is left out, with one warning in the first iteration. With lower_only the matrix keeps its lower
// triangle only, with the values the whole matrix holds there. Logs its warnings and debug lines when a logger is
// given. In the first iteration (the start models) a negative prediction under LogData takes the floor of
// ApplyLogDataFlooringNegatives and its Jacobian row is left out; later, it throws what ApplyLogData throws.
NormalEquations AssembleNormalEquations(const ForwardPassResult& forward, const ObservedData& observed,
                                        const InputModel& input, std::vector<InversionModel>& models,
                                        const std::vector<ParameterLayoutEntry>& layout,
                                        const Eigen::VectorXd& prior_reference, const Eigen::VectorXd& prior_weights,
                                        const std::vector<ConstraintBlock>& vertical,
                                        const std::vector<ConstraintBlock>& lateral, bool log_data, int iteration,
                                        SimpleLogger* logger, bool lower_only = false);

// "[v0 v1 ...]": at most the first 10 values in %g notation, then " ..." when there are more; "[]" when empty.
std::string FormatVectorHead(const Eigen::VectorXd& values);

// Indices of the type blocks that hold parameters; all indices when none does (the damping table's columns).
std::vector<int> ActiveTypeBlockIndices(const std::vector<ParameterTypeBlock>& blocks);

}  // namespace inversion

/*
 * Gathers the vertical and lateral constraint blocks of one model set into a single global matrix
 * and computes the prior weights beside it. The blocks are built from a fresh context, mapped to
 * triplets in one shared list, and turned into the matrix in one step at the end. The prior
 * weights stay in their own vector and are not added to the matrix diagonal.
 */
#include "engine/inversion/constraints/constraint_system.h"

#include "engine/inversion/constraints/constraint_bindings.h"
#include "engine/inversion/constraints/constraint_norms.h"
#include "engine/inversion/constraints/constraint_weights.h"
#include "engine/inversion/parameter_layout.h"

namespace inversion {

ConstraintSystem BuildConstraintSystem(const InputModel& input, const std::vector<InversionModel>& models,
                                       const std::vector<ParameterLayoutEntry>& layout,
                                       const std::vector<std::int32_t>& /*active_types*/, int parameters_per_position,
                                       bool sci_mode, const std::vector<std::vector<SciNeighbour>>& neighbours,
                                       const EngineSettings& settings) {
  const int positions = static_cast<int>(input.Model_position.size());
  const int n = std::max(parameters_per_position, 0) * positions;
  ConstraintSystem system;
  system.matrix.resize(n, n);
  system.prior_weights = Eigen::VectorXd::Zero(n);
  if (n == 0) return system;

  const Eigen::VectorXd raw = PackParameterVector(models, input, layout, false);
  const Eigen::VectorXd weights =
      ComputePriorWeights(BuildPriorFactorVector(input, layout), raw, BuildLogParameterMask(layout, positions),
                          BuildLinearParameterScale(settings, layout, positions));
  // The weights follow the layout's own parameter count and are empty for an empty layout, so only
  // the common length is copied; the rest stays 0, meaning no prior.
  system.prior_weights.head(std::min<Eigen::Index>(n, weights.size())) =
      weights.head(std::min<Eigen::Index>(n, weights.size()));

  ConstraintContext context = BuildConstraintContext(input, layout, neighbours, sci_mode);
  // The context takes the same sizes as the matrix, so that column maps built from it use the
  // matrix's numbering.
  context.parameters_per_position = parameters_per_position;
  context.total_parameters = n;
  const int iteration = models.empty() ? 0 : models.front().iteration;
  std::vector<Eigen::Triplet<double>> triplets;
  for (const ConstraintBlock& b : BuildVerticalBindings(context, models, iteration, input, settings))
    AppendMappedTriplets(BlockMatrix(b), b.column_map, triplets);
  for (const ConstraintBlock& b : BuildLateralBindings(context, models, iteration, input, settings, sci_mode))
    AppendMappedTriplets(BlockMatrix(b), b.column_map, triplets);
  // One call for all blocks is needed: setFromTriplets replaces the matrix contents, but adds up
  // entries of the same cell, such as vertical and lateral shares on a diagonal.
  if (!triplets.empty()) system.matrix.setFromTriplets(triplets.begin(), triplets.end());
  return system;
}

}  // namespace inversion

// The whole regularisation of the final models in one matrix, for the model uncertainty.
#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "engine/forward/pass/model_records.h"
#include "engine/input/engine_settings.h"
#include "engine/input/input_model.h"
#include "engine/inversion/lateral/sci_neighbour.h"

namespace inversion {

struct ConstraintSystem {
  Eigen::SparseMatrix<double> matrix;  // n x n: all vertical and lateral block matrices in global numbering
  Eigen::VectorXd prior_weights;       // n: prior weights from the final models
};

// n = parameters_per_position times the number of positions. Vertical (when Smooth_model) and lateral
// constraints as an iteration numbered like the first model's `iteration` would build them from `models`.
// `active_types` is accepted and not used.
ConstraintSystem BuildConstraintSystem(const InputModel& input, const std::vector<InversionModel>& models,
                                       const std::vector<ParameterLayoutEntry>& layout,
                                       const std::vector<std::int32_t>& active_types, int parameters_per_position,
                                       bool sci_mode, const std::vector<std::vector<SciNeighbour>>& neighbours,
                                       const EngineSettings& settings);

}  // namespace inversion

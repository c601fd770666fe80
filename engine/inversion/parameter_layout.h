// The parameter layout of a run (which types are inverted, where their values sit in a position's
// block, log scaling) and the conversions between model records and parameter vectors. The global
// vector is position-major: position i owns [i P, (i + 1) P).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "engine/forward/pass/model_records.h"
#include "engine/input/engine_settings.h"
#include "engine/input/input_model.h"
#include "engine/logging/simple_logger.h"

namespace inversion {

// One entry per type of `types` that ParTypes lists, in that order; counts from n_layers. Throws
// std::out_of_range for a code the parameter-type registry does not know.
std::vector<ParameterLayoutEntry> BuildParameterLayout(const EngineSettings& settings, std::int32_t n_layers,
                                                       const std::vector<std::int32_t>& types);

// Parameters per position: the last entry's offset plus its count (0 for an empty layout).
std::int32_t ParameterCount(const std::vector<ParameterLayoutEntry>& layout);

// The first entry of that type with a positive count.
std::optional<ParameterLayoutEntry> FindParameterBlock(std::int32_t type,
                                                       const std::vector<ParameterLayoutEntry>& layout);

// The global vector of a model set (start-model fallback for empty res/thk); empty when the layout is
// empty or the model count differs from the position count.
Eigen::VectorXd PackParameterVector(const std::vector<InversionModel>& models, const InputModel& input,
                                    const std::vector<ParameterLayoutEntry>& layout, bool apply_log);

// Fills model.params from the model's own values (log transform for log-scaled entries).
void PackModelParameters(InversionModel& model, const std::vector<ParameterLayoutEntry>& layout);

// Writes model.params back into the model's per-type values.
void UnpackModelParameters(InversionModel& model, const std::vector<ParameterLayoutEntry>& layout);

// One bit per global parameter, set at the log-scaled places.
std::vector<bool> BuildLogParameterMask(const std::vector<ParameterLayoutEntry>& layout, std::int32_t n_positions);

// Adds one position's update to model.params within ParMin/ParMax (natural units), then unpacks.
// A delta of the wrong length is a fault of the caller and throws std::logic_error.
void ApplyParameterDelta(InversionModel& model, const std::vector<ParameterLayoutEntry>& layout,
                         const EngineSettings& settings, const Eigen::VectorXd& delta);

// Brings every value of the layout's types that lies outside ParMin/ParMax to the bound it passes, by the rule
// of ApplyParameterDelta, and packs params again. Values within the bounds keep every bit.
void BringWithinBounds(InversionModel& model, const std::vector<ParameterLayoutEntry>& layout,
                       const EngineSettings& settings);

// Applies the global update slice by slice; models whose whole slice is missing stay unchanged.
void ApplyParameterDeltaAll(std::vector<InversionModel>& models, const std::vector<ParameterLayoutEntry>& layout,
                            const EngineSettings& settings, const Eigen::VectorXd& delta,
                            std::int32_t parameters_per_position);

}  // namespace inversion

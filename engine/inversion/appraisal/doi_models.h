// Inputs of the depth of investigation: the summed layer sensitivities of one parameter block of a
// forward result with derivatives, and the final models re-discretised onto the fixed DOI grid.
#pragma once

#include <vector>

#include "engine/forward/pass/forward_pass.h"
#include "engine/forward/pass/model_records.h"
#include "engine/input/input_model.h"

namespace inversion {

class SimpleLogger;

// One model on the DOI grid: values per grid layer (half-space included; the IP lists are empty
// without an IP model), the grid's finite-layer thicknesses and their bottom depths (m).
struct LayerModel {
  std::vector<double> resistivity;
  std::vector<double> ip_cha;
  std::vector<double> ip_tau;
  std::vector<double> ip_pow;
  std::vector<double> thickness;
  std::vector<double> bottom_depth;
};

// Position-major S[p * L + l] = sum over the position's weighted gates of |d ln g / d parameter|
// divided by the gate's logarithmic error ln(1 + relative error), for the L values of `block` (its
// offset is the Jacobian column of the first value). Gates are matched to the observed data, so a
// gate without a usable weight (or, with log_data off, observed and predicted value) adds nothing.
// Empty, with an error line, when the block is missing or empty.
std::vector<double> SumLayerSensitivities(const ForwardPassResult& result, const ParameterLayoutEntry* block,
                                          const InputModel& input, bool log_data, const ObservedData& observed,
                                          SimpleLogger* logger);

// One LayerModel per position: the grid of DoiLayerThicknesses(n_layers - 1, depth_max), each final
// model (or the start model where a list is empty) averaged onto it by DoiModelValues.
std::vector<LayerModel> BuildDoiModels(const InputModel& input, const std::vector<InversionModel>& models, int n_layers,
                                       double depth_max);

}  // namespace inversion

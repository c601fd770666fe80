// The job file: header values, model positions and a copy of the root object for the result writers.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/input/model_position.h"

namespace inversion {

// Largest number of layers the engine supports (job header, start models, DOI models).
inline constexpr std::int32_t kMaxSupportedLayers = 128;

struct InputModel {
  std::int32_t N_Layer = 0;
  std::int32_t N_Model_position = 0;  // always the number of positions read
  std::int32_t Model_type = 0;
  std::int32_t EPSG = 0;
  nlohmann::json input_json = nlohmann::json::object();  // the root's keys but "Model_position"
  bool Smooth_model = true;
  bool IP_model = false;
  bool TxHeight_inv = false;
  bool RxTxDist_inv = false;
  std::vector<ModelPositionRecord> Model_position;
};

// Reads a parsed job document. A fault inside a position or dataset is prefixed "Model position <i>: " and
// "dataset <j>: " (indices from 0); every fault is a std::runtime_error naming the key. N_Layer outside
// 0..128, a "Model_position" present as a non-array (null counts as absent) and a start model with more than
// 128 resistivities throw std::runtime_error. An empty position list is accepted here.
InputModel ReadInputModel(const nlohmann::json& root);

}  // namespace inversion

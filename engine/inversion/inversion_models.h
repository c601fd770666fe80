// The models under inversion, one per model position, built from the start models.
#pragma once

#include <vector>

#include "engine/forward/pass/model_records.h"
#include "engine/input/input_model.h"
#include "engine/logging/simple_logger.h"

namespace inversion {

// The TxHeight an inversion of the position starts from: its start value, else the first dataset's transmitter
// height, else 0.
double StartTxHeight(const ModelPositionRecord& position);

// Copies the start resistivities and thicknesses, sizes the IP lists to the layout, sets TxHeight and
// RxTxDist when inverted (start value, else the first dataset's geometry, else 0) and packs params.
std::vector<InversionModel> BuildInversionModels(const InputModel& input,
                                                 const std::vector<ParameterLayoutEntry>& layout, SimpleLogger* logger);

}  // namespace inversion

// Data fit of a model position: the root mean square of its error-normalised residuals between the
// observed and the stored predicted dB/dt of its datasets.
#pragma once

#include "engine/input/model_position.h"

namespace inversion {

// Per gate (first min(observed, relative errors, predicted) gates of each dataset): with log_data
// r = ln d - ln g over s = ln(1 + e), else r = d - g over s = d * e; gates with a non-finite s or
// |s| < 1e-30 do not count. sqrt(sum r^2 / s^2 / count); 0 without counted gates.
double ComputeDataFit(const ModelPositionRecord& position, bool log_data);

}  // namespace inversion

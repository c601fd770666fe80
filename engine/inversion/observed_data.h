// The observed data vector of a run, in its data space (ln d under LogData).
#pragma once

#include "engine/forward/pass/model_records.h"
#include "engine/input/input_model.h"

namespace inversion {

// Datasets without data, or whose Std_Inp differs in length, are not used (start -1). Under LogData a
// non-positive or non-finite value throws std::domain_error naming the gate.
ObservedData BuildObservedDataVector(const InputModel& input, bool log_data);

}  // namespace inversion

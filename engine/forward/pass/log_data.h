// The LogData transform of predicted data and the weighted data misfit of a forward result.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/forward/pass/forward_pass.h"
#include "engine/forward/pass/model_records.h"
#include "engine/input/iteration_record.h"

namespace inversion {

// ln 1e-25: the transformed value of a predicted 0.
inline constexpr double kLogDataFloor = -57.564627324851145;

// With log_data: ln x, kLogDataFloor for 0; throws std::domain_error for a negative or non-finite value
// (naming the 0-based sample). Without: a copy.
std::vector<double> ApplyLogData(const std::vector<double>& values, bool log_data);

// ApplyLogData for the start models' response, which may be negative at a gate where the data are not: a negative
// value takes kLogDataFloor like 0 does, and its place is set in `floored` (resized to the values) when given.
std::vector<double> ApplyLogDataFlooringNegatives(const std::vector<double>& values, bool log_data,
                                                  std::vector<unsigned char>* floored = nullptr);

// Sum of ((g(p) - d) w)^2 over the datasets with observed data, and the number of compared values. g is
// ApplyLogData, or ApplyLogDataFlooringNegatives with floor_negatives.
NormSum DataMisfitSum(const std::vector<DatasetPrediction>& predictions, const ObservedData& observed, bool log_data,
                      bool floor_negatives = false);

}  // namespace inversion

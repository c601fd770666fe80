/*
 * Turns predicted data into the space in which observed data are compared, and sums the weighted
 * squared misfit there. Both public transforms go through LogTransform, where a non-null floored
 * pointer is the switch between flooring negatives and throwing on them. DataMisfitSum transforms
 * each used dataset's prediction with one of the two, then compares it with the stretch of the
 * observed vector that begins at the dataset's start index.
 */
#include "engine/forward/pass/log_data.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace inversion {

namespace {

std::vector<double> LogTransform(const std::vector<double>& values, bool log_data,
                                 std::vector<unsigned char>* floored) {
  if (floored != nullptr) floored->assign(values.size(), 0);
  if (!log_data) return values;
  std::vector<double> out(values.size(), 0.0);
  for (size_t i = 0; i < values.size(); ++i) {
    const double x = values[i];
    // Negative infinity is floored here too, so with flooring on only NaN and positive infinity
    // still throw below.
    if (x < 0.0 && floored != nullptr) {
      (*floored)[i] = 1;
      out[i] = kLogDataFloor;
      continue;
    }
    if (x < 0.0) {
      throw std::domain_error("LogData cannot be used with a negative forward dB/dt response (sample " +
                              std::to_string(i) + ").");
    }
    // NaN fails both x < 0.0 tests, so this check is what keeps it from reaching std::log.
    if (!std::isfinite(x)) {
      throw std::domain_error("LogData cannot be used with a non-finite forward dB/dt response (sample " +
                              std::to_string(i) + ").");
    }
    out[i] = x == 0.0 ? kLogDataFloor : std::log(x);
  }
  return out;
}

}  // namespace

std::vector<double> ApplyLogData(const std::vector<double>& values, bool log_data) {
  return LogTransform(values, log_data, nullptr);
}

std::vector<double> ApplyLogDataFlooringNegatives(const std::vector<double>& values, bool log_data,
                                                  std::vector<unsigned char>* floored) {
  // LogTransform floors only when it is handed a vector, so a caller that passes null still needs
  // this local one.
  std::vector<unsigned char> unused;
  return LogTransform(values, log_data, floored != nullptr ? floored : &unused);
}

NormSum DataMisfitSum(const std::vector<DatasetPrediction>& predictions, const ObservedData& observed, bool log_data,
                      bool floor_negatives) {
  NormSum part;
  const size_t datasets = std::min(observed.start.size(), predictions.size());
  const std::int64_t limit = std::min<std::int64_t>(observed.data.size(), observed.weight.size());
  for (size_t k = 0; k < datasets; ++k) {
    const std::int64_t s = observed.start[k];
    if (s == -1) continue;
    const std::vector<double>& p = predictions[k].predicted;
    const std::int64_t m = std::min<std::int64_t>(static_cast<std::int64_t>(p.size()), observed.count[k]);
    if (m <= 0) continue;
    const std::vector<double> t =
        floor_negatives ? ApplyLogDataFlooringNegatives(p, log_data) : ApplyLogData(p, log_data);
    for (std::int64_t i = 0; i < m; ++i) {
      const std::int64_t j = s + i;
      if (j >= limit) break;
      const double r = (t[static_cast<size_t>(i)] - observed.data[j]) * observed.weight[j];
      part.sum_of_squares += r * r;
    }
    part.count += static_cast<std::uint64_t>(m);
  }
  return part;
}

}  // namespace inversion

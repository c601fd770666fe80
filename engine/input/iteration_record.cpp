/*
 * Turns sums of squares with their term counts into the root-mean-square figures of one iteration.
 * Each part gets its own norm, and the total is computed from the raw sums rather than from those
 * norms.
 */
#include "engine/input/iteration_record.h"

#include <cmath>

namespace inversion {

double NormRms(const NormSum& part) {
  if (part.count == 0) return 0.0;
  return std::sqrt(part.sum_of_squares / static_cast<double>(part.count));
}

IterationRecord MakeIterationRecord(std::int32_t iteration, const NormSum& data, const NormSum& prior,
                                    const NormSum& vertical, const NormSum& lateral,
                                    std::optional<double> previous_total, double time_seconds) {
  IterationRecord record;
  record.RelChange = 0.0;
  record.Iteration = iteration;
  record.Data = NormRms(data);
  record.Priori = NormRms(prior);
  record.Vertical = NormRms(vertical);
  record.Lateral = NormRms(lateral);
  // Pooling weights each part by its terms: sums 8 and 0 over 2 and 6 terms give sqrt(8/8) = 1,
  // while the parts' own norms are 2 and 0.
  const std::uint64_t count = data.count + prior.count + vertical.count + lateral.count;
  if (count != 0) {
    const double sum = data.sum_of_squares + prior.sum_of_squares + vertical.sum_of_squares + lateral.sum_of_squares;
    record.TotalAbs = std::sqrt(sum / static_cast<double>(count));
  }
  record.Time = time_seconds;
  // Positive means the total fell: from 2.0 to 1.5 gives 0.25.
  if (previous_total && *previous_total > 0.0) {
    record.RelChange = (*previous_total - record.TotalAbs) / *previous_total;
  }
  return record;
}

}  // namespace inversion

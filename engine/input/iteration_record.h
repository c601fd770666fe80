// Norm summaries of an inversion iteration.
#pragma once

#include <cstdint>
#include <optional>

namespace inversion {

struct NormSum {
  double sum_of_squares = 0.0;
  std::uint64_t count = 0;
};

struct IterationRecord {
  std::int32_t Iteration = 0;
  double Data = 0.0;
  double Priori = 0.0;
  double Vertical = 0.0;
  double Lateral = 0.0;
  double TotalAbs = 0.0;
  double RelChange = 0.0;
  double Time = 0.0;
};

// Root mean square of a part; 0 for a part without terms.
double NormRms(const NormSum& part);

// TotalAbs pools the four parts; RelChange = (previous - TotalAbs) / previous when previous_total > 0, else 0.
IterationRecord MakeIterationRecord(std::int32_t iteration, const NormSum& data, const NormSum& prior,
                                    const NormSum& vertical, const NormSum& lateral,
                                    std::optional<double> previous_total, double time_seconds);

}  // namespace inversion

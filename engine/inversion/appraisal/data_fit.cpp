/*
 * Adds up squared normalised residuals over the gates of all datasets and takes one root at the
 * end, so a dataset with more counted gates has more influence on the result.
 */
#include "engine/inversion/appraisal/data_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace inversion {

double ComputeDataFit(const ModelPositionRecord& position, bool log_data) {
  double sum = 0.0;
  std::uint64_t count = 0;
  for (const DatasetRecord& dataset : position.DataSet) {
    const std::size_t gates = std::min({dataset.dBdt_Inp.size(), dataset.Std_Inp.size(), dataset.dBdt_Fwr.size()});
    for (std::size_t k = 0; k < gates; ++k) {
      const double d = dataset.dBdt_Inp[k];
      const double e = dataset.Std_Inp[k];
      const double g = dataset.dBdt_Fwr[k];
      // Linear example: d = 10 and e = 0.05 give s = 0.5.
      const double s = log_data ? std::log(std::max(1e-30, 1.0 + e)) : d * e;
      if (!std::isfinite(s) || std::abs(s) < 1e-30) continue;
      // The floor of 1e-30 keeps the logarithm finite for zero or negative values.
      const double r = log_data ? std::log(std::max(1e-30, d)) - std::log(std::max(1e-30, g)) : d - g;
      sum += r * r / (s * s);
      ++count;
    }
  }
  return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

}  // namespace inversion

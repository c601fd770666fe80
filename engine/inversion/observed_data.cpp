/*
 * Flattens the observed values of every dataset of every position into one data vector, with an
 * error and a weight per value. Datasets are walked position by position, the order in which
 * AssembleNormalEquations counts them, so its running index finds each one through start and
 * count. The first pass fills data and error in the run's data space; a last loop turns errors
 * into weights.
 */
#include "engine/inversion/observed_data.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace inversion {

ObservedData BuildObservedDataVector(const InputModel& input, bool log_data) {
  ObservedData od;
  size_t datasets = 0;
  for (const ModelPositionRecord& p : input.Model_position) datasets += p.DataSet.size();
  od.start.reserve(datasets);
  od.count.reserve(datasets);
  std::vector<double> data;
  std::vector<double> error;
  data.reserve(1024);
  error.reserve(1024);
  for (const ModelPositionRecord& p : input.Model_position) {
    for (const DatasetRecord& d : p.DataSet) {
      const std::vector<double>& obs = d.dBdt_Inp;
      const std::vector<double>& rel = d.Std_Inp;
      if (obs.empty() || rel.size() != obs.size()) {
        // An unusable dataset still takes an entry, so later datasets keep their index. Datasets
        // of 3, 0 and 2 values give starts 0, -1, 3 and counts 3, 0, 2.
        od.start.push_back(-1);
        od.count.push_back(0);
        continue;
      }
      const std::int64_t first = static_cast<std::int64_t>(data.size());
      for (size_t k = 0; k < obs.size(); ++k) {
        double value = obs[k];
        double e = 0.0;
        if (log_data) {
          // Written as a negated comparison so that NaN is refused too.
          if (!(value > 0.0) || !std::isfinite(value)) {
            throw std::domain_error("LogData requires finite, strictly positive observed dB/dt values (dataset gate " +
                                    std::to_string(k) + ").");
          }
          value = std::log(value);
          // The relative error becomes a distance in ln d: 0.05 gives ln 1.05, about 0.0488, and a
          // weight near 20.5. The floor keeps the logarithm's argument positive for errors of -1
          // and below.
          e = std::log(std::max(1e-12, 1.0 + rel[k]));
        } else {
          e = rel[k] * value;
        }
        // An error of 0 leads to weight 0 below, so the value keeps its place in the vector
        // without pulling on the fit.
        if (!std::isfinite(e)) e = 0.0;
        data.push_back(value);
        error.push_back(e);
      }
      od.start.push_back(first);
      od.count.push_back(static_cast<std::int64_t>(obs.size()));
    }
  }
  const Eigen::Index m = static_cast<Eigen::Index>(data.size());
  od.data = Eigen::Map<const Eigen::VectorXd>(data.data(), m);
  od.error = Eigen::Map<const Eigen::VectorXd>(error.data(), m);
  od.weight.resize(m);
  for (Eigen::Index i = 0; i < m; ++i) {
    const double e = od.error[i];
    // The sign is dropped because a negative observed value makes a negative error in linear
    // space.
    od.weight[i] = (e == 0.0 || std::isnan(e)) ? 0.0 : 1.0 / std::fabs(e);
  }
  return od;
}

}  // namespace inversion

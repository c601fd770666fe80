// Records of the inversion that the forward pass reads: the parameter layout, the model under
// inversion at one position and the observed data vector. The inversion driver builds them
// (engine/inversion); they live here so that the forward pass needs nothing above itself.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <Eigen/Dense>

namespace inversion {

// One inverted parameter type: where its values sit inside one position's block of the parameter
// vector, and whether it is inverted as its natural logarithm.
struct ParameterLayoutEntry {
  std::int32_t type = 0;            // parameter type code (Res 0 ... RxTxDist 6)
  std::int32_t offset = 0;          // first index of the type inside a position's block
  std::int32_t count = 0;           // values per position (may be 0)
  bool log_scaled = false;          // packed as ln(max(v, 1e-12))
  std::int32_t settings_index = 0;  // index of the type in the settings list ParTypes
};

// The model under inversion at one model position.
struct InversionModel {
  std::int32_t iteration = 0;
  std::vector<double> params;     // the position's packed parameter vector, layout order
  std::vector<double> predicted;  // predicted data of its datasets, concatenated in dataset order
  double residual_sum_sq = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> res;  // ohm-m, one per layer
  std::vector<double> thk;  // m, one per layer except the half-space
  std::vector<double> ip_cha;
  std::vector<double> ip_tau;  // s
  std::vector<double> ip_pow;
  std::optional<double> tx_height;  // m, present only when TxHeight is inverted
  std::optional<double> rxtx_dist;  // m, present only when RxTxDist is inverted
  std::vector<double> uncertainty;  // per parameter, layout order (appraisal)
};

// Observed data of all used datasets in the data space of the run (ln d under LogData).
struct ObservedData {
  Eigen::VectorXd data;
  Eigen::VectorXd error;
  Eigen::VectorXd weight;           // 1 / |error|, 0 where the error is 0 or NaN
  std::vector<std::int64_t> start;  // per dataset (global order): first index in data, -1 when unused
  std::vector<std::int64_t> count;  // per dataset: number of values, 0 when unused
};

}  // namespace inversion

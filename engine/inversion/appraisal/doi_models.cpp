/*
 * Prepares the data from which a depth of investigation is computed. One function reduces the
 * Jacobians to a sensitivity per position and layer, the other averages the final models onto one
 * common grid. They share no state, but both go through the positions in input order, so index p
 * means the same position in both results.
 */
#include "engine/inversion/appraisal/doi_models.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/inversion/appraisal/doi_profile.h"
#include "engine/logging/simple_logger.h"

namespace inversion {
namespace {

// Turns thicknesses into bottom depths: 2, 3, 5 gives 2, 5, 10. An empty list, meaning a
// half-space alone, stays empty.
std::vector<double> RunningSums(const std::vector<double>& values) {
  std::vector<double> sums;
  sums.reserve(values.size());
  double z = 0.0;
  for (double v : values) sums.push_back(z += v);
  return sums;
}

// Returns a reference to one of its arguments, so both must outlive the result.
const std::vector<double>& OrStart(const std::vector<double>& own, const std::vector<double>& start) {
  return own.empty() ? start : own;
}

}  // namespace

std::vector<double> SumLayerSensitivities(const ForwardPassResult& result, const ParameterLayoutEntry* block,
                                          const InputModel& input, bool log_data, const ObservedData& observed,
                                          SimpleLogger* logger) {
  if (block == nullptr || block->count <= 0) {
    if (logger)
      logger->Log(LogLevel::error, "ERROR", "DOI calculation skipped: resistivity block unavailable or empty.");
    return {};
  }
  const std::size_t layers = static_cast<std::size_t>(block->count);
  std::vector<double> sums(layers * input.Model_position.size(), 0.0);
  std::size_t k = 0;
  for (std::size_t p = 0; p < input.Model_position.size(); ++p) {
    // k numbers the datasets across all positions and advances in the loop header, so a dataset
    // skipped by continue still keeps its number.
    for (std::size_t d = 0; d < input.Model_position[p].DataSet.size(); ++d, ++k) {
      if (k >= result.datasets.size() || k >= observed.start.size() || k >= observed.count.size()) continue;
      const Eigen::MatrixXd& jacobian = result.datasets[k].jacobian;
      const std::int64_t start = observed.start[k];
      const std::int64_t count = observed.count[k];
      if (jacobian.rows() == 0 || start == -1 || count == 0) continue;
      // Columns of the block that the Jacobian actually holds.
      const Eigen::Index first = block->offset;
      // A block that starts past the last column gives 0 columns. With 30 columns, offset 20 and
      // count 15, 10 are used.
      const Eigen::Index columns = std::clamp<Eigen::Index>(jacobian.cols() - first, 0, block->count);
      const Eigen::Index gates = std::min<Eigen::Index>(jacobian.rows(), count);
      for (Eigen::Index j = 0; j < gates; ++j) {
        // j is the row in this dataset's Jacobian, i the matching place in the vectors that span
        // all datasets.
        const Eigen::Index i = start + j;
        if (i >= observed.weight.size()) continue;
        const double w = observed.weight[i];
        if (!std::isfinite(w) || w == 0.0) continue;
        double scale = std::abs(w);  // log data: rows are d ln g, w = 1 / ln(1 + relative error)
        if (!log_data) {
          if (i >= observed.data.size() || i >= result.predicted.size()) continue;
          // Recovers the relative error from the linear weight 1 / (|d| * error): d = 2 and w = 10
          // give 0.05.
          const double relative_error = 1.0 / (std::max(1e-12, std::abs(observed.data[i])) * std::abs(w));
          const double s =
              std::max(1e-12, std::abs(result.predicted[i])) * std::log(std::max(1e-12, 1.0 + relative_error));
          if (!std::isfinite(s) || s <= 0.0) continue;
          // Dividing by the predicted value turns a linear row into d ln g, so both data spaces
          // yield the same measure.
          scale = 1.0 / s;
        }
        for (Eigen::Index l = 0; l < columns; ++l) sums[p * layers + l] += std::abs(jacobian(j, first + l)) * scale;
      }
    }
  }
  return sums;
}

std::vector<LayerModel> BuildDoiModels(const InputModel& input, const std::vector<InversionModel>& models, int n_layers,
                                       double depth_max) {
  const std::vector<double> grid = DoiLayerThicknesses(n_layers - 1, depth_max);
  const std::vector<double> grid_bottoms = RunningSums(grid);
  const InversionModel none;
  std::vector<LayerModel> result;
  result.reserve(input.Model_position.size());
  for (std::size_t p = 0; p < input.Model_position.size(); ++p) {
    const ModelStartValues& start = input.Model_position[p].Model_start;
    const InversionModel& model = p < models.size() ? models[p] : none;
    const std::vector<double> source_bottoms = RunningSums(OrStart(model.thk, start.Thk));
    LayerModel layered;
    // The last argument selects the mean: false averages reciprocals by thickness, true averages
    // the IP values directly.
    layered.resistivity = DoiModelValues(OrStart(model.res, start.Res), source_bottoms, grid_bottoms, false);
    if (input.IP_model) {
      layered.ip_cha = DoiModelValues(OrStart(model.ip_cha, start.IP_Cha), source_bottoms, grid_bottoms, true);
      layered.ip_tau = DoiModelValues(OrStart(model.ip_tau, start.IP_Tau), source_bottoms, grid_bottoms, true);
      layered.ip_pow = DoiModelValues(OrStart(model.ip_pow, start.IP_Pow), source_bottoms, grid_bottoms, true);
    }
    layered.thickness = grid;
    layered.bottom_depth = grid_bottoms;
    result.push_back(std::move(layered));
  }
  return result;
}

}  // namespace inversion

// The forward evaluation of every dataset of every model position, in parallel over positions (or, with
// fewer positions than threads, within each position), with the Jacobian of each dataset in the
// inversion's parameterisation on request.
#pragma once

#include <vector>

#include <Eigen/Dense>

#include "engine/forward/pass/dataset_postprocess.h"
#include "engine/forward/pass/model_records.h"
#include "engine/input/engine_settings.h"
#include "engine/input/input_model.h"
#include "engine/logging/simple_logger.h"

namespace inversion {

// One dataset's predictions (dB/dt, never log-transformed) and its Jacobian: one row per predicted
// value, one column per parameter of the position in layout order, as a derivative of the run's data
// (ln d under LogData) with respect to the packed parameter (ln m for log-scaled types). 0 x 0 when no
// derivatives were computed.
struct DatasetPrediction {
  std::vector<double> predicted;
  Eigen::MatrixXd jacobian;
};

struct ForwardPassResult {
  std::vector<DatasetPrediction> datasets;  // global dataset order: positions, then their datasets
  Eigen::VectorXd predicted;                // laid out like ObservedData::data, 0 where no observed value
};

// What a pass computes besides the predictions, and what it writes back besides its result. Both write-backs
// happen on the calling thread after the parallel region.
struct ForwardPassOptions {
  bool with_derivatives = false;           // the Jacobian block of every dataset
  bool record_model_predictions = false;   // each model's `predicted` refreshed, its residual_sum_sq zeroed
  bool store_dataset_predictions = false;  // dBdt_Fwr and Times of the input's dataset records
};

// Runs the pass over all positions. `models` holds one model per position (at least as many as there
// are positions). An error raised for any position ends the pass and is rethrown on the calling thread.
// `logger` may be null (no lines).
ForwardPassResult RunForwardPass(InputModel& input, std::vector<InversionModel>& models,
                                 const std::vector<ParameterLayoutEntry>& layout, const EngineSettings& settings,
                                 const ObservedData& observed, const ForwardPassOptions& options, SimpleLogger* logger);

// Thread count for P >= 2 positions: min(N_Threads, P) when N_Threads >= 1; otherwise P when the
// hardware reports no count, 1 for 1 or 2 hardware threads, else min(hw - 2, P) (1 when that is below 2).
int ForwardPassThreadCount(int n_threads_setting, unsigned hardware_threads, int positions);

// Threads of a job whose positions are fewer: N_Threads when >= 1, else hw - 2 (1 for fewer than 3 or an
// unknown count). Such a pass solves its positions one after another, each solve's loops over times and
// columns and the post-processing of its datasets on these threads; the results are the same bits.
int SolverThreadCount(int n_threads_setting, unsigned hardware_threads);

// true when both vectors have the same length and each pair is within 1e-12, or within 1e-8 relative
// to max(|x|, |y|, 1). A NaN never matches.
bool VectorsNearlyEqual(const std::vector<double>& a, const std::vector<double>& b);

// The layered model of a position: the model's values, or the position's start model where the model
// has none.
EarthModel BuildEarthModel(const InversionModel& model, const ModelPositionRecord& position);

// Converts one dataset's Jacobian from conductivity columns and linear data into the inversion's
// parameterisation (resistivity, ln d under LogData, ln m for log-scaled entries).
void ConvertJacobian(Eigen::MatrixXd& jacobian, const std::vector<double>& predicted, const InversionModel& model,
                     const ModelPositionRecord& position, const std::vector<ParameterLayoutEntry>& layout,
                     bool log_data);

}  // namespace inversion

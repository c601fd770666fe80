// Turns the raw step response of a solve into one dataset's predicted gate values and Jacobian block:
// repetition, waveform convolution, time derivative, gate windows and integration, and the mapping of
// the solver's derivative columns onto the parameter layout. Problems are logged with a fallback,
// except a failed gate integration of the response, which is an error.
#pragma once

#include <vector>

#include <Eigen/Dense>

#include "engine/forward/forward_records.h"
#include "engine/forward/pass/forward_counters.h"
#include "engine/forward/pass/model_records.h"
#include "engine/forward/pass/response_series.h"
#include "engine/forward/pass/waveform.h"
#include "engine/input/dataset_record.h"
#include "engine/input/engine_settings.h"
#include "engine/logging/simple_logger.h"

namespace inversion {

struct DatasetForwardResult {
  std::vector<double> predicted;  // one value per gate, or per series time without gates
  std::vector<double> times;      // gate centres (s), or the series times
  Eigen::MatrixXd jacobian;       // predicted values x layout columns; 0 x 0 when not built
  bool has_jacobian = false;
};

// Throws std::runtime_error "Gate integration failed: ..." when the response cannot be integrated over
// the gates. `timing` may be null; it is only used with Use_Laplace_Forward. `logger` may be null.
DatasetForwardResult PostProcessDataset(const RawForwardResult& raw, const DatasetRecord& dataset,
                                        const EngineSettings& settings, const std::vector<ParameterLayoutEntry>& layout,
                                        bool with_derivatives, SimpleLogger* logger, ForwardTiming* timing);

// The waveform steps of a dataset of ResponseType 2 (none of another type): the repetition with Waveform_Rep and
// a PeriodTime, the convolution with Waveform_Convolve and waveform nodes.
struct DatasetWaveformSteps {
  bool repeat = false;
  bool convolve = false;
};
DatasetWaveformSteps WaveformStepsOf(const DatasetRecord& dataset, const EngineSettings& settings);

// The sum of those steps over the series times (MakeWaveformSum); the identity sum without either.
WaveformSum DatasetWaveformSum(const std::vector<double>& times, const DatasetRecord& dataset,
                               DatasetWaveformSteps steps);

// Copies up to `count` columns of one parameter type from the series' derivative block (starting at
// source_offset, `available` of them) into `active` starting at destination_offset.
void SelectDerivativeColumns(SimpleLogger* logger, const ResponseSeries& series, Eigen::MatrixXd& active,
                             int source_offset, int available, int destination_offset, int count, int type);

// Linear interpolation with the end values held outside [x0, x_last]; one 0 per query for empty x.
std::vector<double> InterpolateLinearClamped(const std::vector<double>& x, const std::vector<double>& y,
                                             const std::vector<double>& queries);

}  // namespace inversion

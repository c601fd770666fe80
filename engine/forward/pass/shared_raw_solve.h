// The raw solve of one model position for one dataset's transmitter/receiver configuration: loop
// geometry with the model's TxHeight/RxTxDist applied, receiver checks, per-solve options, timing and
// the process-wide evaluation counters.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "engine/forward/forward_records.h"
#include "engine/forward/pass/model_records.h"
#include "engine/input/dataset_record.h"
#include "engine/input/engine_settings.h"
#include "engine/logging/simple_logger.h"

namespace inversion {

// The per-solve records of one dataset (exposed for tests).
struct SolveInputs {
  LoopGeometry geometry;
  ReceiverLowPass filter;
  ForwardOptions options;
};

// The receiver's height above ground. It keeps its height above the transmitter when a model's TxHeight
// replaces the transmitter's own: rx_z + (tx_height - tx_z); without TxHeight it is rx_z itself.
double ReceiverHeight(const TxLoopInput& geometry, std::optional<double> tx_height);

// Why ReceiverHeight is negative: "Rx coil height became negative after TxHeight override: " and the heights
// that give it, without a final full stop.
std::string NegativeReceiverHeightText(const TxLoopInput& geometry, std::optional<double> tx_height);

// Throws std::runtime_error when the receiver height becomes negative or the receiver sits too close to
// a segmented loop.
SolveInputs BuildSolveInputs(const DatasetRecord& dataset, const EngineSettings& settings, const InversionModel& model,
                             bool smooth_model, const std::vector<ParameterLayoutEntry>& layout, bool with_derivatives);

// true when the dataset's LP_Filter is present with N_Filt > 0 and exactly N_Filt cut-offs.
bool LowPassFilterInEffect(const DatasetRecord& dataset);

// Solves through SolveRawForward, the solver's own loops on `solver_threads` threads; warns when the solve
// yields no time samples. `raw_timing` may be null.
RawForwardResult SolveSharedRawForward(const EarthModel& earth, const DatasetRecord& dataset,
                                       const EngineSettings& settings, const InversionModel& model, bool smooth_model,
                                       const std::vector<ParameterLayoutEntry>& layout, bool with_derivatives,
                                       int solver_threads, SimpleLogger* logger, std::atomic<double>* raw_timing);

}  // namespace inversion

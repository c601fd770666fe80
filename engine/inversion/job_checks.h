// The physical and structural checks a job passes before anything is computed: every fault that would
// otherwise run to a plausible-looking but meaningless result (or fail later as a numerical problem) is
// reported as an input fault, in a sentence naming the key, the position and the dataset.
#pragma once

#include "engine/input/engine_settings.h"
#include "engine/input/input_model.h"

namespace inversion {

// Called by the batch run before the job is built. Throws std::runtime_error "Model position <i>[, dataset <j>]: <what
// is wrong>." for the first fault, in position and dataset order:
// - when IteMax > 0, every type the job inverts (Res; Thk unless Smooth_model; TxHeight, RxTxDist, the IP types
//   by the job's flags) has a ParTypes entry in the settings;
// - every position has a start model (datasets it may lack); resistivities and thicknesses are finite and > 0;
//   the present constraint factors of the inverted types have one value per parameter, finite and > 0;
// - every dataset has a known "ResponseType" (0, 1 or 2) and as many finite STD values (>= 0; 0 masks the value)
//   and gate open and close times as data values (none of any: an interpolated dataset, predicted at the
//   solver's times); each gate opens before it closes, inside the time grid of the forward
//   solver for the dataset's period; a waveform given has as many amplitudes as times, at least two nodes,
//   increasing times and some amplitude; the periodic repetition and the convolution with the waveform (which
//   drop the solver's late times, the more the earlier the waveform starts) keep some time and every gate; the
//   transmitter geometry "RxTxGeo" is given and keeps the receiver at or above the ground (with the start TxHeight when
//   the job inverts it); low-pass cut-offs are finite and > 0;
// - when IteMax > 0, some dataset holds observed values; when any dataset does, some 'Std_Inp' value is > 0.
void CheckJobInput(const EngineSettings& settings, const InputModel& input);

}  // namespace inversion

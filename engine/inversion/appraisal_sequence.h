// The closing stage of a run: the final models and record go to the job, then the model uncertainty, the
// depth of investigation and the data fit of every position, as the settings ask.
#pragma once

#include "engine/inversion/loop_state.h"

namespace inversion {

// Runs once after the iterations (also when none ran). Failures of single steps are logged and skip that step.
void RunAppraisalSequence(InversionJob& job, LoopState& st);

}  // namespace inversion

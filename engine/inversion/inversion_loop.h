// The inversion driver: set-up and evaluation of the start models, the damped Gauss-Newton iterations,
// and the hand-over of the final models and record to the job. IteMax <= 0 runs the forward pass once.
#pragma once

#include "engine/inversion/inversion_job.h"

namespace inversion {

// Runs one complete inversion on the job and leaves every result in it. Errors leave as exceptions;
// the job's results.models and results.final_record are then empty/absent.
void RunInversionLoop(InversionJob& job);

}  // namespace inversion

// The damped Gauss-Newton step of one iteration: damping per parameter type, sparse solves on one symbolic
// analysis, step limits, candidate evaluation and the accept / restore / stop decision.
#pragma once

#include "engine/inversion/candidate_decision.h"
#include "engine/inversion/damping_table.h"
#include "engine/inversion/loop_state.h"
#include "engine/inversion/normal_equations.h"
#include "engine/inversion/step_limits.h"
#include "engine/inversion/step_outcome.h"

namespace inversion {

// Runs the damping attempts of iteration k on the assembled equations. `forward` is the iteration's forward
// result with derivatives (of the current models); `preceding_total` the TotalAbs of the last record. Each
// attempt: damping at the groups' levels, factorize and solve, step limits (an over-limit group is damped
// harder), the candidate pass and DecideOnCandidate; a step or norm that is not finite damps harder, or at the
// last chance restores the preceding models. A candidate whose response LogData cannot take (a negative value)
// damps harder too, or restores the preceding models where a worse candidate would end the run. The sparse
// solver takes the normal matrix over once it is analysed: eq.gcg_matrix is then empty.
StepOutcome RunDampedStep(InversionJob& job, LoopState& st, int k, NormalEquations& eq,
                          const ForwardPassResult& forward, double preceding_total, double forward_seconds,
                          DampingTable& table);

}  // namespace inversion

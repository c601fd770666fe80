// The candidate of a damping attempt and the two ways the damped step ends on a model set: accepting the candidate
// or restoring the models the iteration started from.
#pragma once

#include <string>
#include <vector>

#include <Eigen/Dense>

#include "engine/inversion/loop_state.h"
#include "engine/inversion/step_outcome.h"

namespace inversion {

// Candidate pass: the step applied to a copy of the current models, evaluated without derivatives.
struct Candidate {
  std::vector<InversionModel> models;
  ForwardPassResult forward;
  std::string unusable;  // why the response has no data misfit (LogData of a negative value); empty when it has
  NormSum data;
  NormSum vertical;
  NormSum lateral;
  IterationRecord record;
};

Candidate EvaluateCandidate(InversionJob& job, const LoopState& st, const Eigen::VectorXd& delta, int k,
                            double preceding_total);

// Acceptance: the candidate becomes the outcome.
StepOutcome AcceptCandidate(Candidate&& c);

// Restore: the iteration ends on the models it started from, with their own predictions.
StepOutcome RestorePrecedingModels(const InversionJob& job, const LoopState& st, const ForwardPassResult& forward,
                                   int k, const std::string& reason);

}  // namespace inversion

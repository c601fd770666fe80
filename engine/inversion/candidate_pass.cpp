/*
 * Applies a solved step to a copy of the working models, runs the forward pass on it and sums the
 * norm parts, then packs either this candidate or the unchanged working models into a step
 * outcome. The loop state is only read, so a rejected candidate needs no undoing.
 */
#include "engine/inversion/candidate_pass.h"

#include <stdexcept>
#include <utility>

#include "engine/forward/pass/log_data.h"
#include "engine/inversion/constraints/constraint_norms.h"
#include "engine/inversion/parameter_layout.h"

namespace inversion {

namespace {

NormSum ModelSetData(const ForwardPassResult& forward, const LoopState& st, bool log_data,
                     bool floor_negatives = false) {
  return DataMisfitSum(forward.datasets, st.observed, log_data, floor_negatives);
}

}  // namespace

Candidate EvaluateCandidate(InversionJob& job, const LoopState& st, const Eigen::VectorXd& delta, int k,
                            double preceding_total) {
  const EngineSettings& s = job.config.settings;
  Candidate c;
  c.models = st.working;
  ApplyParameterDeltaAll(c.models, st.layout, s, delta, st.P);
  c.forward = RunForwardPass(
      job.input, c.models, st.layout, s, st.observed,
      {.with_derivatives = false, .record_model_predictions = true, .store_dataset_predictions = false}, job.logger);
  try {
    c.data = ModelSetData(c.forward, st, s.LogData);
  } catch (const std::domain_error& e) {
    // Returns before the norms and the record are filled, so callers must look at `unusable`
    // first. Other exception types pass through.
    c.unusable = e.what();
    return c;
  }
  const NormSum prior = PriorNormPart(st, c.models, job.input);
  // The constraint blocks come from the loop state and are not re-weighted for the candidate's
  // values, so attempts made on the same state are measured with the same weights.
  c.vertical = BlocksNormPart(st.vertical, c.models, job.input);
  c.lateral = BlocksNormPart(st.lateral, c.models, job.input);
  c.record = MakeIterationRecord(k, c.data, prior, c.vertical, c.lateral, preceding_total, 0.0);
  return c;
}

// Empties the candidate by moving from it. The stop flag and reason keep their defaults; a caller
// that also wants to stop sets them.
StepOutcome AcceptCandidate(Candidate&& c) {
  StepOutcome out;
  out.models = std::move(c.models);
  out.forward = std::move(c.forward);
  out.data = c.data;
  out.vertical = c.vertical;
  out.lateral = c.lateral;
  out.accepted = true;
  return out;
}

StepOutcome RestorePrecedingModels(const InversionJob& job, const LoopState& st, const ForwardPassResult& forward,
                                   int k, const std::string& reason) {
  StepOutcome out;
  out.models = st.working;
  // A copy, since the caller's result is only lent here.
  out.forward = forward;
  // In the first iteration these are the start models, whose response may be negative (as in record 0).
  out.data = ModelSetData(forward, st, job.config.settings.LogData, k <= 1);
  out.vertical = BlocksNormPart(st.vertical, st.working, job.input);
  out.lateral = BlocksNormPart(st.lateral, st.working, job.input);
  out.stop_reason = reason;
  out.accepted = true;
  out.stop = true;
  return out;
}

}  // namespace inversion

// State of one RunInversionLoop call shared by its phases: set-up, iterations and the end of the run.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "engine/forward/pass/forward_pass.h"
#include "engine/forward/pass/model_records.h"
#include "engine/input/input_model.h"
#include "engine/input/iteration_record.h"
#include "engine/inversion/constraints/constraint_records.h"
#include "engine/inversion/inversion_job.h"

namespace inversion {

struct LoopState {
  std::vector<ParameterLayoutEntry> layout;
  std::int32_t P = 0;                     // parameters per position
  std::vector<InversionModel> working;    // the models being inverted
  ObservedData observed;
  std::vector<bool> log_mask;
  Eigen::VectorXd prior_reference;  // start models packed with the log transform (m0)
  Eigen::VectorXd linear_start;     // start models packed without it
  Eigen::VectorXd prior_factors;    // one prior-constraint factor per parameter (>= 99: none)
  Eigen::VectorXd parameter_scale;  // linear scale per parameter for linear types
  Eigen::VectorXd prior_weights;
  ConstraintContext context;
  std::vector<ConstraintBlock> vertical;        // vertical bindings of the current iteration
  std::vector<ConstraintBlock> lateral;         // lateral bindings of the current iteration
  std::vector<ParameterTypeBlock> type_blocks;  // global indices of each active type
  int solver_threads = 1;  // BLAS threads of the sparse solves
  std::optional<ForwardPassResult> doi_cache;  // last iteration's forward result with derivatives (DOIreUseG)
  std::vector<IterationRecord> history;
  IterationRecord current;
};

// Prior norm part of a model set against the start models: sum of ((m0 - m) / s)^2 over the parameters
// with a prior factor f in (0, 99), s = ln f for log-scaled parameters, else (f - 1) times the linear
// scale (or m0 when the scale is not positive); terms with |s| < 1e-12 or s not finite are skipped.
NormSum PriorNormPart(const LoopState& st, const std::vector<InversionModel>& models, const InputModel& input);

// Builds the prior factors, scales and weights and the constraint bindings of the start models.
void SetUpConstraints(const InversionJob& job, LoopState& st);

// Builds the lateral bindings of the start models and measures the vertical and lateral norm parts.
void InitialConstraintNorms(const InversionJob& job, LoopState& st, NormSum& vertical, NormSum& lateral);

// The debug line with the forward-evaluation counters of an evaluation phase.
void LogForwardEvaluations(SimpleLogger* logger, int iteration);

// The damped iterations 1 .. IteMax; leaves the accepted models in st.working and the last record in st.current.
void RunIterations(InversionJob& job, LoopState& st);

}  // namespace inversion

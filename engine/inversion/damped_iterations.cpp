/*
 * Runs the inversion loop over LoopState. Each iteration computes predictions and Jacobians at the
 * working models, rebinds the constraints to them, assembles the normal equations and lets
 * RunDampedStep choose the new models, which then become the working models of the next iteration.
 * SetUpConstraints has to come before InitialConstraintNorms, which reads its context and vertical
 * bindings, and before RunIterations, which also needs its prior weights and type blocks.
 * st.current must hold a record before the loop starts, as its TotalAbs is the total that
 * iteration 1 is compared with.
 */
#include <malloc.h>

#include <cmath>
#include <string>

#include "engine/forward/pass/forward_counters.h"
#include "engine/forward/pass/log_data.h"
#include "engine/inversion/constraints/constraint_bindings.h"
#include "engine/inversion/constraints/constraint_norms.h"
#include "engine/inversion/constraints/constraint_weights.h"
#include "engine/inversion/damped_step.h"
#include "engine/inversion/iteration_log.h"
#include "engine/inversion/loop_state.h"
#include "engine/inversion/normal_equations.h"
#include "engine/inversion/solver/sparse_lu_solver.h"

namespace inversion {

namespace {

// The "No parameters to update" road: the current models are kept and the loop stops.
StepOutcome NoParameterStep(const InversionJob& job, const LoopState& st, const ForwardPassResult& forward) {
  StepOutcome out;
  // Marked accepted so that RunIterations still writes a record for this iteration before it
  // stops; a step that is not accepted ends the loop with an error line and no record.
  out.accepted = true;
  out.stop = true;
  out.stop_reason = "No parameters to update";
  out.models = st.working;
  out.forward = forward;
  out.data = DataMisfitSum(forward.datasets, st.observed, job.config.settings.LogData, true);  // the start models
  out.vertical = BlocksNormPart(st.vertical, st.working, job.input);
  out.lateral = BlocksNormPart(st.lateral, st.working, job.input);
  return out;
}

}  // namespace

// The counts cover one iteration, as RunIterations resets the counters at its top. The total is
// summed from the two values already read, so it matches the parts printed beside it.
void LogForwardEvaluations(SimpleLogger* logger, int iteration) {
  if (logger == nullptr) return;
  const ForwardEvaluationCounters& c = GlobalForwardCounters();
  const std::uint64_t with = c.with_derivatives.load();
  const std::uint64_t without = c.without_derivatives.load();
  logger->Log(LogLevel::debug, "DEBUG",
              "Iteration {} forward evaluations: total={}, with deriv={} ({:.3f} s), without deriv={} ({:.3f} "
              "s), gate integrations: {}",
              iteration, with + without, with, c.with_derivatives_seconds.load(), without,
              c.without_derivatives_seconds.load(), c.gate_integrations.load());
}

// The order matters: the prior weights need the factors and the scale, and the vertical bindings
// need the context. The layout, linear_start, log_mask and working models must be filled in
// beforehand. The 0 stands where RunIterations passes its iteration number k.
void SetUpConstraints(const InversionJob& job, LoopState& st) {
  const std::int32_t n_positions = static_cast<std::int32_t>(job.input.Model_position.size());
  st.prior_factors = BuildPriorFactorVector(job.input, st.layout);
  st.parameter_scale = BuildLinearParameterScale(job.config.settings, st.layout, n_positions);
  st.prior_weights = ComputePriorWeights(st.prior_factors, st.linear_start, st.log_mask, st.parameter_scale);
  st.context = BuildConstraintContext(job.input, st.layout, job.state.sci_neighbours, job.state.sci_active);
  st.vertical = BuildVerticalBindings(st.context, st.working, 0, job.input, job.config.settings);
  st.type_blocks = CollectParameterTypeBlocks(job.config.active_types, st.layout, n_positions, st.P);
}

void InitialConstraintNorms(const InversionJob& job, LoopState& st, NormSum& vertical, NormSum& lateral) {
  vertical = BlocksNormPart(st.vertical, st.working, job.input);
  st.lateral = BuildLateralBindings(st.context, st.working, 0, job.input, job.config.settings, job.state.sci_active);
  lateral = BlocksNormPart(st.lateral, st.working, job.input);
}

void RunIterations(InversionJob& job, LoopState& st) {
  const EngineSettings& s = job.config.settings;
  SimpleLogger* logger = job.logger;
  // Both factors are widened before the product, so many models cannot overflow a 32-bit count. It
  // is 0 without parameters or without models.
  const Eigen::Index n_total = static_cast<Eigen::Index>(st.P) * static_cast<Eigen::Index>(st.working.size());
  for (int k = 1; k <= s.IteMax; ++k) {
    ResetForwardCounters();
    if (logger != nullptr) {
      logger->Log(LogLevel::info, nullptr, "");
      logger->Log(LogLevel::info, nullptr, "Iteration {} {}", k, std::string(80, '-'));
      logger->Log(LogLevel::debug, "DEBUG", "Iteration {}: assembling system.", k);
    }
    const double iteration_start = SteadySeconds();
    DampingTable table{logger, ActiveTypeBlockIndices(st.type_blocks), false};
    for (InversionModel& m : st.working) m.iteration = k;

    // This iteration's Jacobians replace the cached ones at its close, whatever the step gives.
    st.doi_cache.reset();
    const double forward_start = SteadySeconds();
    ForwardPassResult forward = RunForwardPass(
        job.input, st.working, st.layout, s, st.observed,
        {.with_derivatives = true, .record_model_predictions = true, .store_dataset_predictions = true}, logger);
    // Rebuilt at the current working models before the assembly reads them. This falls inside the
    // timed span, so the logged forward time includes both rebuilds.
    st.vertical = BuildVerticalBindings(st.context, st.working, k, job.input, s);
    st.lateral = BuildLateralBindings(st.context, st.working, k, job.input, s, job.state.sci_active);
    const double forward_seconds = SteadySeconds() - forward_start;
    if (logger != nullptr)
      logger->Log(LogLevel::debug, "DEBUG", "  Forward + Jacobian time: {:.3f} s", forward_seconds);

    StepOutcome step;
    if (n_total == 0) {
      step = NoParameterStep(job, st, forward);
    } else {
      // The lower-triangle flag comes from the same SparseSolver setting that DampedSolver is
      // created with. Its constructor throws when the matrix holds one triangle but the backend
      // reads both.
      NormalEquations eq = AssembleNormalEquations(
          forward, st.observed, job.input, st.working, st.layout, st.prior_reference, st.prior_weights, st.vertical,
          st.lateral, s.LogData, k, logger, SparseSolverReadsLowerTriangleOnly(s.SparseSolver));
      // From here on only the predictions are read; the Jacobians stay only when the DOI cache takes them. The
      // forward pass's workers made them in their own heaps, whose freed pages the solver's large blocks never
      // reuse: they go back to the system before the factorization.
      if (!s.DOIreUseG) {
        for (DatasetPrediction& d : forward.datasets) d.jacobian.resize(0, 0);
        malloc_trim(0);
      }
      step = RunDampedStep(job, st, k, eq, forward, st.current.TotalAbs, forward_seconds, table);
    }

    // Close of the iteration.
    if (s.DOIreUseG) st.doi_cache = std::move(forward);
    // By now `forward` may have been moved into the DOI cache, so the rest of the close reads
    // step.forward. Without an accepted step, the history and the stored predictions stay those of
    // the preceding iteration.
    if (!step.accepted) {
      if (logger != nullptr)
        logger->Log(LogLevel::error, "ERROR", "No acceptable damping step found at iteration {}.", k);
      LogForwardEvaluations(logger, k);
      return;
    }
    st.working = std::move(step.models);
    // j runs on across positions, so the forward result must list its data sets in this same
    // nested order. With 2 data sets at the first position, the second position starts at index 2.
    // Records beyond the result keep their old predictions.
    size_t j = 0;
    for (ModelPositionRecord& p : job.input.Model_position) {
      for (DatasetRecord& d : p.DataSet) {
        if (j < step.forward.datasets.size()) d.dBdt_Fwr = step.forward.datasets[j].predicted;
        ++j;
      }
    }
    const double wall = SteadySeconds() - iteration_start;
    // Taken after st.working is replaced, so the prior part belongs to the new models, like the
    // parts in `step`.
    const NormSum prior = PriorNormPart(st, st.working, job.input);
    const IterationRecord record =
        MakeIterationRecord(k, step.data, prior, step.vertical, step.lateral, st.current.TotalAbs, wall);
    // Replaced only once the record is built, because the record needs the preceding TotalAbs. The
    // new one is the reference of the next iteration.
    st.current = record;
    st.history.push_back(record);
    WriteIterationLog(job.config.iteration_log_path, job.state.iteration_log, logger, record);
    PrintIterationTable(logger, st.history);
    if (logger != nullptr) logger->Log(LogLevel::info, nullptr, "Iteration wall time       : {:.2f} s", record.Time);
    LogForwardEvaluations(logger, k);
    // Tested after the record is stored and printed, so the iteration that stops the loop is part
    // of the history.
    if (step.stop) {
      if (logger != nullptr) {
        logger->Log(LogLevel::info, nullptr, "End inversion loop: {}",
                    step.stop_reason.empty() ? std::string("Stopping criteria met") : step.stop_reason);
      }
      return;
    }
    // The last iteration leaves here: with IteMax 5, k = 5 returns before the line that announces
    // another iteration. The loop condition itself only matters when IteMax is below 1.
    if (k == s.IteMax) {
      if (logger != nullptr)
        logger->Log(LogLevel::info, nullptr, "End inversion loop: Reached maximum iteration count");
      return;
    }
    if (logger != nullptr) logger->Log(LogLevel::info, nullptr, "Continue to next iteration -->");
  }
}

}  // namespace inversion

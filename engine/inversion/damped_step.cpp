/*
 * Searches for the damping at which one iteration's step is acceptable. Levels per parameter group
 * become damping values, one DampedSolver solves for the step, and the step limits, finiteness
 * checks and DecideOnCandidate either raise levels for another attempt or end the search with the
 * candidate or the preceding models. Cheap checks on the step come before the candidate pass.
 * Levels and step limits persist in job.state.step_control, so each accepted search shapes where
 * the next iteration starts.
 */
#include "engine/inversion/damped_step.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/forward/pass/forward_counters.h"
#include "engine/inversion/candidate_pass.h"
#include "engine/inversion/damped_solver.h"
#include "engine/inversion/damping_schedule.h"
#include "engine/inversion/solver/blas_threads.h"

namespace inversion {

StepOutcome RunDampedStep(InversionJob& job, LoopState& st, int k, NormalEquations& eq,
                          const ForwardPassResult& forward, double preceding_total, double forward_seconds,
                          DampingTable& table) {
  const EngineSettings& s = job.config.settings;
  const StepTables& tables = job.config.step_tables;
  StepControl& control = job.state.step_control;
  SimpleLogger* logger = job.logger;
  const std::vector<ParameterTypeBlock>& groups = st.type_blocks;
  // Damp_NtryMax below 2 leaves a single level, so a first attempt at level 1 is already at the
  // last one.
  const int last_level = s.Damp_NtryMax >= 2 ? s.Damp_NtryMax : 1;
  std::vector<int> levels = StartingDampingLevels(control, groups.size());
  // Has to be read before the DampedSolver is built, which empties eq.gcg_matrix once its analysis
  // succeeds.
  const std::vector<double> base_damping = BaseDamping(tables, groups, eq.gcg_matrix, k);

  const double damping_start = SteadySeconds();
  StepOutcome out;
  double solve_seconds = 0.0;
  int solves = 0;
  {
    // Lives as long as the enclosing block. The solver is declared after it and so destroyed
    // first, which keeps its work inside this thread setting.
    const BlasThreadScope threads(st.solver_threads);
    if (threads.active() && logger != nullptr && BlasThreadCount() > 0) {
      logger->Log(LogLevel::debug, "DEBUG", "  OpenBLAS sparse solver thread count: {}", BlasThreadCount());
    }
    DampedSolver solver(s.SparseSolver, logger, st, eq);
    bool finite_step_seen = false;
    for (int attempt = 0;; ++attempt) {
      // The highest level over the groups decides, not each group's own: with levels {2, 5} and
      // last_level 5 the last level counts as reached, although the first group could still go up.
      const int highest_level = levels.empty() ? 1 : *std::max_element(levels.begin(), levels.end());
      // The first attempt runs whatever its levels are. A later one above the last level ends the
      // search with `out` left as it was built, as does a failed solve below.
      if (attempt > 0 && highest_level > last_level) break;
      const std::vector<double> lambdas = DampingAtLevels(tables, base_damping, levels);
      const std::optional<Eigen::VectorXd> delta = solver.Solve(lambdas, k, attempt);
      if (!delta) break;
      const bool finite_step = delta->allFinite();
      // Noted before the limit check, so a finite step that was only too long still counts when
      // iteration 1 decides between restoring and throwing.
      finite_step_seen = finite_step_seen || finite_step;
      const bool last_level_reached = highest_level >= last_level;
      const auto dump = [&](const std::string& status) {
        DumpDampedMatrix(table, groups, control.step_max, status, levels, lambdas);
      };
      // The dump comes first so that the table shows the limits and levels this attempt used.
      // Unlike the step limit branch below, this raises every group and lowers the step limits
      // too.
      const auto damp_harder = [&](const std::string& status) {
        dump(status);
        LowerStepLimits(control, tables, groups);
        for (int& level : levels) ++level;
      };
      // Only fills `out` and the table; the caller has to break afterwards.
      const auto restore = [&](const std::string& reason, const std::string& status) {
        out = RestorePrecedingModels(job, st, forward, k, reason);
        dump(status);
      };

      // Step limits: the groups whose step is too long are damped harder, up to the last level.
      const std::vector<bool> within = CheckStepLimits(*delta, groups, control.step_max);
      // At the last level a step that is too long is not refused here but goes on to the checks
      // below as it was solved.
      if (std::find(within.begin(), within.end(), false) != within.end() && !last_level_reached) {
        dump("StepMax exceeded -> Continue damping");
        for (size_t g = 0; g < groups.size(); ++g) {
          // Only the groups over their limit move: levels {3, 3} with the second group too long
          // become {3, 4}.
          if (!within[g]) ++levels[g];
        }
        continue;
      }

      // A step or a candidate norm that is not finite is worse than any other candidate: damp harder, and at the
      // last level (or in the last iteration) keep the preceding model.
      const bool last_chance = last_level_reached || k >= s.IteMax;
      // A non-finite step would become a model the forward pass cannot evaluate.
      if (!finite_step) {
        if (logger != nullptr) {
          logger->Log(LogLevel::warn, "WARN ", "Damped step is not finite at iteration {} (attempt {}).", k, attempt);
        }
        // Without any finite step in the first iteration the run has nothing to hand back but its start models,
        // which would read as a finished inversion.
        if (last_chance && k == 1 && !finite_step_seen) {
          throw std::runtime_error(string_format(
              "The inversion can take no step: all {} damped steps of iteration 1 are not finite, so the equations "
              "of the start models are not finite (check start values and constraints).",
              attempt + 1));
        }
        if (last_chance) {
          restore("Damped step not finite; restored preceding model",
                  "Candidate not finite -> Restore preceding model");
          break;
        }
        damp_harder("Candidate not finite -> Continue damping");
        continue;
      }
      Candidate candidate = EvaluateCandidate(job, st, *delta, k, preceding_total);
      // A trial model whose response has no logarithm is worse than any other candidate: damp harder, and where a
      // worse candidate would end the run (at MinStep, the last level or in the last iteration) keep the
      // preceding model. Its response never enters the results.
      if (!candidate.unusable.empty()) {
        if (logger != nullptr) {
          logger->Log(LogLevel::warn, "WARN ", "Candidate rejected at iteration {} (attempt {}): {}", k, attempt,
                      candidate.unusable);
        }
        if (last_chance || AtMinimumStep(control, tables, groups)) {
          restore("Candidate response unusable under LogData; restored preceding model",
                  "Candidate response unusable (LogData) -> Restore preceding model");
          break;
        }
        damp_harder("Candidate response unusable (LogData) -> Continue damping");
        continue;
      }
      const double total = candidate.record.TotalAbs;
      const double rel_change = candidate.record.RelChange;
      // Has to come before DecideOnCandidate, as comparisons with NaN are false and could not rank
      // the candidate.
      if (!std::isfinite(total) || !std::isfinite(rel_change)) {
        if (logger != nullptr) {
          logger->Log(LogLevel::warn, "WARN ", "Candidate norm is not finite at iteration {} (attempt {}): total={}.",
                      k, attempt, total);
        }
        if (last_chance) {
          restore("Candidate norm not finite; restored preceding model",
                  "Candidate not finite -> Restore preceding model");
          break;
        }
        damp_harder("Candidate not finite -> Continue damping");
        continue;
      }

      // The fields are given by position, so they must follow the member order of the struct;
      // swapped doubles would still compile.
      const CandidateDecision decision =
          DecideOnCandidate({k, s.IteMax, total, rel_change, preceding_total, s.NormRelChange, s.NormAbsMin,
                             AtMinimumStep(control, tables, groups), last_level_reached});
      if (decision.verdict == CandidateVerdict::kDampHarder) {
        damp_harder(decision.status);
        continue;
      }
      if (decision.verdict == CandidateVerdict::kRestoreAndStop) {
        restore(decision.stop_reason, decision.status);
        break;
      }
      // Dumped before RaiseStepLimits can change the limits that this attempt was checked against.
      dump(decision.status);
      out = AcceptCandidate(std::move(candidate));
      if (decision.verdict == CandidateVerdict::kAcceptAndStop) {
        out.stop_reason = decision.stop_reason;
        out.stop = true;
      } else if (k >= s.StepMaxNfixed) {
        // With StepMaxNfixed 3, accepted steps of iterations 1 and 2 leave the limits alone, and
        // from iteration 3 on each accepted step that does not stop the run raises them.
        RaiseStepLimits(control, tables, groups);
      }
      break;
    }
    solve_seconds = solver.solve_seconds();
    solves = solver.solves();
  }
  const double damping_total = SteadySeconds() - damping_start;
  if (logger != nullptr && solves > 0) {
    logger->Log(LogLevel::info, nullptr, "  Stage breakdown : Jacobian={:.2f}s  Assembly={:.2f}s  DampingTotal={:.2f}s",
                forward_seconds, eq.assembly_seconds, damping_total);
    // The second figure is the remainder of the damping time, so it also holds the solver's setup
    // and symbolic analysis, which solve_seconds leaves out.
    logger->Log(LogLevel::info, nullptr, "  Damping detail  : Solve={:.2f}s  CandidateForward+checks={:.2f}s",
                solve_seconds, std::max(damping_total - solve_seconds, 0.0));
  }
  // The next iteration starts from these levels lowered by 3: {5, 2} gives {2, 1}. Without an
  // accepted outcome the earlier levels stay.
  if (out.accepted && !groups.empty()) {
    control.damping_levels.resize(static_cast<Eigen::Index>(groups.size()));
    for (size_t g = 0; g < groups.size(); ++g) control.damping_levels[static_cast<Eigen::Index>(g)] = levels[g];
  }
  return out;
}

}  // namespace inversion

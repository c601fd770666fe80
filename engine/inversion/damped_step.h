// The damped Gauss-Newton step of one iteration: damping per parameter type, sparse solves on one symbolic
// analysis, step limits, candidate evaluation and the accept / restore / stop decision.
#pragma once

#include <string>
#include <vector>

#include <Eigen/Dense>

#include "engine/inversion/loop_state.h"
#include "engine/inversion/normal_equations.h"

namespace inversion {

// What the damped step hands to the close of the iteration.
struct StepOutcome {
  bool accepted = false;
  bool stop = false;
  std::string stop_reason;
  std::vector<InversionModel> models;
  ForwardPassResult forward;  // predictions of the accepted models (empty datasets: none)
  NormSum data;
  NormSum vertical;
  NormSum lateral;
};

// One bit per group: set when every |delta_p| of the group is within its limit. The limit of a log-scaled
// group is |ln step_max| (a factor on the value); a limit not above 0 or not finite means none.
std::vector<bool> CheckStepLimits(const Eigen::VectorXd& delta, const std::vector<ParameterTypeBlock>& groups,
                                  const Eigen::VectorXd& step_max);

// Multiplies (raise) or divides (lower) the step limits by the per-type factors. Lowering keeps each limit at or
// above its StepMin, and a log-scaled type above max(StepMin, 1 + 1e-6) so that the limit never vanishes.
void RaiseStepLimits(StepControl& control, const StepTables& tables, const std::vector<ParameterTypeBlock>& groups);
void LowerStepLimits(StepControl& control, const StepTables& tables, const std::vector<ParameterTypeBlock>& groups);

// The damping table: heading once per iteration, then one row per decision.
struct DampingTable {
  SimpleLogger* logger = nullptr;
  std::vector<int> active_blocks;
  bool header_printed = false;
};
void DumpDampedMatrix(DampingTable& table, const std::vector<ParameterTypeBlock>& groups,
                      const Eigen::VectorXd& step_max, const std::string& status, const std::vector<int>& levels,
                      const std::vector<double>& lambdas);

// What the damping loop does with a candidate whose norm is finite.
enum class CandidateVerdict {
  kAccept,          // the norm fell enough: take the candidate, the iteration goes on
  kAcceptAndStop,   // a stop condition holds and the candidate is no worse than the preceding model
  kRestoreAndStop,  // a stop condition holds but the candidate is worse: keep the preceding model
  kDampHarder,      // the norm fell too little: lower the step limits and raise every damping level
};

struct CandidateFacts {
  int iteration = 0;
  int iteration_max = 0;    // IteMax
  double total = 0.0;       // the candidate's TotalAbs
  double rel_change = 0.0;  // its relative change against the preceding total
  double preceding_total = 0.0;
  double rel_change_threshold = 0.0;  // NormRelChange
  double norm_abs_min = 0.0;          // NormAbsMin
  bool at_min_step = false;           // every step limit at its StepMin
  bool max_level_reached = false;     // the last damping level is in use
};

struct CandidateDecision {
  CandidateVerdict verdict = CandidateVerdict::kDampHarder;
  std::string status;       // the damping table's status column
  std::string stop_reason;  // for the two stops
};

// The stop conditions are: the step is at its limit (MinStep or the last damping level) and the norm fell by at
// most NormRelChange (a rise within a dead band of 2 % of NormRelChange counts as none); the total is at most
// NormAbsMin; the iteration is the last.
CandidateDecision DecideOnCandidate(const CandidateFacts& facts);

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

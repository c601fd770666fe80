// The damping loop's decision on a candidate whose norm is finite: accept, stop, restore or damp harder.
#pragma once

#include <string>

namespace inversion {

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

}  // namespace inversion

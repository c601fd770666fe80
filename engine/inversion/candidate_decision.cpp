/*
 * Judges one damping attempt from its norms and returns a verdict with the texts for the log. The
 * stop conditions are tested first, and when one holds, the totals decide between keeping the
 * candidate and restoring the preceding model. Only without a stop is the relative fall compared
 * with the threshold, to accept or to damp harder. The result depends on the given facts alone.
 */
#include "engine/inversion/candidate_decision.h"

#include <algorithm>
#include <cmath>

#include "engine/logging/string_format.h"

namespace inversion {

CandidateDecision DecideOnCandidate(const CandidateFacts& f) {
  // A tiny increase of the norm, within a dead band around 0, counts as no change.
  const double dead_band =
      std::max(std::isfinite(f.rel_change_threshold) ? 0.02 * std::fabs(f.rel_change_threshold) : 0.0, 1e-8);
  // rel_change is positive when the norm falls. A threshold of 0.01 gives a band of 0.02 * 0.01 =
  // 0.0002, so -0.0001 is treated as 0 while -0.001 stays a rise.
  const bool tiny_increase = f.rel_change < 0.0 && std::fabs(f.rel_change) <= dead_band;
  const double rel_change = tiny_increase ? 0.0 : f.rel_change;
  const bool improves_too_little = rel_change <= f.rel_change_threshold;
  const bool converged_at_the_limit = (f.at_min_step || f.max_level_reached) && improves_too_little;
  const bool below_norm_floor = f.norm_abs_min >= f.total;
  const bool last_iteration = f.iteration >= f.iteration_max;

  CandidateDecision d;
  if (converged_at_the_limit || below_norm_floor || last_iteration) {
    // The raw totals count here, without the dead band: at a stop, 100.001 after 100 is restored
    // although its rise is tiny. A preceding total that is not finite cannot trigger a restore.
    if (std::isfinite(f.preceding_total) && f.total > f.preceding_total) {
      d.verdict = CandidateVerdict::kRestoreAndStop;
      d.status = "Candidate worsened -> Restore preceding model";
      d.stop_reason = "Terminal candidate increased total norm; restored preceding model";
      return d;
    }
    d.verdict = CandidateVerdict::kAcceptAndStop;
    // The status follows the limit flags, whichever condition caused the stop; stop_reason names
    // the first condition that holds.
    d.status = f.at_min_step         ? "MinStep reached  -> Stop damping"
               : f.max_level_reached ? "Reached max damping level -> Stop damping"
                                     : "OK - damping     -> Stop damping";
    if (converged_at_the_limit) {
      d.stop_reason = string_format("{} (rel_change={:.5f}, threshold={:.5f}",
                                    f.at_min_step ? "MinStep reached" : "Reached max damping level", f.rel_change,
                                    f.rel_change_threshold);
      if (tiny_increase) d.stop_reason += string_format(", deadband={:.5f}", dead_band);
      d.stop_reason += ")";
    } else if (below_norm_floor) {
      d.stop_reason = string_format("Norm total {} <= {}", f.total, f.norm_abs_min);
    } else {
      d.stop_reason = "Reached maximum iteration count";
    }
    return d;
  }
  // A NaN threshold makes both comparisons with it false, so it is tested by itself and accepts
  // the candidate.
  if (rel_change > f.rel_change_threshold || std::isnan(f.rel_change_threshold)) {
    d.verdict = CandidateVerdict::kAccept;
    d.status = "OK - damping     -> Stop damping";
    return d;
  }
  d.verdict = CandidateVerdict::kDampHarder;
  d.status = tiny_increase
                 ? string_format(
                       "RelNorm tiny increase ({:.5f}, deadband={:.5f}) -> Treating as zero, Decreasing "
                       "StepMax -> Continue damping",
                       f.rel_change, dead_band)
                 : string_format("RelNorm Change({:.5f}) < Threshold({:.5f}) -> Decreasing StepMax -> Continue damping",
                                 f.rel_change, f.rel_change_threshold);
  return d;
}

}  // namespace inversion

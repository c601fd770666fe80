// The closing stage of an inversion run: hands the final models and record to the job, computes the
// model uncertainty (ModelAnalysis), the depth of investigation (DOIcalc, also for the IP types) and
// the data fit of every position, restores the job-file order and ends with "Inversion job complete.".
//
// Entry point: RunModelAppraisal, called once by RunInversionLoop after its last iteration (or after
// the initial evaluation when IteMax is 0). Everything it produces stays in the job:
//   results.models, results.final_record    the final models and the most recent iteration record
//   results.models[i].uncertainty           one factor per parameter of position i (ModelAnalysis)
//   input.Model_position[i].DOI, DOI_IP_*   depths in m (DOIcalc)
//   input.Model_position[i].DataFit         always
// One forward pass with derivatives on the final models (made on first need) serves the uncertainty
// and the DOI; with DOIreUseG the DOI takes the Jacobian the last iteration made, when there is one.
#pragma once

#include <optional>
#include <vector>

#include "engine/forward/pass/forward_pass.h"
#include "engine/forward/pass/model_records.h"
#include "engine/input/iteration_record.h"
#include "engine/inversion/inversion_job.h"

namespace inversion {

// final_models: the working models the loop ended with; last_record: that of the last accepted
// iteration (iteration 0 when none was); doi_cache: the Jacobian pass of the last iteration, kept
// under DOIreUseG (none when no iteration ran); layout and observed: the run's own.
void RunModelAppraisal(InversionJob& job, std::vector<InversionModel> final_models, const IterationRecord& last_record,
                       std::optional<ForwardPassResult> doi_cache, const std::vector<ParameterLayoutEntry>& layout,
                       const ObservedData& observed);

}  // namespace inversion

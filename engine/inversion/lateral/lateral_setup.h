// The lateral constraint mode of a job, settled once when the job is built, and the restore of the job-file
// order at the end of an SCI run.
//
// LCI ties each position to the next one of the job. SCI ties positions along the Delaunay edges of their
// horizontal coordinates (BuildSciConnections); the job then holds its positions, and every list the run
// indexes by position, in the SCI order (job.state.sci_active) until the appraisal puts them back.
#pragma once

#include <vector>

#include "engine/forward/pass/model_records.h"
#include "engine/inversion/inversion_job.h"

namespace inversion {

// True for a positive EPSG code that is none of the geographic codes the engine knows.
bool IsProjectedEpsg(std::int32_t code);

// Thickness inversion switches LC_ElevationRef off. SCI needs three positions (else it falls back to LCI
// with a warning and SCI_Contraints off), switches LC_AutoScale on and needs projected coordinates; it
// reorders the job's positions and keeps the neighbour lists. LCI with LC_AutoScale and two or more
// positions needs projected coordinates. Logs the mode; throws std::runtime_error on the failures.
void SetupLateralConstraints(InversionJob& job);

// Puts models held in SCI order back into job-file order; does nothing unless the job is in SCI order and
// the list holds one model per position of the permutation. Call before ReorderJobPositions.
void PermuteInversionModels(const InversionJob& job, std::vector<InversionModel>& models);

// Puts the job's positions back into job-file order and clears sci_active; does nothing unless the job is in
// SCI order with one position per entry of the permutation.
void ReorderJobPositions(InversionJob& job);

}  // namespace inversion

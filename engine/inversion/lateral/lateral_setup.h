// Choice of the lateral constraint mode of a job, made once when the job is built.
#pragma once

#include "engine/inversion/inversion_job.h"

namespace inversion {

// Thickness inversion switches LC_ElevationRef off. Lateral constraints run in LCI mode (each position
// tied to the next one of the job); spatially constrained (SCI) jobs fall back to LCI with a warning
// until the Delaunay neighbourhoods are built.
void SetupLateralConstraints(InversionJob& job);

}  // namespace inversion

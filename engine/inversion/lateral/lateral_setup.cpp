#include "engine/inversion/lateral/lateral_setup.h"

namespace inversion {

void SetupLateralConstraints(InversionJob& job) {
  if (!job.input.Smooth_model && job.settings.LC_ElevationRef) {
    job.settings.LC_ElevationRef = false;
    if (job.logger != nullptr) {
      job.logger->Log(LogLevel::info, nullptr,
                      "Thickness inversion disables LC_ElevationRef; using depth-referenced constraints.");
    }
  }
  if (job.settings.SCI_Contraints) {
    // SCI needs the Delaunay neighbourhoods, which this build does not construct yet: run as LCI.
    job.settings.SCI_Contraints = false;
    if (job.logger != nullptr) {
      job.logger->Log(LogLevel::warn, "WARN ", "SCI neighbourhoods are not available. Falling back to LCI-mode.");
    }
  }
}

}  // namespace inversion

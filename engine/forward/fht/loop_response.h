// Step response of a circular (equivalent-radius) or segmented (polygon) loop at every time of the
// set-up's grid.
#pragma once

#include <vector>

#include "engine/forward/fht/fht_setup.h"

namespace inversion {

// Decides where the receiver of a circular loop sits: central, at its offset, or at the zero-coupled
// radius just outside the wire. Sets setup.offsetReceiver and setup.rxOffset.
void PrepareCircularLoopGeometry(FhtSetup& setup);

// Vertical free-space field of a circular loop (radius a, unit current) at horizontal distance rho and
// vertical separation z, from the complete elliptic integrals.
double CircularLoopFreeSpaceHz(double a, double rho, double z);

// Horizontal distance at which that field changes sign just outside the wire (a when none is found).
double ZeroCoupledRadius(double a, double z);

void FhtCircularLoopResponse(const FhtSetup& setup, std::vector<double>& response);

// The same with the Cole-Cole conductivities of the model's IP vectors (missing entries 0); serial
// when called inside an active parallel region.
void FhtCircularLoopResponseIp(const FhtSetup& setup, std::vector<double>& response);

// Discretises the polygon of the loop geometry; false (empty geometry) for fewer than three corners,
// unequal corner lists or a zero area.
bool BuildSegmentedLoopGeometry(const LoopGeometry& loop, SegmentedLoopGeometry& geometry);

void FhtSegmentedLoopResponse(const FhtSetup& setup, std::vector<double>& response);
void FhtSegmentedLoopResponseIp(const FhtSetup& setup, std::vector<double>& response);

}  // namespace inversion

// The per-solve set-up of the FHT solver: conductivities, thicknesses, time grid and loop kind.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "engine/forward/fht/fht_kernel.h"
#include "engine/forward/fht/loop_interpolation.h"
#include "engine/forward/forward_records.h"

namespace inversion {

struct FhtSetup {
  const EarthModel* model = nullptr;
  const LoopGeometry* geometry = nullptr;
  const RequestedTimes* requestedTimes = nullptr;
  const ReceiverLowPass* lowPass = nullptr;
  const ForwardOptions* options = nullptr;
  const ReceiverLowPass* activeLowPass = nullptr;  // lowPass when its filters are in effect, else empty
  int layerCount = 0;
  int timeCount = 0;
  int outputMode = 0;                // 1: return the negative time derivative
  std::vector<double> conductivity;  // S/m
  std::vector<double> thickness;     // m, layerCount - 1 values
  std::vector<double> times;         // s
  double loopRadius = 0.0;           // radius of the circle of the loop's area
  std::array<double, 2> txHeight{0.0, 0.0};
  std::array<double, 2> rxHeight{0.0, 0.0};
  bool segmented = false;
  bool offsetReceiver = false;
  double rxOffset = 0.0;
  int directTransform = 0;
  SegmentedLoopGeometry segmentedGeometry;
};

// Derivative columns of one solve, in the block order of DerivativeColumnLayout.
struct FhtDerivativeColumns {
  std::vector<std::vector<double>> columns;  // one vector of timeCount values per column
  DerivativeColumnLayout layout;
  bool valid = false;
};

// Fills setup; false when the model has no layers. Throws std::runtime_error for more than
// MAX_LAYERS layers.
bool SetupFhtForward(const EarthModel& model, const LoopGeometry& geometry, const RequestedTimes& requestedTimes,
                     const ReceiverLowPass& lowPass, const ForwardOptions& options, FhtSetup& setup);

// Sample count of the logarithmic grid from 1e-8 s (10 per decade) for a half repetition rate.
int FhtTimeGridCount(double halfRepetitionRate, bool periodicRepetition);

// That grid's times (s), as the solver computes them.
std::vector<double> FhtTimeGrid(double halfRepetitionRate, bool periodicRepetition);

// The first and the last time (s) of that grid.
std::pair<double, double> FhtTimeGridSpan(double halfRepetitionRate, bool periodicRepetition);

// The kernel arguments of the set-up.
FhtKernelParams KernelParams(const FhtSetup& setup);

}  // namespace inversion

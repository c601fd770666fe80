// Records shared by the forward solvers (FHT, Laplace) and the forward pass.
//
// The forward pass fills EarthModel, LoopGeometry, ReceiverLowPass, RequestedTimes and
// ForwardOptions for one model position and one transmitter/receiver configuration; the solvers
// read them (never change them) and return a RawForwardResult. Units are SI throughout.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace inversion {

// The layered model of one model position; the last layer is the half-space.
struct EarthModel {
  int layerCount = 0;               // number of layers n, half-space included
  std::vector<double> resistivity;  // ohm-m, top first; solvers use 1/resistivity as conductivity
  std::vector<double> topDepth;     // m: 0 for the first layer, then the running sum of thicknesses
  std::vector<double> ipCharge;     // Cole-Cole chargeability per layer (shorter vector: missing = 0)
  std::vector<double> ipTau;        // Cole-Cole time constant per layer, s
  std::vector<double> ipPower;      // Cole-Cole frequency exponent per layer
};

// Transmitter and receiver geometry of one solve.
struct LoopGeometry {
  double loopArea = 0.0;  // m^2
  double rxOffset = 0.0;  // horizontal distance loop centre -> receiver, m
  int zeroCoupled = 0;    // the Zero_Coupled setting
  // Weights of the two transmitter-height and the two receiver-height slots (the forward pass
  // sets 1, 0 and 1, 0 so that only the first slot of each counts).
  std::array<int, 2> txHeightWeight{1, 0};
  std::array<int, 2> rxHeightWeight{1, 0};
  std::array<double, 2> txHeight{0.0, 0.0};  // m, both slots hold the transmitter height
  std::array<double, 2> rxHeight{0.0, 0.0};  // m, both slots hold the receiver height
  std::vector<double> cornersX;              // loop corners in order, m (closed back to the first)
  std::vector<double> cornersY;
  double rxX = 0.0;  // receiver position relative to the loop centre, frame of the corners, m
  double rxY = 0.0;
};

// Receiver low-pass filters and repetition rate of one solve.
struct ReceiverLowPass {
  std::vector<double> cutoffFrequencies;  // first-order low-pass cut-offs, Hz; entries <= 0 are ignored
  double halfRepetitionRate = 0.0;        // 0.5 / PeriodTime when PeriodTime > 0, else 0 (Hz)
};

// Times a caller may ask for; always empty from the forward pass, the solvers choose their own grid.
struct RequestedTimes {
  std::vector<double> times;
  std::vector<double> values;
};

// Per-solve options: fifteen ints, each 0 or 1, and the solver's thread count. Defaults are the values
// the forward pass uses for the fields it does not derive from the job.
struct ForwardOptions {
  int fixedThickness = 0;        // 1: no thickness columns
  int ipActive = 0;              // some IP_Cha, IP_Tau or IP_Pow parameter is inverted
  int outputMode = 0;            // 1: the FHT solver returns the negative time derivative
  int wantDerivatives = 0;       // derivative columns wanted
  int numericalDerivatives = 0;  // finite-difference columns instead of analytic ones
  int adjointDerivatives = 0;    // NBC_Adjoint_Derivative; not read: the adjoint kernels serve both settings
  int txHeightColumn = 0;        // a TxHeight column is wanted
  int rxTxDistColumn = 0;        // an RxTxDist column is wanted
  int waveformRepetition = 0;    // periodic repetition: the time grid reaches further
  int spareMode = 0;             // not read
  int lowPassFilter = 0;         // the receiver low-pass filters are in effect
  int centralReceiverLock = 1;   // 1: a circular loop keeps a central receiver unless zero-coupled
  int segmentedLoop = 0;         // the Segmented_loop setting
  int directTransform = 0;       // 1: loop responses call the plain Hankel transform
  int reservedMode = 0;          // not read
  // Threads of the solver's own loops over times and derivative columns; 1 runs them on the calling
  // thread, and so does a solve inside an active parallel region. The results do not depend on it.
  int solverThreads = 1;
};

// How derivative columns divide among the parameter types. Column blocks follow in this order,
// each from the top layer (or top boundary) down.
struct DerivativeColumnLayout {
  int totalColumns = 0;        // sum of the seven counts below
  int resistivityColumns = 0;  // one per layer: derivative with respect to conductivity (S/m)
  int thicknessColumns = 0;    // layer count - 1, or 0 when thickness columns are off
  int txHeightColumn = 0;      // 0 or 1
  int rxTxDistColumn = 0;      // 0 or 1
  int ipChargeColumns = 0;     // one per layer with IP, else 0
  int ipTauColumns = 0;
  int ipPowerColumns = 0;
};

// What a solver fills. derivatives holds column c, sample k at c * sampleCount + k.
struct ForwardSolverOutput {
  int sampleCount = 0;
  std::vector<double> times;     // s, ascending
  std::vector<double> response;  // raw step response per unit moment at each time
  std::vector<double> derivatives;
  DerivativeColumnLayout layout;
};

// The raw solve handed back to the forward pass: a deep copy of ForwardSolverOutput with the layout
// ints in front. Without derivatives the counts are 0 and derivatives is empty.
struct RawForwardResult {
  int sampleCount = 0;
  int totalColumns = 0;
  int resistivityColumns = 0;
  int thicknessColumns = 0;
  int txHeightColumn = 0;
  int rxTxDistColumn = 0;
  int ipChargeColumns = 0;
  int ipTauColumns = 0;
  int ipPowerColumns = 0;
  std::vector<double> times;
  std::vector<double> response;
  std::vector<double> derivatives;  // column-major, sampleCount values per column
};

}  // namespace inversion

// Records shared by the forward solvers (FHT, Laplace) and the forward pass.
//
// The forward pass fills EarthModel, LoopGeometry, FilterRepetitionConfig, RequestedTimes and
// ForwardOptions for one model position and one transmitter/receiver configuration; the solvers
// read them (never change them) and return a RawForwardResult. Units are SI throughout.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace inversion {

// The layered model of one model position; the last layer is the half-space.
struct EarthModel {
  int layer_count = 0;              // number of layers n, half-space included
  std::vector<double> resistivity;  // ohm-m, top first; solvers use 1/resistivity as conductivity
  std::vector<double> top_depth;    // m: 0 for the first layer, then the running sum of thicknesses
  std::vector<double> ip_cha;       // Cole-Cole chargeability per layer (shorter vector: missing = 0)
  std::vector<double> ip_tau;       // Cole-Cole time constant per layer, s
  std::vector<double> ip_pow;       // Cole-Cole frequency exponent per layer
};

// Transmitter and receiver geometry of one solve.
struct LoopGeometry {
  double loop_area = 0.0;  // m^2
  double rx_offset = 0.0;  // horizontal distance loop centre -> receiver, m
  int zero_coupled = 0;    // the Zero_Coupled setting
  // Weights of the two transmitter-height and the two receiver-height slots (the forward pass
  // sets 1, 0 and 1, 0 so that only the first slot of each counts).
  std::array<int, 2> tx_height_weight{1, 0};
  std::array<int, 2> rx_height_weight{1, 0};
  std::array<double, 2> tx_height{0.0, 0.0};  // m, both slots hold the transmitter height
  std::array<double, 2> rx_height{0.0, 0.0};  // m, both slots hold the receiver height
  std::vector<double> corners_x;              // loop corners in order, m (closed back to the first)
  std::vector<double> corners_y;
  double rx_dx = 0.0;  // receiver position relative to the loop centre, frame of the corners, m
  double rx_dy = 0.0;
  double reserved = 0.0;  // set to 0 by the forward pass, not read by the solvers
};

// Receiver low-pass filters and repetition rate of one solve.
struct FilterRepetitionConfig {
  std::vector<double> cutoff_hz;     // first-order low-pass cut-offs, Hz; entries <= 0 are ignored
  double half_inverse_period = 0.0;  // 0.5 / PeriodTime when PeriodTime > 0, else 0 (Hz)
};

// Times a caller may ask for; always empty from the forward pass, the solvers choose their own grid.
struct RequestedTimes {
  std::vector<double> times;
  std::vector<double> values;
};

// Per-solve options: fifteen ints, each 0 or 1. Defaults are the values the forward pass uses for
// the fields it does not derive from the job.
struct ForwardOptions {
  int fixed_thickness = 0;        // 1: no thickness columns
  int ip_active = 0;              // some IP_Cha, IP_Tau or IP_Pow parameter is inverted
  int output_mode = 0;            // 1: the FHT solver returns the negative time derivative
  int want_derivatives = 0;       // derivative columns wanted
  int numerical_derivatives = 0;  // finite-difference columns instead of analytic ones
  int adjoint_derivatives = 0;    // NBC_Adjoint_Derivative: 1 selects the narrow (adjoint) kernels
  int txheight_column = 0;        // a TxHeight column is wanted
  int rxtxdist_column = 0;        // an RxTxDist column is wanted
  int waveform_repetition = 0;    // periodic repetition: the time grid reaches further
  int spare_mode = 0;             // not read
  int lowpass_filter = 0;         // the receiver low-pass filters are in effect
  int central_receiver_lock = 1;  // 1: a circular loop keeps a central receiver unless zero-coupled
  int segmented_loop = 0;         // the Segmented_loop setting
  int direct_transform = 0;       // 1: loop responses call the plain Hankel transform
  int reserved_mode = 0;          // 1 forces the wide sensitivity kernels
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

// The Laplace-domain solver's own records: the layered model, the wire-segment transmitter, the
// configuration of one solve and the result of one solve.
#pragma once

#include <string>
#include <vector>

namespace inversion {

struct LaplaceEarthModel {
  int layerCount = 0;
  std::vector<double> resistivity;   // ohm-m, layerCount values
  std::vector<double> thickness;     // m, layerCount - 1 values
  std::vector<double> conductivity;  // S/m, 1 / resistivity
  std::vector<double> layerFactor;   // multiplies each conductivity in the kernel (1)
};

// One straight piece of transmitter wire in the loop plane (z = 0), m.
struct WireSegment {
  double startX = 0.0, startY = 0.0, startZ = 0.0;
  double endX = 0.0, endY = 0.0, endZ = 0.0;
};

inline constexpr int kWireLoopSource = 73;  // a closed loop of straight segments carrying unit current

struct LaplaceTxSource {
  int sourceType = kWireLoopSource;
  double x = 0.0, y = 0.0, z = 0.0;  // m; z points down, so a transmitter in the air has z < 0
  std::vector<WireSegment> segments;
};

inline constexpr int kVerticalField = 3;

struct LaplaceForwardConfig {
  LaplaceTxSource source;
  double rxX = 0.0, rxY = 0.0, rxZ = 0.0;  // m, z = -receiver height
  int fieldComponent = kVerticalField;
  std::vector<double> times;    // s, ascending
  std::vector<double> cutoffs;  // Hz, the positive low-pass cut-offs in order
};

struct LaplaceForwardResult {
  std::vector<double> times;
  std::vector<double> response;
  int sampleCount = 0;
  bool success = false;
  std::string message;
};

}  // namespace inversion

// The layered models and the per-system analysis results that pass between
// the window, the measuring system and the engine runs. Plain records: every
// instance owns its arrays.
#pragma once

#include <string>
#include <vector>

namespace quarvel {

// A layered earth: N resistivities (ohm-m, top first, the last the
// half-space) and N-1 thicknesses (m). The defaults are the application's
// default true model.
struct TrueModClass {
  std::vector<double> Res_start{80, 30, 150};
  std::vector<double> Thk_start{70, 140};
  std::vector<double> Vcon;  // vertical constraint per interface (start models only)
  std::string color = "red";
  std::string label = "label";
};

// The two end points of a moment's noise line: times (s) and noise levels
// (V/m²) at the first and the last gate. Empty until the noise step ran.
struct NoiseLine {
  std::vector<double> time;
  std::vector<double> level;
};

// What one analysis of one system produces. DataFit and doi are -999 until a
// run has stored a result.
struct ModelClass {
  std::vector<double> Res_inv;
  std::vector<double> Thk_inv;
  std::vector<double> Dep_inv;  // kept empty
  double DataFit = -999;
  double doi = -999;
  std::string color = "blue";
  std::string label = "label";

  std::vector<bool> mask_dBdt_LM;    // true: the gate takes part in the inversion
  std::vector<double> dBdt_LM;       // per unit transmitter moment
  std::vector<double> std_LM;        // relative standard deviation
  std::vector<double> time_open_LM;  // s
  std::vector<double> time_close_LM;
  std::vector<double> time_center_LM;
  int moment_LM = 1;  // kept at 1
  NoiseLine noiseModel_LM;

  std::vector<bool> mask_dBdt_HM;
  std::vector<double> dBdt_HM;
  std::vector<double> std_HM;
  std::vector<double> time_open_HM;
  std::vector<double> time_close_HM;
  std::vector<double> time_center_HM;
  int moment_HM = 1;
  NoiseLine noiseModel_HM;
};

}  // namespace quarvel

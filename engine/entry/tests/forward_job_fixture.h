// The forward job of the batch-run tests, in the shape the GUI writes.
#pragma once

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarvel_test {

inline constexpr int kGates = 12;

// A forward job in the shape the GUI writes: the true model 80, 30, 150 ohm-m over 70 and 140 m, one dataset of
// placeholder data, a 40 m square loop with a central receiver, IteMax 0 and no DOI.
inline nlohmann::json ForwardJob() {
  nlohmann::json job = nlohmann::json::parse(R"({
    "Model_position": [{
      "XYZ": [0.0, 0.0, 0.0], "LineNum": 0, "StaNum": 0,
      "Model_start": {"Res": [80.0, 30.0, 150.0], "Thk": [70.0, 140.0]},
      "N_DataSet": 1,
      "DataSet": [{
        "ResponseType": 2, "GateShape": 1, "GateShapePar1": 0.0,
        "LP_Filter": {"N_Filt": 1, "CutOff": [300000.0]},
        "Waveform": {"Time": [-0.0025, -0.0024, -1.5e-05, 0.0], "Amplitude": [0.0, 1.0, 1.0, 0.0],
                     "PeriodTime": 0.01},
        "RxTxGeo": {"TxLoop_Area": 1600.0, "RxCoil_XYZPos": [0.0, 0.0, 0.0], "TxLoop_XYZPos": [0.0, 0.0, 0.0],
                    "TxLoop_CornersX": [-20.0, 20.0, 20.0, -20.0], "TxLoop_CornersY": [-20.0, -20.0, 20.0, 20.0]}
      }],
      "VCon_Res": [0.5, 0.5]
    }],
    "N_Model_position": 1, "N_Layer": 3, "Smooth_model": false, "IP_model": false, "TxHeight_inv": false,
    "RxTxdist_inv": false, "EPSG": 0,
    "Orvex_Settings": {"DOIdepthMax": 600, "NormType_VerticalCon": 2, "IteMax": 0, "DOIcalc": false,
                       "DOIreUseG": false}
  })");
  std::vector<double> open, centre, close;
  for (int i = 0; i < kGates; ++i) {
    const double t = 1e-5 * std::pow(10.0, 2.0 * i / (kGates - 1));
    open.push_back(t / 1.1);
    centre.push_back(t);
    close.push_back(t * 1.1);
  }
  nlohmann::json& dataset = job["Model_position"][0]["DataSet"][0];
  dataset["dBdt_Inp"] = std::vector<double>(kGates, 999.0);
  dataset["Std_Inp"] = std::vector<double>(kGates, 0.03);
  dataset["Time_Cen"] = centre;
  dataset["Time_Open"] = open;
  dataset["Time_Close"] = close;
  return job;
}

}  // namespace quarvel_test

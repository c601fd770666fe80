// The forward job of the batch-run tests, in the shape the GUI writes, and the program folder they run in.
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarvel_test {

inline constexpr int kGates = 12;

// The shipped GUI settings in the program folder.
inline std::filesystem::path ShippedSettings() {
  return std::filesystem::path(QUARVEL_PROGRAM_DIR) / "OrvexCode" / "Orvex_settings_Quarvel.json";
}

// Every file and folder under `dir`, by its path relative to `dir` (links named, not followed), sorted.
inline std::vector<std::string> FilesUnder(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(e.path().lexically_relative(dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One dataset of the GUI's central-loop system: a 40 m square loop with a central receiver and kGates gates
// from 10 us to 1 ms, with the given data (placeholder values when empty) and relative STD.
inline nlohmann::json ForwardDataset(const std::vector<double>& data, double std_rel) {
  nlohmann::json d = nlohmann::json::parse(R"({
    "ResponseType": 2, "GateShape": 1, "GateShapePar1": 0.0,
    "LP_Filter": {"N_Filt": 1, "CutOff": [300000.0]},
    "Waveform": {"Time": [-0.0025, -0.0024, -1.5e-05, 0.0], "Amplitude": [0.0, 1.0, 1.0, 0.0], "PeriodTime": 0.01},
    "RxTxGeo": {"TxLoop_Area": 1600.0, "RxCoil_XYZPos": [0.0, 0.0, 0.0], "TxLoop_XYZPos": [0.0, 0.0, 0.0],
                "TxLoop_CornersX": [-20.0, 20.0, 20.0, -20.0], "TxLoop_CornersY": [-20.0, -20.0, 20.0, 20.0]}
  })");
  std::vector<double> open, centre, close;
  for (int i = 0; i < kGates; ++i) {
    const double t = 1e-5 * std::pow(10.0, 2.0 * i / (kGates - 1));
    open.push_back(t / 1.1);
    centre.push_back(t);
    close.push_back(t * 1.1);
  }
  d["dBdt_Inp"] = data.empty() ? std::vector<double>(kGates, 999.0) : data;
  d["Std_Inp"] = std::vector<double>(kGates, std_rel);
  d["Time_Cen"] = centre;
  d["Time_Open"] = open;
  d["Time_Close"] = close;
  return d;
}

// A forward job in the shape the GUI writes: the true model 80, 30, 150 ohm-m over 70 and 140 m, one dataset of
// placeholder data, IteMax 0 and no DOI.
inline nlohmann::json ForwardJob() {
  nlohmann::json job = nlohmann::json::parse(R"({
    "Model_position": [{
      "XYZ": [0.0, 0.0, 0.0], "LineNum": 0, "StaNum": 0,
      "Model_start": {"Res": [80.0, 30.0, 150.0], "Thk": [70.0, 140.0]},
      "N_DataSet": 1,
      "VCon_Res": [0.5, 0.5]
    }],
    "N_Model_position": 1, "N_Layer": 3, "Smooth_model": false, "IP_model": false, "TxHeight_inv": false,
    "RxTxdist_inv": false, "EPSG": 0,
    "Orvex_Settings": {"DOIdepthMax": 600, "NormType_VerticalCon": 2, "IteMax": 0, "DOIcalc": false,
                       "DOIreUseG": false}
  })");
  job["Model_position"][0]["DataSet"] = nlohmann::json::array({ForwardDataset({}, 0.03)});
  return job;
}

}  // namespace quarvel_test

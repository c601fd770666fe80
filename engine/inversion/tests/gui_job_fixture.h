// Jobs shaped like the ones the GUI writes: one model position, a low-moment and a high-moment dataset of
// one central-loop system with its waveforms, low-pass filter and tapered gates, ResponseType 2.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/input/input_model.h"
#include "engine/input/settings_reader.h"

namespace inversion::testing {

struct GuiSystem {
  double side = 40.0;                     // square loop, m
  std::vector<double> cutoffs = {4.5e5};  // first-order low-pass filters, Hz
  std::vector<double> lm_wave_time = {-5e-4, -4.9e-4, 0.0, 2.5e-6};
  std::vector<double> lm_wave_amp = {0.0, 1.0, 1.0, 0.0};
  double lm_period = 2.5e-3;
  std::vector<double> hm_wave_time = {-4e-3, -3.9e-3, 0.0, 1.2e-5};
  std::vector<double> hm_wave_amp = {0.0, 1.0, 1.0, 0.0};
  double hm_period = 2e-2;
  double lm_first = 1e-5, lm_last = 8e-4;  // gate centres, s
  double hm_first = 8e-5, hm_last = 8e-3;
  int lm_gates = 16, hm_gates = 22;
  double taper = 0.3;  // GateShapePar1
};

// A second system: a 100 m loop with a longer low-moment ramp and later gates.
inline GuiSystem LargeLoopSystem() {
  GuiSystem sys;
  sys.side = 100.0;
  sys.cutoffs = {2.5e5, 1.2e6};
  sys.lm_wave_time = {-1e-3, -9.7e-4, 0.0, 6e-6};
  sys.hm_wave_time = {-8e-3, -7.8e-3, 0.0, 3.5e-5};
  sys.hm_period = 4e-2;
  sys.lm_first = 2e-5;
  sys.lm_last = 1.2e-3;
  sys.hm_first = 1.5e-4;
  sys.hm_last = 1.5e-2;
  sys.taper = 0.5;
  return sys;
}

inline std::vector<double> GateCentres(double first, double last, int n) {
  std::vector<double> c(n);
  for (int i = 0; i < n; ++i) c[i] = first * std::pow(last / first, static_cast<double>(i) / (n - 1));
  return c;
}

inline nlohmann::json GuiDataset(const GuiSystem& sys, bool high_moment, const std::vector<double>& data,
                                 const std::vector<double>& std_rel) {
  const std::vector<double> centres = high_moment ? GateCentres(sys.hm_first, sys.hm_last, sys.hm_gates)
                                                  : GateCentres(sys.lm_first, sys.lm_last, sys.lm_gates);
  std::vector<double> open, close;
  for (double c : centres) {
    open.push_back(c / 1.08);
    close.push_back(c * 1.08);
  }
  const double h = sys.side / 2;
  nlohmann::json d;
  d["dBdt_Inp"] = data.empty() ? std::vector<double>(centres.size(), 999.0) : data;
  d["Std_Inp"] = std_rel.empty() ? std::vector<double>(centres.size(), 0.03) : std_rel;
  d["Time_Cen"] = centres;
  d["Time_Open"] = open;
  d["Time_Close"] = close;
  d["ResponseType"] = 2;
  d["GateShape"] = 1;
  d["GateShapePar1"] = sys.taper;
  d["LP_Filter"] = {{"N_Filt", sys.cutoffs.size()}, {"CutOff", sys.cutoffs}};
  d["Waveform"] = {{"Time", high_moment ? sys.hm_wave_time : sys.lm_wave_time},
                   {"Amplitude", high_moment ? sys.hm_wave_amp : sys.lm_wave_amp},
                   {"PeriodTime", high_moment ? sys.hm_period : sys.lm_period}};
  d["RxTxGeo"] = {{"TxLoop_Area", sys.side * sys.side},
                  {"RxCoil_XYZPos", {0.0, 0.0, 0.0}},
                  {"TxLoop_XYZPos", {0.0, 0.0, 0.0}},
                  {"TxLoop_CornersX", {h, -h, -h, h}},
                  {"TxLoop_CornersY", {h, h, -h, -h}}};
  return d;
}

// The job document: Smooth_model and IteMax as the GUI sets them for a forward (false, 0) or an inversion run.
inline nlohmann::json GuiJob(const std::vector<double>& res, const std::vector<double>& thk, bool smooth,
                             const std::vector<nlohmann::json>& datasets, double vcon = 1.8) {
  nlohmann::json pos;
  pos["XYZ"] = {0.0, 0.0, 0.0};
  pos["LineNum"] = 0;
  pos["StaNum"] = 0;
  pos["Model_start"] = {{"Res", res}, {"Thk", thk}};
  pos["N_DataSet"] = datasets.size();
  pos["DataSet"] = datasets;
  pos["VCon_Res"] = std::vector<double>(res.size() > 0 ? res.size() - 1 : 0, vcon);
  nlohmann::json job;
  job["Model_position"] = {pos};
  job["N_Model_position"] = 1;
  job["N_Layer"] = res.size();
  job["Smooth_model"] = smooth;
  job["IP_model"] = false;
  job["TxHeight_inv"] = false;
  job["RxTxdist_inv"] = false;
  job["EPSG"] = 0;
  return job;
}

// The engine settings the GUI passes, as shipped.
inline EngineSettings QuarvelSettings() {
  const std::filesystem::path path =
      std::filesystem::path(QUARVEL_SOURCE_DIR) / "engine/input/settings/Orvex_settings_Quarvel.json";
  std::ifstream in(path);
  return ReadSettingsFile(nlohmann::json::parse(in), path);
}

// Logarithmically growing layers down to max_depth, as the GUI builds its start model.
inline std::vector<double> LogThicknesses(int n_layers, double first, double max_depth) {
  const int n = n_layers - 1;
  double lo = 1.0, hi = 2.0;
  auto depth = [&](double q) {
    double d = 0.0, t = first;
    for (int i = 0; i < n; ++i, t *= q) d += t;
    return d;
  };
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (lo + hi);
    (depth(mid) < max_depth ? lo : hi) = mid;
  }
  std::vector<double> thk;
  double t = first;
  for (int i = 0; i < n; ++i, t *= lo) thk.push_back(t);
  return thk;
}

// Resistivity of a layered model at a depth.
inline double ResistivityAt(const std::vector<double>& res, const std::vector<double>& thk, double z) {
  double top = 0.0;
  for (size_t i = 0; i < thk.size(); ++i) {
    if (z < top + thk[i]) return res[i];
    top += thk[i];
  }
  return res.back();
}

// The true model's resistivities at the centres of the layers of thicknesses start_thk, and its
// half-space below them.
inline std::vector<double> ResistivitiesAtCentres(const std::vector<double>& res, const std::vector<double>& thk,
                                                  const std::vector<double>& start_thk) {
  std::vector<double> out;
  double top = 0.0;
  for (double t : start_thk) {
    out.push_back(ResistivityAt(res, thk, top + t / 2));
    top += t;
  }
  out.push_back(res.back());
  return out;
}

}  // namespace inversion::testing

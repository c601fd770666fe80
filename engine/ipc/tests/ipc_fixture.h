// A sounding in the job-file form for the IPC tests: one position of the GUI's central-loop system with a
// low-moment and a high-moment dataset over a smooth decay, and the shipped GUI settings shortened to a few
// iterations without DOI, so an inversion request stays quick.
#pragma once

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/inversion/tests/gui_job_fixture.h"

namespace inversion::testing {

// dB/dt of a late-time-like decay t^-2.5 at the system's gate centres.
inline std::vector<double> DecayData(const GuiSystem& sys, bool high_moment) {
  const std::vector<double> centres = high_moment ? GateCentres(sys.hm_first, sys.hm_last, sys.hm_gates)
                                                  : GateCentres(sys.lm_first, sys.lm_last, sys.lm_gates);
  std::vector<double> d;
  for (double t : centres) d.push_back(1e-8 * std::pow(t / 1e-4, -2.5));
  return d;
}

// The job with one position of `layers` layers (smooth: fixed thicknesses) over 120 m.
inline nlohmann::json SoundingJob(int layers = 6, bool smooth = true) {
  const GuiSystem sys;
  const std::vector<double> thk = LogThicknesses(layers, 5.0, 120.0);
  return GuiJob(std::vector<double>(layers, 50.0), thk, smooth,
                {GuiDataset(sys, false, DecayData(sys, false), {}), GuiDataset(sys, true, DecayData(sys, true), {})});
}

inline nlohmann::json SoundingPosition(int layers = 6, bool smooth = true) {
  return SoundingJob(layers, smooth)["Model_position"][0];
}

// "ModelInversion" parameters by name with every filter off and no minimum number of gates.
inline nlohmann::json ModelInversionParams(const nlohmann::json& position, int layers, int model_type) {
  return {{"model_position", position},
          {"layers", layers},
          {"model_type", model_type},
          {"std_max", -1},
          {"min_dBdt", -1},
          {"smoothness_threshold", -1},
          {"smoothness_n_skip", 0},
          {"smoothness_n_back_step", 0},
          {"min_number_of_datapoints", 0}};
}

// The shipped GUI settings document with IteMax 3 and no DOI.
inline nlohmann::json QuickSettingsDocument() {
  std::ifstream in(std::string(QUARVEL_SOURCE_DIR) + "/engine/input/settings/Orvex_settings_Quarvel.json");
  nlohmann::json settings = nlohmann::json::parse(in);
  settings["IteMax"] = 3;
  settings["DOIcalc"] = false;
  return settings;
}

}  // namespace inversion::testing

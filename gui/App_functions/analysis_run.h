// One analysis of one measuring system against the input model: a forward
// run for synthetic data, their uncertainties and gate masks from the noise
// model, a smooth many-layer start model, and the inversion of the data.
// Everything is left in the system's Model.
#pragma once

#include <filesystem>
#include <string>

#include "gui/App_functions/default_settings.h"
#include "gui/App_functions/model_records.h"
#include "gui/App_functions/paths.h"
#include "gui/App_functions/system_class.h"

namespace quarvel {

// What the window hands to an analysis.
struct AnalysisSetup {
  const TrueModClass& TrueMod;        // the input model
  std::filesystem::path OrvexFolder;  // work folder for fwr.json and inv.json
  const DefaultClass& App_setting;
  // Noise-level and stack-time factors of the two slots; a system labelled
  // "System 2" takes slot 2's, any other slot 1's.
  double Noise_Level_Fac1 = 1.0;
  double Noise_Level_Fac2 = 1.0;
  double StackTime_Fac1 = 1.0;
  double StackTime_Fac2 = 1.0;
  std::filesystem::path program_folder = GetProgramFolder();
};

// The vertical-constraint norm of a slot's model type: 1 (L1) for "Blocky" in
// any letter case, else 2 (L2).
int ModelNorm(const std::string& model_type);

// MaxDepth = Moment_HM^0.2 x Scaling_MaxDepth; a negative Thk_1layer becomes
// MaxDepth x Scaling_1layer / Nlayer_inv; DOIMaxDepth = round-half-even(1.3 x
// MaxDepth). Then the forward run, get_data_std, the start model (Log_Thk_Mod,
// Start_model_from_layered_model, Vcon at every interface) and the inversion
// run. Throws ValueError naming Inv_Nlayer outside 2 .. 128 and naming
// Inv_Tkh_1layer when the first thickness is not above 0 and below MaxDepth
// (both before any run), and whatever the steps throw; a failed step leaves
// what the earlier ones wrote.
void Orvex_fwr_std_inv(SystemClass& TEMsys, const AnalysisSetup& app, int Nlayer_inv, double Vcon, double Thk_1layer,
                       double Scaling_MaxDepth, double Scaling_1layer);

// Uncertainties, noise lines and masks (deviation at most Fwr_Max_DataError
// and a positive response) of both moments from the forward data in TEMsys.Model. The single-transient
// noise level is halved for a loop whose x side is 80 m or more.
void get_data_std(SystemClass& TEMsys, const AnalysisSetup& app);

}  // namespace quarvel

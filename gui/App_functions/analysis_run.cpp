/*
 * Runs one synthetic analysis: the true model is sent through a forward run, the resulting data
 * get uncertainties and gate masks, and a many-layer start model is then inverted against them.
 * TEMsys.Model carries the data from step to step, so the order is fixed: get_data_std needs the
 * forward responses, and the inversion comes after the masks are set. Layer count and depths are
 * checked before the first run.
 */
#include "gui/App_functions/analysis_run.h"

#include <cctype>
#include <cmath>

#include "gui/App_functions/layered_model.h"
#include "gui/App_functions/noise_model.h"
#include "gui/App_functions/orvex_run.h"
#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/number_text.h"

namespace quarvel {

using wqb::protocol::format_double;
using wqb::protocol::ValueError;

namespace {

// A used gate has a deviation of at most max_error and a positive response: the inversion fits the logarithm of
// the data.
std::vector<bool> UsedGates(const std::vector<double>& std_dev, const std::vector<double>& dBdt, double max_error) {
  std::vector<bool> mask(std_dev.size());
  // A deviation that is NaN fails the comparison, so its gate is left out. dBdt must have at least
  // as many entries as std_dev.
  for (size_t i = 0; i < std_dev.size(); ++i) mask[i] = std_dev[i] <= max_error && dBdt[i] > 0;
  return mask;
}

}  // namespace

int ModelNorm(const std::string& model_type) {
  std::string lower = model_type;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be in a plain char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "blocky" ? 1 : 2;
}

void get_data_std(SystemClass& TEMsys, const AnalysisSetup& app) {
  const bool slot2 = TEMsys.Model.label == "System 2";
  const double noise_factor = slot2 ? app.Noise_Level_Fac2 : app.Noise_Level_Fac1;
  const double stack_factor = slot2 ? app.StackTime_Fac2 : app.StackTime_Fac1;
  double noise = app.App_setting.Fwr_NoiseLevel_SingleTransient * noise_factor;
  if (TEMsys.RxTxSpecs.TxLoop_XYLength.x >= 80) noise /= 2;
  ModelClass& m = TEMsys.Model;
  const DefaultClass& s = app.App_setting;
  auto lm = calc_data_std(m.dBdt_LM, m.time_center_LM, TEMsys.Moment_LM,
                          static_cast<double>(TEMsys.StackSize_LM_nom) * stack_factor, s.Fwr_Uniform_error, noise);
  m.std_LM = std::move(lm.first);
  m.noiseModel_LM = std::move(lm.second);
  // Must follow the move into std_LM, since the mask is made from the stored deviations.
  m.mask_dBdt_LM = UsedGates(m.std_LM, m.dBdt_LM, s.Fwr_Max_DataError);
  auto hm = calc_data_std(m.dBdt_HM, m.time_center_HM, TEMsys.Moment_HM,
                          static_cast<double>(TEMsys.StackSize_HM_nom) * stack_factor, s.Fwr_Uniform_error, noise);
  m.std_HM = std::move(hm.first);
  m.noiseModel_HM = std::move(hm.second);
  m.mask_dBdt_HM = UsedGates(m.std_HM, m.dBdt_HM, s.Fwr_Max_DataError);
}

void Orvex_fwr_std_inv(SystemClass& TEMsys, const AnalysisSetup& app, int Nlayer_inv, double Vcon, double Thk_1layer,
                       double Scaling_MaxDepth, double Scaling_1layer) {
  // For example, a moment of 100000 has the fifth root 10, so a scaling of 40 gives 400 m.
  const double MaxDepth = std::pow(TEMsys.Moment_HM, 0.2) * Scaling_MaxDepth;
  if (Nlayer_inv < 2 || Nlayer_inv > 128) {
    throw ValueError("Inv_Nlayer must lie from 2 to 128, not " + std::to_string(Nlayer_inv) + ".");
  }
  // The negated comparisons also refuse NaN, and the upper limit keeps the rounded value within
  // the range of int for DOIMaxDepth.
  if (!(MaxDepth > 0) || !(MaxDepth * 1.3 < 1e9)) {
    throw ValueError("The maximum depth of the inversion model is " + format_double(MaxDepth) +
                     " m; it needs a finite high moment and Inv_MaxDepth_Scaling above 0.");
  }
  // With a depth of 400 m, a scaling of 0.5 and 40 layers the first layer becomes 5 m. A thickness
  // of 0 is not replaced and fails the next check.
  if (Thk_1layer < 0) Thk_1layer = MaxDepth * Scaling_1layer / Nlayer_inv;
  if (!(Thk_1layer > 0) || !(Thk_1layer < MaxDepth)) {
    throw ValueError("Inv_Tkh_1layer gives a first layer of " + format_double(Thk_1layer) +
                     " m; it must lie above 0 and below the maximum depth of " + format_double(MaxDepth) + " m.");
  }
  TEMsys.DOIMaxDepth = static_cast<int>(std::nearbyint(MaxDepth * 1.3));

  Orvex_Fwr_Inv_1mod_LM_HM(TEMsys, app.TrueMod, app.OrvexFolder / "fwr.json", false, app.program_folder);
  get_data_std(TEMsys, app);

  TrueModClass start;
  start.Thk_start = Log_Thk_Mod(Nlayer_inv, MaxDepth, Thk_1layer);
  // Carries the resistivities of the input model over to the new layering, so the thicknesses must
  // be made first.
  start.Res_start = Start_model_from_layered_model(app.TrueMod.Res_start, app.TrueMod.Thk_start, start.Thk_start);
  start.Vcon.assign(start.Thk_start.size(), Vcon);
  Orvex_Fwr_Inv_1mod_LM_HM(TEMsys, start, app.OrvexFolder / "inv.json", true, app.program_folder);
}

}  // namespace quarvel

/*
 * Builds the JSON tree of an engine job from the top down: Serialize calls Position for each model
 * position, Position calls Dataset for each data set, and JobText turns the tree into text. An
 * ordered_json object keeps its keys in insertion order, so moving an assignment here changes the
 * job file. The N_ counts are copied from their fields, not taken from the vector sizes, so
 * whoever fills the job keeps the two in step.
 */
#include "gui/App_functions/job_records.h"

#include "gui/App_functions/json_text.h"

namespace quarvel {

using nlohmann::ordered_json;

namespace {

// An unset value becomes an explicit null, so its key stays in the file. A vector that is set but
// empty still becomes an array.
template <class T>
ordered_json Opt(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json Array(const std::vector<double>& v) { return v.empty() ? ordered_json::array() : ordered_json(v); }

ordered_json Dataset(const TEMDat_C& d) {
  ordered_json o = ordered_json::object();
  o["dBdt_Inp"] = Array(d.dBdt_Inp);
  o["Std_Inp"] = Array(d.Std_Inp);
  o["Time_Cen"] = Array(d.Time_Cen);
  o["Time_Open"] = Array(d.Time_Open);
  o["Time_Close"] = Array(d.Time_Close);
  o["ResponseType"] = d.ResponseType;
  o["GateShape"] = d.GateShape;
  o["GateShapePar1"] = Opt(d.GateShapePar1);
  // Each inner list is a pair that starts with a string, so the library builds an object and not
  // an array of arrays.
  o["LP_Filter"] = {{"N_Filt", d.LP_Filter.N_Filt}, {"CutOff", Opt(d.LP_Filter.CutOff)}};
  o["Waveform"] = {{"Time", Opt(d.Waveform.Time)},
                   {"Amplitude", Opt(d.Waveform.Amplitude)},
                   {"PeriodTime", Opt(d.Waveform.PeriodTime)}};
  o["RxTxGeo"] = {{"TxLoop_Area", d.RxTxGeo.TxLoop_Area},
                  {"RxCoil_XYZPos", Opt(d.RxTxGeo.RxCoil_XYZPos)},
                  {"TxLoop_XYZPos", Opt(d.RxTxGeo.TxLoop_XYZPos)},
                  {"TxLoop_CornersX", Opt(d.RxTxGeo.TxLoop_CornersX)},
                  {"TxLoop_CornersY", Opt(d.RxTxGeo.TxLoop_CornersY)}};
  return o;
}

ordered_json Position(const pos_Mod1D_C& p) {
  ordered_json o = ordered_json::object();
  o["XYZ"] = p.XYZ;
  o["LineNum"] = p.LineNum;
  o["StaNum"] = p.StaNum;
  o["Model_start"] = {{"Res", Array(p.Model_start.Res)}, {"Thk", Array(p.Model_start.Thk)}};
  o["N_DataSet"] = p.N_DataSet;
  // Set before the loop, so that a position without data sets still has the key, with an empty
  // array.
  o["DataSet"] = ordered_json::array();
  for (const TEMDat_C& d : p.DataSet) o["DataSet"].push_back(Dataset(d));
  o["VCon_Res"] = Array(p.VCon_Res);
  return o;
}

}  // namespace

ordered_json Serialize(const ModAll_C& job) {
  ordered_json o = ordered_json::object();
  o["Model_position"] = ordered_json::array();
  for (const pos_Mod1D_C& p : job.Model_position) o["Model_position"].push_back(Position(p));
  o["N_Model_position"] = job.N_Model_position;
  o["N_Layer"] = job.N_Layer;
  o["Smooth_model"] = job.Smooth_model;
  o["IP_model"] = job.IP_model;
  o["TxHeight_inv"] = job.TxHeight_inv;
  o["RxTxdist_inv"] = job.RxTxdist_inv;
  o["EPSG"] = job.EPSG;
  const InversionSettings& s = job.Orvex_Settings;
  o["Orvex_Settings"] = {{"DOIdepthMax", s.DOIdepthMax}, {"NormType_VerticalCon", s.NormType_VerticalCon},
                         {"IteMax", s.IteMax},           {"DOIcalc", s.DOIcalc},
                         {"DOIreUseG", s.DOIreUseG},     {"LogData", s.LogData}};
  return o;
}

// A NaN inside an array is reported under the array's key, for example dBdt_Inp.
std::string JobText(const ModAll_C& job) { return DumpJsonText(Serialize(job), 2); }

}  // namespace quarvel

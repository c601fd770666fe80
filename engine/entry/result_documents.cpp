/*
 * Builds the full and the minimal result document by copying the JSON objects kept from the job
 * file and setting the computed keys over them. Both builders work from the outside in: the root,
 * then a copy for each position, then one for each of its datasets. The copy has to come before
 * the assignments, since an assigned key replaces the job file's value of that name. Nothing is
 * written to disk and the records are only read.
 */
#include "engine/entry/result_documents.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "engine/input/kept_json.h"
#include "engine/input/parameter_types.h"

namespace inversion {

namespace {

using nlohmann::json;

// The floor for arguments of a logarithm, and the smallest weight PositionDataFit will divide by.
constexpr double kTiny = 1e-30;

// A kept JSON value when it is an object, else an empty object.
json ObjectCopy(json kept) { return kept.is_object() ? std::move(kept) : json::object(); }

// The inverted sequence when there is one, else the start model's.
const std::vector<double>& ModelOrStart(const InversionModel* model, const std::vector<double> InversionModel::*field,
                                        const std::vector<double>& start) {
  // The choice is made per field, so a model that holds only resistivities still takes its
  // thicknesses from the start model. The result refers to the caller's vectors and is valid only
  // as long as they are.
  return model && !(model->*field).empty() ? model->*field : start;
}

// Running sums, one per thickness: {2, 3, 5} gives {2, 5, 10}, and no thicknesses give an empty
// array.
json CumulativeDepths(const std::vector<double>& thicknesses) {
  json depths = json::array();
  double depth = 0.0;
  for (double t : thicknesses) {
    depth += t;
    depths.push_back(depth);
  }
  return depths;
}

// The five arrays are set even when empty, so an empty record array replaces the job file's array
// of that key with [].
json FullDataset(const DatasetRecord& record) {
  json dataset = ObjectCopy(KeptJsonValue(record.input_json));
  dataset["dBdt_Inp"] = JsonArrayFromDoubles(record.dBdt_Inp);
  dataset["Std_Inp"] = JsonArrayFromDoubles(record.Std_Inp);
  dataset["dBdt_Fwr"] = JsonArrayFromDoubles(record.dBdt_Fwr);
  dataset["Time_Open"] = JsonArrayFromDoubles(record.Time_Open);
  dataset["Time_Close"] = JsonArrayFromDoubles(record.Time_Close);
  // The job file's own value stays; without one the record's text, when it has any. With neither there is
  // nothing to report and the key stays out.
  if (!dataset.contains("MomentType") && !record.MomentType.empty()) dataset["MomentType"] = record.MomentType;
  return dataset;
}

json ModelResult(const ModelPositionRecord& position, const InversionModel* model, bool ip_model) {
  const ModelStartValues& start = position.Model_start;
  json result = json::object();
  // Chosen once, so that "Dep" is summed from exactly the thicknesses written as "Thk".
  const std::vector<double>& thk = ModelOrStart(model, &InversionModel::thk, start.Thk);
  result["Res"] = JsonArrayFromDoubles(ModelOrStart(model, &InversionModel::res, start.Res));
  result["Thk"] = JsonArrayFromDoubles(thk);
  result["Dep"] = CumulativeDepths(thk);
  // The inverted geometry, when the job inverts it.
  if (model && model->tx_height) result["TxHeight"] = *model->tx_height;
  if (model && model->rxtx_dist) result["RxTxDist"] = *model->rxtx_dist;
  // A position without a model reports no IP values here, even when its start model has them. With
  // a model, each parameter falls back to the start values separately, and is left out when both
  // are empty.
  if (ip_model && model) {
    const struct {
      const char* key;
      const std::vector<double> InversionModel::*field;
      const std::vector<double>& start;
    } ip[] = {{"IP_Cha", &InversionModel::ip_cha, start.IP_Cha},
              {"IP_Tau", &InversionModel::ip_tau, start.IP_Tau},
              {"IP_Pow", &InversionModel::ip_pow, start.IP_Pow}};
    for (const auto& p : ip) {
      const std::vector<double>& values = ModelOrStart(model, p.field, p.start);
      if (!values.empty()) result[p.key] = JsonArrayFromDoubles(values);
    }
  }
  return result;
}

json FullPosition(const ModelPositionRecord& record, const InversionModel* model, bool ip_model, bool log_data) {
  json position = ObjectCopy(KeptJsonValue(record.input_json));
  position["XYZ"] = JsonArrayFromDoubles(record.XYZ);
  position["LineNum"] = record.LineNum;
  position["StaNum"] = record.StaNum;
  // The stored or computed fit is kept to hundredths: 1.2345 becomes 123.45, then 123, then 1.23.
  position["DataFit"] = RoundToStep(PositionDataFit(record, log_data), 100.0, 0.01);
  position["DOI"] = RoundedInt32OrNull(record.DOI);
  // Without the IP model these keys are not touched, so values the job file gave under the same
  // names remain.
  if (ip_model) {
    position["DOI_IP_Cha"] = RoundedInt32OrNull(record.DOI_IP_Cha);
    position["DOI_IP_Tau"] = RoundedInt32OrNull(record.DOI_IP_Tau);
    position["DOI_IP_Pow"] = RoundedInt32OrNull(record.DOI_IP_Pow);
  }
  json datasets = json::array();
  for (const DatasetRecord& dataset : record.DataSet) datasets.push_back(FullDataset(dataset));
  position["DataSet"] = std::move(datasets);
  position["Model_result"] = ModelResult(record, model, ip_model);
  return position;
}

// Starts from an empty object rather than from kept JSON, so only the keys set here appear. "Res"
// and "Thk" are written even when empty; the others only when the record holds them.
json StartModel(const ModelStartValues& start) {
  json model = json::object();
  model["Res"] = JsonArrayFromDoubles(start.Res);
  model["Thk"] = JsonArrayFromDoubles(start.Thk);
  if (!start.IP_Cha.empty()) model["IP_Cha"] = JsonArrayFromDoubles(start.IP_Cha);
  if (!start.IP_Tau.empty()) model["IP_Tau"] = JsonArrayFromDoubles(start.IP_Tau);
  if (!start.IP_Pow.empty()) model["IP_Pow"] = JsonArrayFromDoubles(start.IP_Pow);
  if (start.TxHeight) model["TxHeight"] = *start.TxHeight;
  if (start.RxTxDist) model["RxTxDist"] = *start.RxTxDist;
  return model;
}

json MinimalPosition(const ModelPositionRecord& record) {
  json position = ObjectCopy(KeptJsonValue(record.input_json));
  position["XYZ"] = JsonArrayFromDoubles(record.XYZ);
  position["LineNum"] = record.LineNum;
  position["StaNum"] = record.StaNum;
  position["Model_start"] = StartModel(record.Model_start);
  json datasets = json::array();
  for (const DatasetRecord& record_dataset : record.DataSet) {
    json dataset = ObjectCopy(DatasetJsonAsRead(record_dataset));
    // The predicted response has its own key in this layout, whereas the full layout puts it under
    // "dBdt_Fwr".
    dataset["Predicted_dBdt"] = JsonArrayFromDoubles(record_dataset.dBdt_Fwr);
    dataset["Times"] = JsonArrayFromDoubles(record_dataset.Times);
    datasets.push_back(std::move(dataset));
  }
  position["DataSet"] = std::move(datasets);
  return position;
}

}  // namespace

// A whole number stays a float in the tree and is written as "5.0". NaN and infinity are also
// stored as they are, and become null only when FormatJsonDouble writes them.
json JsonArrayFromDoubles(const std::vector<double>& values) {
  json array = json::array();
  for (double v : values) array.push_back(v);
  return array;
}

// step has to be the reciprocal of scale for the value to keep its size: with 1000 and 0.001,
// 2.71828 becomes 2718 and then 2.718.
double RoundToStep(double x, double scale, double step) { return std::round(x * scale) * step; }

json RoundedInt32OrNull(double x) {
  // Rounding comes before the range check, so 2147483647.4 is kept and 2147483647.5 gives null.
  // The check must precede the cast, because converting an out-of-range double to an integer is
  // undefined.
  const double r = std::round(x);
  if (!std::isfinite(r) || r < std::numeric_limits<std::int32_t>::min() ||
      r > std::numeric_limits<std::int32_t>::max()) {
    return nullptr;
  }
  return static_cast<std::int32_t>(r);
}

double PositionDataFit(const ModelPositionRecord& position, bool log_data) {
  if (position.DataFit > 0) return position.DataFit;
  double sum = 0.0;
  std::uint64_t count = 0;
  for (const DatasetRecord& dataset : position.DataSet) {
    // Only gates present in all three arrays count, so a dataset without a predicted response adds
    // nothing.
    const size_t n = std::min({dataset.dBdt_Inp.size(), dataset.dBdt_Fwr.size(), dataset.Std_Inp.size()});
    for (size_t i = 0; i < n; ++i) {
      const double d = dataset.dBdt_Inp[i];
      const double p = dataset.dBdt_Fwr[i];
      const double s = dataset.Std_Inp[i];
      // The standard deviation is relative. On linear data it is scaled by the observation: d =
      // 200 and s = 0.05 give w = 10, so p = 190 contributes (10 / 10)^2 = 1. On logarithms the
      // weight is ln(1 + s), about 0.0488 for the same s.
      const double w = log_data ? std::log(std::max(s + 1.0, kTiny)) : d * s;
      // A zero observation on linear data, or a zero deviation, gives no usable weight. Such gates
      // are left out of both the sum and the count rather than dividing by zero.
      if (std::abs(w) < kTiny || !std::isfinite(w)) continue;
      // The floor keeps the logarithm finite for zero or negative values, which all count as
      // 1e-30.
      const double e = log_data ? std::log(std::max(d, kTiny)) - std::log(std::max(p, kTiny)) : d - p;
      sum += e * e / (w * w);
      ++count;
    }
  }
  // The root of the mean square: two gates with normalised misfits 1 and 3 give sqrt(10 / 2),
  // about 2.24.
  return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

json BuildResultJson(const InputModel& input, const std::vector<InversionModel>& models, const EngineSettings& settings,
                     const json& settings_document, const std::optional<IterationRecord>& final_record) {
  json result = ObjectCopy(input.input_json);
  json positions = json::array();
  for (size_t i = 0; i < input.Model_position.size(); ++i) {
    // Positions past the end of models get a null pointer and report their start values; surplus
    // models are ignored.
    const InversionModel* model = i < models.size() ? &models[i] : nullptr;
    positions.push_back(FullPosition(input.Model_position[i], model, input.IP_model, settings.LogData));
  }
  result["Model_position"] = std::move(positions);
  result["N_Layer"] = input.N_Layer;
  // Counted from the positions actually written, whereas the minimal layout repeats the header's
  // own number.
  result["N_Model_position"] = static_cast<std::int32_t>(input.Model_position.size());
  result["EPSG"] = input.EPSG;
  result["Smooth_model"] = input.Smooth_model;
  result["IP_model"] = input.IP_model;
  result["RxTxDist_inv"] = input.RxTxDist_inv;
  result["TxHeight_inv"] = input.TxHeight_inv;
  result["Orvex_Settings"] = settings_document;
  result["ParTypes_InUse"] = ActiveParameterTypes(input);
  // The default record only makes norms readable without a final iteration; the tests below then
  // write 0.0 for each norm.
  const IterationRecord norms = final_record.value_or(IterationRecord{});
  const auto norm = [](double x) { return RoundToStep(x, 1000.0, 0.001); };
  result["Norm_Data"] = final_record ? norm(norms.Data) : 0.0;
  result["Norm_PriorCon"] = final_record ? norm(norms.Priori) : 0.0;
  result["Norm_VerticalCon"] = final_record ? norm(norms.Vertical) : 0.0;
  result["Norm_LateralCon"] = final_record ? norm(norms.Lateral) : 0.0;
  result["Norm_Total"] = final_record ? norm(norms.TotalAbs) : 0.0;
  json document = json::object();
  document["Inversion_Result"] = std::move(result);
  return document;
}

// Unlike the full layout, the root is returned directly, with no "Inversion_Result" around it and
// no settings or norms added.
json BuildMinimalResultJson(const InputModel& input) {
  json result = ObjectCopy(input.input_json);
  result["N_Layer"] = input.N_Layer;
  result["N_Model_position"] = input.N_Model_position;
  result["Model_type"] = input.Model_type;
  result["EPSG"] = input.EPSG;
  result["Smooth_model"] = input.Smooth_model;
  result["IP_model"] = input.IP_model;
  result["TxHeight_inv"] = input.TxHeight_inv;
  result["RxTxDist_inv"] = input.RxTxDist_inv;
  json positions = json::array();
  for (const ModelPositionRecord& position : input.Model_position) positions.push_back(MinimalPosition(position));
  result["Model_position"] = std::move(positions);
  return result;
}

}  // namespace inversion

/*
 * Reads one JSON dataset element into a typed DatasetRecord and can rebuild the JSON from it.
 * ReadDatasetRecord fills the typed fields and keeps a copy of the object without those gate
 * arrays that the typed sequences can reproduce exactly. DatasetJsonAsRead later puts these back,
 * so both directions depend on the same kGateArrays table. Unusable loop corners, filter settings
 * or moment types end the read with a std::runtime_error.
 */
#include "engine/input/dataset_record.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "engine/input/json_fields.h"
#include "engine/logging/string_format.h"

namespace inversion {
namespace {

using nlohmann::json;

// A number is kept as its JSON text, so 1 becomes "1"; a missing or null member gives an empty
// string.
std::string ReadMomentType(const json& element) {
  const json* value = FindMember(element, "MomentType");
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return value->dump();
  throw std::runtime_error(string_format("Field '{}' must be a string or number when present.", "MomentType"));
}

// Signed shoelace area of the closed corner polygon.
double PolygonArea(const std::vector<double>& x, const std::vector<double>& y) {
  double twice = 0.0;
  const std::size_t n = x.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The last corner pairs with the first, which closes the polygon without a repeated corner. A
    // 40 by 40 square starting at the origin sums to 3200 in size, giving an area of 1600.
    const std::size_t j = (i + 1 == n) ? 0 : i + 1;
    twice += x[i] * y[j] - x[j] * y[i];
  }
  return 0.5 * twice;
}

TxLoopInput ReadTxLoop(const json& geo) {
  TxLoopInput loop;
  loop.RxCoil_XYZPos = ReadRequiredNumberArray(geo, "RxCoil_XYZPos");
  loop.TxLoop_XYZPos = ReadRequiredNumberArray(geo, "TxLoop_XYZPos");
  loop.TxLoop_CornersX = ReadRequiredNumberArray(geo, "TxLoop_CornersX");
  loop.TxLoop_CornersY = ReadRequiredNumberArray(geo, "TxLoop_CornersY");
  // The lengths must be checked before PolygonArea, which indexes y by the size of x.
  if (loop.TxLoop_CornersX.size() < 3 || loop.TxLoop_CornersX.size() != loop.TxLoop_CornersY.size()) {
    throw std::runtime_error("TxLoop_CornersX and TxLoop_CornersY must have the same length (>= 3).");
  }
  const double area = PolygonArea(loop.TxLoop_CornersX, loop.TxLoop_CornersY);
  // Corners on one line can give exactly 0, while overflowing coordinates give a non-finite area;
  // both are rejected.
  if (area == 0.0 || !std::isfinite(area)) {
    throw std::runtime_error("Computed TxLoop_Area from TxLoop_CornersX/Y is invalid.");
  }
  // The sign only tells the direction in which the corners run, so either order gives the same
  // loop area.
  loop.TxLoop_Area = std::fabs(area);
  return loop;
}

std::optional<LowPassFilterInput> ReadLowPassFilter(const json& filter) {
  LowPassFilterInput lp;
  lp.N_Filt = ReadIntegerOrZero(filter, "N_Filt");
  if (lp.N_Filt < 0) throw std::runtime_error("LP_Filter.N_Filt must be non-negative.");
  if (filter.contains("CutOff")) lp.CutOff = ReadRequiredNumberArray(filter, "CutOff");
  // A zero or absent N_Filt takes its count from CutOff, so two cut-offs alone give N_Filt = 2.
  // With no cut-offs either, the object counts as no filter.
  if (lp.N_Filt == 0) {
    if (lp.CutOff.empty()) return std::nullopt;
    lp.N_Filt = static_cast<std::int32_t>(lp.CutOff.size());
  }
  // This also rejects a positive N_Filt without CutOff, since the array is then empty.
  if (lp.CutOff.size() != static_cast<std::size_t>(lp.N_Filt)) {
    throw std::runtime_error("LP_Filter CutOff size must match N_Filt.");
  }
  return lp;
}

// The gate arrays that the full result writes from the typed sequences and the minimal result as read.
struct GateArray {
  const char* key;
  std::vector<double> DatasetRecord::*values;
};
// Each key must be paired with the member that ReadDatasetRecord fills from it, or the rebuilt
// JSON would carry another array's values.
constexpr GateArray kGateArrays[] = {{"dBdt_Inp", &DatasetRecord::dBdt_Inp},
                                     {"Std_Inp", &DatasetRecord::Std_Inp},
                                     {"Time_Open", &DatasetRecord::Time_Open},
                                     {"Time_Close", &DatasetRecord::Time_Close}};

// The dataset object without each gate array whose elements are all floats: a float reads into a double and
// back without change, while an integer would come back as a float.
json WithoutExactGateArrays(json dataset) {
  // The object is taken by value, so erasing members leaves the caller's element intact.
  for (const GateArray& gate : kGateArrays) {
    const auto it = dataset.find(gate.key);
    if (it == dataset.end()) continue;
    // One integer keeps the whole array: [1, 2.5] stays in the JSON, while [1.0, 2.5] is dropped.
    // An empty array passes the test too and is dropped.
    if (std::all_of(it->begin(), it->end(), [](const json& v) { return v.is_number_float(); })) dataset.erase(it);
  }
  return dataset;
}

}  // namespace

DatasetRecord ReadDatasetRecord(const json& element) {
  DatasetRecord record;
  record.dBdt_Inp = ReadRequiredNumberArray(element, "dBdt_Inp");
  record.Std_Inp = ReadRequiredNumberArray(element, "Std_Inp");
  record.Time_Open = ReadRequiredNumberArray(element, "Time_Open");
  record.Time_Close = ReadRequiredNumberArray(element, "Time_Close");
  record.MomentType = ReadMomentType(element);
  record.ResponseType = ReadIntegerOrZero(element, "ResponseType");
  record.GateShape = ReadIntegerOrZero(element, "GateShape");
  record.GateShapePar1 = ReadDoubleOrZero(element, "GateShapePar1");
  // A Waveform of another kind than object is skipped without an error, leaving empty nodes and a
  // zero period, unlike RxTxGeo and LP_Filter below.
  if (const json* waveform = FindMember(element, "Waveform"); waveform != nullptr && waveform->is_object()) {
    record.Waveform.Time = ReadRequiredNumberArray(*waveform, "Time");
    record.Waveform.Amplitude = ReadRequiredNumberArray(*waveform, "Amplitude");
    record.Waveform.PeriodTime = ReadDoubleOrZero(*waveform, "PeriodTime");
  }
  if (const json* geo = OptionalObjectMember(element, "RxTxGeo")) record.RxTxGeo = ReadTxLoop(*geo);
  if (const json* filter = OptionalObjectMember(element, "LP_Filter")) record.LP_Filter = ReadLowPassFilter(*filter);
  if (element.is_object()) record.input_json = KeepJson(WithoutExactGateArrays(element));
  // Tells DatasetJsonAsRead that gate arrays absent from the kept JSON have to come from the typed
  // sequences.
  record.gate_arrays_in_record = true;
  return record;
}

json DatasetJsonAsRead(const DatasetRecord& record) {
  json dataset = KeptJsonValue(record.input_json);
  if (!record.gate_arrays_in_record) return dataset;
  for (const GateArray& gate : kGateArrays) {
    // Only absent keys are filled, so an array kept for its integers retains its original number
    // kinds.
    if (!dataset.contains(gate.key)) dataset[gate.key] = record.*gate.values;  // one float per element
  }
  return dataset;
}

}  // namespace inversion

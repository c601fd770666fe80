/*
 * Turns one position object into a typed record in a fixed order: a compact copy of the JSON, then
 * coordinates, line and station, constraint arrays, datasets and last the start model. That order
 * decides which fault is reported when an element has several, because the first reader to fail
 * throws and no record is returned. A non-object element is not refused as such; it keeps no copy
 * and then fails on its coordinates.
 */
#include "engine/input/model_position.h"

#include <stdexcept>
#include <utility>

#include "engine/input/json_fields.h"
#include "engine/logging/string_format.h"

namespace inversion {
namespace {

using nlohmann::json;

// Takes the first of the three keys that holds an array, so a text "XYZ" falls through to
// "Utm_XYZ". Once a key is chosen, a non-numeric element in it throws instead of moving on to the
// next key.
std::vector<double> ReadCoordinates(const json& position) {
  for (const char* key : {"XYZ", "Utm_XYZ", "LocationXYZ"}) {
    const json* value = FindMember(position, key);
    if (value != nullptr && value->is_array()) return ReadRequiredNumberArray(position, key);
  }
  throw std::runtime_error(string_format("Field '{}' must be an array.", "XYZ"));
}

// Res and Thk are required as soon as a start model is present; the other members may be absent.
// Lengths are not compared here.
ModelStartValues ReadModelStart(const json& start) {
  ModelStartValues values;
  values.Res = ReadRequiredNumberArray(start, "Res");
  values.Thk = ReadRequiredNumberArray(start, "Thk");
  values.IP_Cha = ReadOptionalNumberArray(start, "IP_Cha");
  values.IP_Tau = ReadOptionalNumberArray(start, "IP_Tau");
  values.IP_Pow = ReadOptionalNumberArray(start, "IP_Pow");
  values.TxHeight = ReadNumberOrSingleValueArray(start, "TxHeight");
  values.RxTxDist = ReadNumberOrSingleValueArray(start, "RxTxDist");
  return values;
}

}  // namespace

ModelPositionRecord ReadModelPosition(const json& position) {
  ModelPositionRecord record;
  // The datasets keep their own copies, and the result writers rebuild the array from their records.
  if (position.is_object()) {
    json kept = json::object();
    for (auto it = position.begin(); it != position.end(); ++it)
      if (it.key() != "DataSet") kept[it.key()] = it.value();
    record.input_json = KeepJson(kept);
  }
  record.XYZ = ReadCoordinates(position);
  record.LineNum = ReadIntegerOrZero(position, "LineNum");
  record.StaNum = ReadIntegerOrZero(position, "StaNum");

  // Pairs each key with the member it fills. A new constraint needs a row here besides its member,
  // or it stays empty without an error.
  const std::pair<const char*, std::vector<double>*> constraints[] = {
      {"LCon_Res", &record.LCon_Res},           {"LCon_Thk", &record.LCon_Thk},
      {"LCon_IP_Cha", &record.LCon_IP_Cha},     {"LCon_IP_Tau", &record.LCon_IP_Tau},
      {"LCon_IP_Pow", &record.LCon_IP_Pow},     {"LCon_TxHeight", &record.LCon_TxHeight},
      {"LCon_RxTxDist", &record.LCon_RxTxDist}, {"VCon_Res", &record.VCon_Res},
      {"VCon_IP_Cha", &record.VCon_IP_Cha},     {"VCon_IP_Tau", &record.VCon_IP_Tau},
      {"VCon_IP_Pow", &record.VCon_IP_Pow},     {"PCon_Res", &record.PCon_Res},
      {"PCon_Thk", &record.PCon_Thk},           {"PCon_IP_Cha", &record.PCon_IP_Cha},
      {"PCon_IP_Tau", &record.PCon_IP_Tau},     {"PCon_IP_Pow", &record.PCon_IP_Pow},
      {"PCon_TxHeight", &record.PCon_TxHeight}, {"PCon_RxTxDist", &record.PCon_RxTxDist}};
  for (const auto& [key, target] : constraints) *target = ReadOptionalNumberArray(position, key);

  if (const json* datasets = OptionalArrayMember(position, "DataSet")) {
    record.DataSet.reserve(datasets->size());
    for (const json& element : *datasets) {
      // The index is the number of datasets stored so far, so it counts from 0 and must be taken
      // before the push.
      const std::string context = "dataset " + std::to_string(record.DataSet.size());
      record.DataSet.push_back(ReadInContext(context, [&] { return ReadDatasetRecord(element); }));
    }
  }
  if (const json* start = OptionalObjectMember(position, "Model_start")) record.Model_start = ReadModelStart(*start);
  return record;
}

}  // namespace inversion

/*
 * Answers questions about parameter types from two constant tables: a map of properties keyed by
 * code and an array of names indexed by code. Both have to stay in step with the enum. An unknown
 * code throws when its properties are asked for but gives an empty name.
 */
#include "engine/input/parameter_types.h"

#include <array>
#include <stdexcept>
#include <unordered_map>

#include "engine/input/input_model.h"
#include "engine/logging/string_format.h"

namespace inversion {
namespace {

using ParameterTypeMap = std::unordered_map<std::int32_t, ParameterTypeInfo>;

// Indexed by the enum value, so the order must follow the enum. A missing entry would still
// compile and leave an empty name at the end.
constexpr std::array<std::string_view, kParameterTypeCount> kNames = {"Res",    "Thk",      "IP_Cha",  "IP_Tau",
                                                                      "IP_Pow", "TxHeight", "RxTxDist"};

ParameterTypeMap BuildParameterTypeMap() {
  ParameterTypeMap map;
  const auto add = [&map](std::int32_t code, const char* description, const char* unit, std::int32_t count_rule,
                          bool log_scaled, std::optional<double> aux_value) {
    // The flag is derived from the optional value, so the two cannot disagree.
    map.emplace(code,
                ParameterTypeInfo{code, description, unit, count_rule, log_scaled, aux_value.has_value(), aux_value});
  };
  add(Res, "Resistivity", "[Ohm m]", 1, true, std::nullopt);
  add(Thk, "Layer thickness", "[m]", 2, true, std::nullopt);
  add(IP_Cha, "IP_Cha, Cole-Cole model", "[V/V]", 1, false, 0.01);
  add(IP_Tau, "IP_Tau, Cole-Cole model", "[s]", 1, true, 0.03);
  add(IP_Pow, "IP_Pow, Cole-Cole model", "[Unitless]", 1, false, 0.01);
  add(TxHeight, "Tx height", "[m]", 0, true, 0.03);
  add(RxTxDist, "Rx-Tx distance", "[m]", 0, true, 0.03);
  return map;
}

}  // namespace

const ParameterTypeInfo& GetParameterTypeInfo(std::int32_t code) {
  static const ParameterTypeMap map = BuildParameterTypeMap();
  const auto it = map.find(code);
  if (it == map.end()) throw std::out_of_range(string_format("Unknown ParameterType: {}", code));
  return it->second;
}

std::string_view ParameterTypeName(std::int32_t code) {
  if (code < 0 || code >= kParameterTypeCount) return {};
  return kNames[static_cast<std::size_t>(code)];
}

// With 5 layers, rule 0 gives 1, rule 1 gives 5 and rule 2 gives 4. A single layer has no values
// under rule 2, and a negative layer count gives 0 under rules 1 and 2.
std::int32_t ParameterValueCount(const ParameterTypeInfo& info, std::int32_t n_layers) {
  switch (info.count_rule) {
    case 0:
      return 1;
    case 1:
      return n_layers > 0 ? n_layers : 0;
    case 2:
      return n_layers >= 2 ? n_layers - 1 : 0;
    default:
      return 0;
  }
}

// The order is not that of the codes: RxTxDist (6) comes before TxHeight (5). A smooth model with
// IP on and both geometry switches off gives 0, 2, 3, 4.
std::vector<std::int32_t> ActiveParameterTypes(const InputModel& model) {
  std::vector<std::int32_t> types;
  types.reserve(kParameterTypeCount);
  types.push_back(Res);
  if (!model.Smooth_model) types.push_back(Thk);
  if (model.RxTxDist_inv) types.push_back(RxTxDist);
  if (model.TxHeight_inv) types.push_back(TxHeight);
  if (model.IP_model) {
    types.push_back(IP_Cha);
    types.push_back(IP_Tau);
    types.push_back(IP_Pow);
  }
  return types;
}

}  // namespace inversion

// The seven parameter types of a layered model position, their fixed properties and names, and the types a
// job inverts for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inversion {

struct InputModel;

enum ParameterType : std::int32_t { Res = 0, Thk = 1, IP_Cha = 2, IP_Tau = 3, IP_Pow = 4, TxHeight = 5, RxTxDist = 6 };

inline constexpr std::int32_t kParameterTypeCount = 7;

struct ParameterTypeInfo {
  std::int32_t type = 0;
  std::string description;
  std::string unit;
  // 0: one value per model position; 1: one per layer; 2: one per layer except the half-space.
  std::int32_t count_rule = 0;
  bool log_scaled = false;
  bool aux_flag = false;
  std::optional<double> aux_value;
};

// The record of a code; throws std::out_of_range "Unknown ParameterType: <code>" for any other code.
// Built once, thread-safely, on the first call; references stay valid for the whole process.
const ParameterTypeInfo& GetParameterTypeInfo(std::int32_t code);

// The name of a code 0..6 ("Res", "Thk", ...); an empty view for any other code.
std::string_view ParameterTypeName(std::int32_t code);

// Number of values a model position with n_layers layers (the half-space included) has of this type.
std::int32_t ParameterValueCount(const ParameterTypeInfo& info, std::int32_t n_layers);

// The job's active types in the fixed order Res, Thk, RxTxDist, TxHeight, IP_Cha, IP_Tau, IP_Pow.
std::vector<std::int32_t> ActiveParameterTypes(const InputModel& model);

}  // namespace inversion

// Records of the roughness and prior constraints. Indices inside a binding and a block matrix are type-local: the
// parameters of one type are numbered over all positions, position after position, from 0. A block's column map
// turns them into global parameter indices (position * P + layout offset + index within the entry).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/forward/pass/model_records.h"
#include "engine/input/parameter_types.h"

namespace inversion {

// The order in which the constraint builders handle the seven parameter types.
inline constexpr std::array<std::int32_t, kParameterTypeCount> kConstraintTypeOrder = {
    ParameterType::Res,    ParameterType::Thk,    ParameterType::RxTxDist, ParameterType::TxHeight,
    ParameterType::IP_Cha, ParameterType::IP_Tau, ParameterType::IP_Pow};

// The parameters of one type over all positions, counted on the start models.
struct TypeParameterIndex {
  std::vector<int> offsets;  // per position: type-local index of its first parameter of this type
  std::vector<int> counts;   // per position: its number of parameters of this type
  int total = 0;             // sum of counts
};

// Two laterally neighbouring positions, first < second.
struct LateralPair {
  int first = 0;
  int second = 0;
  double distance = 0.0;  // horizontal distance, coordinate units
  bool same_line = false;
};

struct ConstraintPartner {
  int partner = 0;  // type-local index
  double weight = 0.0;
};

// All constraints anchored at one parameter; a partner occurs once (adding it again adds to its weight).
struct ConstraintBinding {
  int anchor = 0;  // type-local index
  bool log_scaled = false;
  std::vector<ConstraintPartner> partners;  // in order of first addition
};

// One partner of a binding as the norm reads it.
struct ConstraintTerm {
  int anchor = 0;   // type-local index
  int partner = 0;  // type-local index
  double weight = 0.0;
};

// One type's constraints as built.
struct ConstraintMatrixWork {
  std::vector<ConstraintBinding> bindings;
};

// One type's vertical or lateral constraints as the driver keeps them for an iteration. Its matrix, the
// weighted graph Laplacian (index.total square), is built from the terms where it is used (BlockMatrix).
struct ConstraintBlock {
  std::vector<ConstraintTerm> terms;  // the partners of the bindings in their order, one term each
  TypeParameterIndex index;           // copy of the type's index (offsets, counts, total)
  int type = 0;
  std::vector<int> column_map;  // per type-local index: global parameter index, -1 where none
};

// The global parameter indices of one type over all positions, ascending.
struct ParameterTypeBlock {
  int type = 0;
  bool log_scaled = false;
  std::vector<int> indices;
};

// What the binding builders need of a run, built once at set-up. Slot k of the arrays belongs to
// kConstraintTypeOrder[k].
struct ConstraintContext {
  int parameters_per_position = 0;
  int total_parameters = 0;  // parameters per position times positions
  std::array<TypeParameterIndex, kParameterTypeCount> indexes;
  std::array<std::optional<ParameterLayoutEntry>, kParameterTypeCount> entries;  // none: type not inverted
  std::vector<LateralPair> pairs;
};

// Slot of a type code in kConstraintTypeOrder; -1 for a code outside 0..6.
int ConstraintTypeSlot(int type);

}  // namespace inversion

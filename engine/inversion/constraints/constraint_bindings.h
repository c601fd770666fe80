// Vertical and lateral constraint bindings. Calling order in a run: once at set-up BuildConstraintContext and
// CollectParameterTypeBlocks; then, with the models of the start (iteration 0) and again at the start of every
// iteration (1, 2, ...), BuildVerticalBindings and BuildLateralBindings, whose blocks replace the previous ones.
// Norms and the normal-equation terms of the blocks are in constraint_norms.h.
#pragma once

#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "engine/forward/pass/model_records.h"
#include "engine/input/engine_settings.h"
#include "engine/input/input_model.h"
#include "engine/inversion/constraints/constraint_records.h"
#include "engine/inversion/constraints/constraint_weights.h"
#include "engine/inversion/lateral/sci_neighbour.h"

namespace inversion {

// Counts of one type per position on the start models: 1 per position (TxHeight, RxTxDist); the number of start
// resistivities (Res and the IP types); that number minus 1 for a type without the half-space; Thk always the
// number of start thicknesses. Throws std::out_of_range for a code the parameter-type registry does not list.
TypeParameterIndex BuildTypeParameterIndex(const std::vector<ModelPositionRecord>& positions, int type);

// SCI: the neighbour-list entries j > i of every position i (when there is one list per position); otherwise
// consecutive pairs (i, i + 1) with the x-y distance (0 without two coordinates). Empty below two positions.
std::vector<LateralPair> BuildLateralPairs(const std::vector<ModelPositionRecord>& positions,
                                           const std::vector<std::vector<SciNeighbour>>& neighbours, bool sci_mode);

// The seven type indexes, the layout entries and the lateral pairs of a run.
ConstraintContext BuildConstraintContext(const InputModel& input, const std::vector<ParameterLayoutEntry>& layout,
                                         const std::vector<std::vector<SciNeighbour>>& neighbours, bool sci_mode);

// The current values of a type, one per type-local index: the model's values (Res/Thk fall back to the start
// model), ln(max(1e-12, v)) for log-scaled types; missing values 0 (linear) or ln(1e-12). Zeros without models.
Eigen::VectorXd GatherParameterValues(const std::vector<InversionModel>& models, const InputModel& input,
                                      const TypeParameterIndex& index, int type);

// Adds one weighted partner to the anchor's binding; a weight not above 0 or a partner equal to the anchor is
// ignored. anchor_map holds per type-local index the binding's place or -1. Throws std::runtime_error
// "Constraint anchor index is out of bounds." for an anchor outside the map.
void AddAnchorConstraint(std::vector<ConstraintBinding>& bindings, std::vector<int>& anchor_map, int anchor,
                         int partner, double weight, bool log_scaled);

// The partners of the bindings in their order, one term each: all that a block keeps of its bindings.
std::vector<ConstraintTerm> FlattenBindings(const std::vector<ConstraintBinding>& bindings);

// The n x n weighted graph Laplacian of the terms (anchors and partners outside 0..n-1 are skipped). The terms
// of one anchor follow each other, as FlattenBindings gives them.
Eigen::SparseMatrix<double> SparseMatrixFromTerms(const std::vector<ConstraintTerm>& terms, int n);

// The block's type-local matrix: SparseMatrixFromTerms of its terms over its index.
Eigen::SparseMatrix<double> BlockMatrix(const ConstraintBlock& block);

// Vertical constraints of one type (Res and the IP types; others get none) between neighbouring layers of each
// position, from VCon_*; L1 (NormType_VerticalCon 1) reweights with the models' values. `iteration` is not used.
ConstraintMatrixWork BuildConstraintMatrix(const InputModel& input, const TypeParameterIndex& index, int type,
                                           const EngineSettings& settings, const std::vector<InversionModel>& models,
                                           int iteration);

// Lateral constraints of one type over the pairs, from the lower-index position's LCon_*, with distance scaling,
// depth overlap and L1 reweighting as the settings say.
ConstraintMatrixWork ComputeConstraintWeights(const InputModel& input, const TypeParameterIndex& index, int type,
                                              const std::vector<LateralPair>& pairs, const LateralWeightSettings& s,
                                              const std::vector<InversionModel>& models, int iteration);

// Global parameter index per type-local index (-1 where the layout has no column).
std::vector<int> MapTypeParametersToColumns(const TypeParameterIndex& index,
                                            const std::optional<ParameterLayoutEntry>& entry,
                                            int parameters_per_position, int total_parameters);

// Appends the type's vertical (BuildConstraintBlocks) or lateral (AssembleConstraintBlock) block when the type is
// inverted, has parameters and yields at least one binding.
void BuildConstraintBlocks(std::vector<ConstraintBlock>& blocks, const ConstraintContext& context, int slot,
                           const std::vector<InversionModel>& models, int iteration, const InputModel& input,
                           const EngineSettings& settings);
void AssembleConstraintBlock(std::vector<ConstraintBlock>& blocks, const ConstraintContext& context, int slot,
                             const std::vector<InversionModel>& models, int iteration, const InputModel& input,
                             const EngineSettings& settings, bool sci_mode);

// Vertical blocks of Res, IP_Cha, IP_Tau, IP_Pow; none when Smooth_model is off (thicknesses are inverted).
std::vector<ConstraintBlock> BuildVerticalBindings(const ConstraintContext& context,
                                                   const std::vector<InversionModel>& models, int iteration,
                                                   const InputModel& input, const EngineSettings& settings);
// Lateral blocks of all seven types in kConstraintTypeOrder.
std::vector<ConstraintBlock> BuildLateralBindings(const ConstraintContext& context,
                                                  const std::vector<InversionModel>& models, int iteration,
                                                  const InputModel& input, const EngineSettings& settings,
                                                  bool sci_mode);

// One block per type of `types`, then per further layout type, with the global indices of its parameters.
std::vector<ParameterTypeBlock> CollectParameterTypeBlocks(const std::vector<std::int32_t>& types,
                                                           const std::vector<ParameterLayoutEntry>& layout,
                                                           int n_positions, int parameters_per_position);

}  // namespace inversion

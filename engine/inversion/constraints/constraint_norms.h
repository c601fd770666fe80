// Norm parts of the constraint blocks and their terms in the normal equations.
#pragma once

#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "engine/forward/pass/model_records.h"
#include "engine/input/input_model.h"
#include "engine/input/iteration_record.h"
#include "engine/inversion/constraints/constraint_records.h"

namespace inversion {

// Sum of w (v_anchor - v_partner)^2 over the terms with w > 0 inside the values, and the number of them.
NormSum ConstraintNorm(const std::vector<ConstraintTerm>& terms, const Eigen::VectorXd& values);

// A copy of a part, for the running totals.
NormSum ConstraintNormPart(const NormSum& part);

// The summed norm part of a block list measured on a model set (the blocks keep the weights of their build).
NormSum BlocksNormPart(const std::vector<ConstraintBlock>& blocks, const std::vector<InversionModel>& models,
                       const InputModel& input);

// Appends the entries of a type-local matrix whose row and column both have a global column, mapped to global
// indices; returns how many were appended.
int AppendMappedTriplets(const Eigen::SparseMatrix<double>& matrix, const std::vector<int>& column_map,
                         std::vector<Eigen::Triplet<double>>& triplets);

// Subtracts L v from the right-hand side, L being the block matrix mapped to global indices and v the block
// type's current values; entries without a global column are left out. Its matrix term is AppendMappedTriplets
// of the block.
void SubtractBindingProduct(const ConstraintBlock& block, Eigen::VectorXd& rhs,
                            const std::vector<InversionModel>& models, const InputModel& input);

}  // namespace inversion

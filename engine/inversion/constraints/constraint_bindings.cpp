/*
 * Builds the vertical and lateral constraints between model parameters as weighted pairs and turns
 * such pairs into symmetric sparse matrices. For a parameter type, an index lays the values of the
 * positions end to end; weights are gathered as bindings per anchor, flattened into terms and
 * stored in a block with a map to the columns of the full parameter vector. The context with
 * indexes, layout entries and lateral pairs has to exist before the blocks are built, because they
 * share its numbering. With the L1 norm the weights also depend on the current model values.
 */
#include "engine/inversion/constraints/constraint_bindings.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/input/parameter_types.h"
#include "engine/inversion/parameter_layout.h"

namespace inversion {
namespace {

// Lower bound for values before the logarithm, which keeps it finite for zero or negative input,
// and for the L1 epsilon, which keeps its division finite.
constexpr double kFloor = 1e-12;

// These types have a single value per position instead of one per layer, so the code below treats
// them apart from the layered types.
bool IsGeometryType(int type) { return type == ParameterType::TxHeight || type == ParameterType::RxTxDist; }

// A static list lets the selectors below return a reference for types without factors; a reference
// to a temporary would dangle.
const std::vector<double>& NoFactors() {
  static const std::vector<double> none;
  return none;
}

// Thicknesses and the geometry types have no vertical factors and get the empty list.
const std::vector<double>& VerticalFactors(const ModelPositionRecord& p, int type) {
  switch (type) {
    case ParameterType::Res:
      return p.VCon_Res;
    case ParameterType::IP_Cha:
      return p.VCon_IP_Cha;
    case ParameterType::IP_Tau:
      return p.VCon_IP_Tau;
    case ParameterType::IP_Pow:
      return p.VCon_IP_Pow;
    default:
      return NoFactors();
  }
}

const std::vector<double>& LateralFactors(const ModelPositionRecord& p, int type) {
  switch (type) {
    case ParameterType::Res:
      return p.LCon_Res;
    case ParameterType::Thk:
      return p.LCon_Thk;
    case ParameterType::IP_Cha:
      return p.LCon_IP_Cha;
    case ParameterType::IP_Tau:
      return p.LCon_IP_Tau;
    case ParameterType::IP_Pow:
      return p.LCon_IP_Pow;
    case ParameterType::TxHeight:
      return p.LCon_TxHeight;
    case ParameterType::RxTxDist:
      return p.LCon_RxTxDist;
    default:
      return NoFactors();
  }
}

// A list shorter than the layer count, or an empty one, reads as 0 beyond its end.
double FactorAt(const std::vector<double>& factors, int i) {
  return i >= 0 && static_cast<size_t>(i) < factors.size() ? factors[static_cast<size_t>(i)] : 0.0;
}

// The values of a type that a model holds (Res and Thk fall back to the start model), as a list; a geometry
// value becomes a one-element list (0 when absent).
std::vector<double> ModelValues(const InversionModel& m, const ModelPositionRecord* position, int type) {
  // With a null position there is no start model to fall back on, and an empty res or thk is
  // returned as it is.
  switch (type) {
    case ParameterType::Res:
      return !m.res.empty() || position == nullptr ? m.res : position->Model_start.Res;
    case ParameterType::Thk:
      return !m.thk.empty() || position == nullptr ? m.thk : position->Model_start.Thk;
    case ParameterType::IP_Cha:
      return m.ip_cha;
    case ParameterType::IP_Tau:
      return m.ip_tau;
    case ParameterType::IP_Pow:
      return m.ip_pow;
    case ParameterType::TxHeight:
      return {m.tx_height.value_or(0.0)};
    case ParameterType::RxTxDist:
      return {m.rxtx_dist.value_or(0.0)};
    default:
      return {};
  }
}

double ElevationOf(const ModelPositionRecord& p) { return p.XYZ.size() >= 3 ? p.XYZ[2] : 0.0; }

// Prefers the current thicknesses and falls back to the start model. The reference points into one
// of the arguments, and i must be a valid position because the fallback does not check it.
const std::vector<double>& ThicknessesOf(const std::vector<InversionModel>& models, const InputModel& input, int i) {
  if (static_cast<size_t>(i) < models.size() && !models[static_cast<size_t>(i)].thk.empty())
    return models[static_cast<size_t>(i)].thk;
  return input.Model_position[static_cast<size_t>(i)].Model_start.Thk;
}

// `slot` selects the same parameter type in the context's indexes, its entries and
// kConstraintTypeOrder, so the three must stay parallel. The index is copied into the block, which
// can then be used without the context.
ConstraintBlock MakeBlock(const ConstraintMatrixWork& work, const ConstraintContext& context, int slot) {
  ConstraintBlock block;
  block.terms = FlattenBindings(work.bindings);
  block.index = context.indexes[static_cast<size_t>(slot)];
  block.type = kConstraintTypeOrder[static_cast<size_t>(slot)];
  block.column_map = MapTypeParametersToColumns(block.index, context.entries[static_cast<size_t>(slot)],
                                                context.parameters_per_position, context.total_parameters);
  return block;
}

}  // namespace

// Returns -1 for a type outside the order; that value must not be used as an array index.
int ConstraintTypeSlot(int type) {
  const auto it = std::find(kConstraintTypeOrder.begin(), kConstraintTypeOrder.end(), type);
  return it == kConstraintTypeOrder.end() ? -1 : static_cast<int>(it - kConstraintTypeOrder.begin());
}

// Numbers the values of one type through all positions. For a type with one value per layer,
// positions of 3, 2 and 4 layers give counts 3, 2, 4, offsets 0, 3, 5 and a total of 9. The counts
// come from the start models, so models passed in later should have the same layering.
TypeParameterIndex BuildTypeParameterIndex(const std::vector<ModelPositionRecord>& positions, int type) {
  const ParameterTypeInfo& info = GetParameterTypeInfo(type);
  TypeParameterIndex index;
  index.offsets.reserve(positions.size());
  index.counts.reserve(positions.size());
  for (const ModelPositionRecord& p : positions) {
    const int layers = static_cast<int>(p.Model_start.Res.size());
    int count = 0;
    if (type == ParameterType::Thk) {
      count = static_cast<int>(p.Model_start.Thk.size());
    } else if (info.count_rule == 0) {
      count = 1;
    } else if (info.count_rule == 1) {
      count = layers;
    } else {
      // The clamp gives a position without layers a count of 0 instead of -1, which would shift
      // the offsets after it.
      count = std::max(layers - 1, 0);
    }
    index.offsets.push_back(index.total);
    index.counts.push_back(count);
    index.total += count;
  }
  return index;
}

std::vector<LateralPair> BuildLateralPairs(const std::vector<ModelPositionRecord>& positions,
                                           const std::vector<std::vector<SciNeighbour>>& neighbours, bool sci_mode) {
  std::vector<LateralPair> pairs;
  const int n = static_cast<int>(positions.size());
  if (n < 2) return pairs;
  // Neighbour lists are used only when there is one per position; otherwise SCI mode also gets the
  // pairs of consecutive positions.
  if (sci_mode && neighbours.size() == positions.size()) {
    // Taking only partners with a higher index keeps a link once when both ends list it, so its
    // weight is not doubled. A link therefore has to be listed at its lower position.
    for (int i = 0; i < n; ++i)
      for (const SciNeighbour& e : neighbours[static_cast<size_t>(i)])
        if (e.partner > i) pairs.push_back({i, e.partner, e.distance, e.same_line});
    return pairs;
  }
  // Gives n - 1 pairs in storage order. A pair across a line change is kept but marked, and the
  // weight computation leaves it out for geometry types only.
  for (int i = 0; i + 1 < n; ++i) {
    const ModelPositionRecord& a = positions[static_cast<size_t>(i)];
    const ModelPositionRecord& b = positions[static_cast<size_t>(i) + 1];
    // Horizontal distance: (0, 0) and (30, 40) are 50 apart. If either position lacks coordinates,
    // the distance is 0.
    const double distance =
        a.XYZ.size() >= 2 && b.XYZ.size() >= 2 ? std::hypot(a.XYZ[0] - b.XYZ[0], a.XYZ[1] - b.XYZ[1]) : 0.0;
    pairs.push_back({i, i + 1, distance, a.LineNum == b.LineNum});
  }
  return pairs;
}

ConstraintContext BuildConstraintContext(const InputModel& input, const std::vector<ParameterLayoutEntry>& layout,
                                         const std::vector<std::vector<SciNeighbour>>& neighbours, bool sci_mode) {
  ConstraintContext context;
  context.parameters_per_position = ParameterCount(layout);
  context.total_parameters = context.parameters_per_position * static_cast<int>(input.Model_position.size());
  for (size_t k = 0; k < kConstraintTypeOrder.size(); ++k) {
    // Indexes are built for all types in the order, even those not inverted; an empty entry is
    // what later tells the block builders to skip a type.
    context.indexes[k] = BuildTypeParameterIndex(input.Model_position, kConstraintTypeOrder[k]);
    context.entries[k] = FindParameterBlock(kConstraintTypeOrder[k], layout);
  }
  context.pairs = BuildLateralPairs(input.Model_position, neighbours, sci_mode);
  return context;
}

Eigen::VectorXd GatherParameterValues(const std::vector<InversionModel>& models, const InputModel& input,
                                      const TypeParameterIndex& index, int type) {
  Eigen::VectorXd values = Eigen::VectorXd::Zero(std::max(index.total, 0));
  if (models.empty()) return values;
  const bool log_scaled = GetParameterTypeInfo(type).log_scaled;
  // Stands in for a layer the model has no value for; on the log scale it equals the floor, the
  // same as a value of zero.
  const double missing = log_scaled ? std::log(kFloor) : 0.0;
  const size_t n = std::min({models.size(), index.counts.size(), index.offsets.size()});
  for (size_t i = 0; i < n; ++i) {
    const int c = index.counts[i];
    if (c <= 0) continue;
    const ModelPositionRecord* position = i < input.Model_position.size() ? &input.Model_position[i] : nullptr;
    std::vector<double> source = ModelValues(models[i], position, type);
    // Spreads the single geometry value over the count of the position. front() is valid because
    // ModelValues returns one element for these types, even when the value is absent.
    if (IsGeometryType(type)) source.assign(static_cast<size_t>(c), source.front());
    for (int k = 0; k < c; ++k) {
      const int at = index.offsets[i] + k;
      if (at < 0 || at >= values.size()) continue;
      if (static_cast<size_t>(k) < source.size()) {
        const double v = source[static_cast<size_t>(k)];
        values(at) = log_scaled ? std::log(std::max(kFloor, v)) : v;
      } else {
        values(at) = missing;
      }
    }
  }
  return values;
}

// Adds a weight between two parameters, merging repeats: (2, 3, 0.5) followed by (2, 3, 0.25)
// leaves one partner with 0.75. The direction counts, so (3, 2) would form a binding of its own.
// `anchor_map` must belong to the same `bindings` and start out filled with -1.
void AddAnchorConstraint(std::vector<ConstraintBinding>& bindings, std::vector<int>& anchor_map, int anchor,
                         int partner, double weight, bool log_scaled) {
  // Written as a negation so that a NaN weight is dropped along with zero and negative ones.
  if (!(weight > 0.0) || anchor == partner) return;
  if (anchor < 0 || static_cast<size_t>(anchor) >= anchor_map.size())
    throw std::runtime_error("Constraint anchor index is out of bounds.");
  // Position of the anchor's binding in `bindings`, or -1 before its first partner; this saves a
  // search through the list.
  int& slot = anchor_map[static_cast<size_t>(anchor)];
  if (slot < 0) {
    slot = static_cast<int>(bindings.size());
    bindings.push_back({anchor, log_scaled, {}});
  }
  // Taken only after the push_back above, which may move the bindings in memory.
  std::vector<ConstraintPartner>& partners = bindings[static_cast<size_t>(slot)].partners;
  const auto it = std::find_if(partners.begin(), partners.end(),
                               [partner](const ConstraintPartner& p) { return p.partner == partner; });
  if (it != partners.end()) {
    it->weight += weight;
  } else {
    partners.push_back({partner, weight});
  }
}

// Terms of one anchor come out next to each other, the grouping by which SparseMatrixFromTerms
// walks the list.
std::vector<ConstraintTerm> FlattenBindings(const std::vector<ConstraintBinding>& bindings) {
  size_t count = 0;
  for (const ConstraintBinding& b : bindings) count += b.partners.size();
  std::vector<ConstraintTerm> terms;
  terms.reserve(count);
  for (const ConstraintBinding& b : bindings)
    for (const ConstraintPartner& p : b.partners) terms.push_back({b.anchor, p.partner, p.weight});
  return terms;
}

// Builds the matrix of the sum of w * (x_anchor - x_partner)^2. Terms (0, 1, 2) and (0, 2, 3) give
// the diagonal 5, 2, 3 and off-diagonal values -2 and -3, so rows sum to 0 and equal values cost
// nothing. Terms with an index outside 0 to n - 1 or without a positive weight are left out.
Eigen::SparseMatrix<double> SparseMatrixFromTerms(const std::vector<ConstraintTerm>& terms, int n) {
  const int size = std::max(n, 0);
  std::vector<Eigen::Triplet<double>> t;
  auto inside = [size](int i) { return i >= 0 && i < size; };
  for (auto first = terms.begin(); first != terms.end();) {
    const int anchor = first->anchor;
    const auto last =
        std::find_if(first, terms.end(), [anchor](const ConstraintTerm& term) { return term.anchor != anchor; });
    // Sum of the anchor's usable weights, its share of the diagonal. It must apply the same filter
    // as the loop below, or the row would no longer sum to 0.
    double f = 0.0;
    if (inside(anchor)) {
      for (auto it = first; it != last; ++it)
        if (inside(it->partner)) f += std::max(0.0, it->weight);
    }
    if (f > 0.0) {
      t.emplace_back(anchor, anchor, f);
      for (auto it = first; it != last; ++it) {
        if (!inside(it->partner) || !(it->weight > 0.0)) continue;
        t.emplace_back(anchor, it->partner, -it->weight);
        t.emplace_back(it->partner, anchor, -it->weight);
        t.emplace_back(it->partner, it->partner, it->weight);
      }
    }
    first = last;
  }
  Eigen::SparseMatrix<double> m(size, size);
  // setFromTriplets adds up entries of the same cell, which chained terms rely on: (0, 1, 1) and
  // (1, 2, 1) give the diagonal 1, 2, 1.
  m.setFromTriplets(t.begin(), t.end());
  return m;
}

// Rows and columns follow the numbering of the type, not that of the full parameter vector; the
// block's column_map translates between them.
Eigen::SparseMatrix<double> BlockMatrix(const ConstraintBlock& block) {
  return SparseMatrixFromTerms(block.terms, block.index.total);
}

// Links each layer to the next one below it within the same position. Types without vertical
// factors, and types without values, return empty work, from which no block is made.
ConstraintMatrixWork BuildConstraintMatrix(const InputModel& input, const TypeParameterIndex& index, int type,
                                           const EngineSettings& settings, const std::vector<InversionModel>& models,
                                           int /*iteration*/) {
  const bool vertical_type = type == ParameterType::Res || type == ParameterType::IP_Cha ||
                             type == ParameterType::IP_Tau || type == ParameterType::IP_Pow;
  if (!vertical_type || index.total < 1) return {};
  const bool log_scaled = GetParameterTypeInfo(type).log_scaled;
  const double half_range = HalfParameterRange(settings, type);
  // The model values enter only with the L1 norm and existing models; `values` is empty without
  // models and must not be read then.
  const bool reweight = settings.NormType_VerticalCon == 1 && !models.empty();
  const Eigen::VectorXd values = models.empty() ? Eigen::VectorXd() : GatherParameterValues(models, input, index, type);
  const double epsilon = std::max(kFloor, settings.Norm_L1_Epsilon);

  ConstraintMatrixWork work;
  std::vector<int> anchor_map(static_cast<size_t>(index.total), -1);
  const size_t n = std::min({input.Model_position.size(), index.counts.size(), index.offsets.size()});
  for (size_t i = 0; i < n; ++i) {
    const std::vector<double>& factors = VerticalFactors(input.Model_position[i], type);
    // A position with n values has n - 1 links, and the factor at j belongs to the link between j
    // and j + 1.
    for (int j = 0; j + 1 < index.counts[i]; ++j) {
      std::optional<double> w = BasicConstraintWeight(FactorAt(factors, j), log_scaled, half_range);
      if (!w) continue;
      const int anchor = index.offsets[i] + j;
      const int partner = anchor + 1;
      // Turns the squared penalty into roughly an absolute one. A difference of 0.3 with epsilon
      // 0.4 divides by sqrt(0.09 + 0.16) = 0.5 and doubles the weight, so small steps are held
      // more firmly than large ones. For equal values the divisor is epsilon.
      if (reweight) *w /= std::sqrt(std::pow(values(anchor) - values(partner), 2) + epsilon * epsilon);
      AddAnchorConstraint(work.bindings, anchor_map, anchor, partner, *w, log_scaled);
    }
  }
  return work;
}

// Links the layers of paired positions. The partner is the layer of the same number, or in overlap
// mode the layers that DepthOverlapPartners names for the two depth lists and the elevation shift.
// Weights are gathered per anchor, and the anchor lies at the first position of the pair.
ConstraintMatrixWork ComputeConstraintWeights(const InputModel& input, const TypeParameterIndex& index, int type,
                                              const std::vector<LateralPair>& pairs, const LateralWeightSettings& s,
                                              const std::vector<InversionModel>& models, int iteration) {
  if (index.total < 1 || pairs.empty()) return {};
  const bool log_scaled = GetParameterTypeInfo(type).log_scaled;
  const bool geometry = IsGeometryType(type);
  const bool reweight = s.norm_type == 1 && !models.empty() && !geometry;
  // Matching by depth needs the elevation reference and a smooth model; geometry values have no
  // depth and stay out of it, as they do out of the re-weighting.
  const bool overlap_mode = s.elevation_ref && s.smooth_model && !geometry;
  const Eigen::VectorXd values = models.empty() ? Eigen::VectorXd() : GatherParameterValues(models, input, index, type);
  const double gamma = LateralGamma(s, iteration);
  const int positions =
      static_cast<int>(std::min({input.Model_position.size(), index.counts.size(), index.offsets.size()}));

  ConstraintMatrixWork work;
  std::vector<int> anchor_map(static_cast<size_t>(index.total), -1);
  for (const LateralPair& pair : pairs) {
    const int p = pair.first;
    const int u = pair.second;
    if (p < 0 || u < 0 || p >= positions || u >= positions) continue;
    // Geometry values are tied along a line only, so a pair that crosses to another line adds no
    // constraint for them.
    if (geometry && !pair.same_line) continue;
    // Only layers both positions have by number act as anchors: counts of 4 and 6 give the layers
    // 0 to 3. A geometry type is cut to its one value below.
    int c = std::min(index.counts[static_cast<size_t>(p)], index.counts[static_cast<size_t>(u)]);
    if (c <= 0) continue;
    if (geometry) c = 1;
    const ModelPositionRecord& position_p = input.Model_position[static_cast<size_t>(p)];
    const double d = LateralDistanceFactor(s, pair.distance);
    std::vector<double> bp;
    std::vector<double> bu;
    double shift = 0.0;
    if (overlap_mode) {
      bp = CumulativeLayerDepths(ThicknessesOf(models, input, p));
      bu = CumulativeLayerDepths(ThicknessesOf(models, input, u));
      // Elevation of the first position minus that of the second. The sign belongs to the argument
      // order bp, bu, so the two must be swapped together.
      shift = ElevationOf(position_p) - ElevationOf(input.Model_position[static_cast<size_t>(u)]);
    }
    // The factors of the first position set the strength of the pair; those of the second are not
    // looked at.
    const std::vector<double>& factors = LateralFactors(position_p, type);
    for (int i = 0; i < c; ++i) {
      const std::optional<double> w = BasicConstraintWeight(FactorAt(factors, i), log_scaled, s.half_range);
      if (!w) continue;
      // Without overlap the one partner is layer i itself with factor 1, so the loop below serves
      // both modes.
      const std::vector<OverlapPartner> partners =
          overlap_mode ? DepthOverlapPartners(bp, bu, shift, i) : std::vector<OverlapPartner>{{i, 1.0}};
      for (const OverlapPartner& k : partners) {
        if (!(k.factor > 0.0)) continue;
        const int anchor = index.offsets[static_cast<size_t>(p)] + i;
        const int partner = index.offsets[static_cast<size_t>(u)] + k.layer;
        if (anchor >= index.total || partner >= index.total) continue;
        // The distance factor acts squared: an overlap of 0.5, a basic weight of 8 and d = 2 give
        // 0.5 * 8 / 4 = 1, and d = 4 would give 0.25.
        double weight = k.factor * *w / (d * d);
        // The same re-weighting as for the vertical links, with the gamma obtained for this
        // iteration in the place of epsilon.
        if (reweight) weight /= std::sqrt(std::pow(values(anchor) - values(partner), 2) + gamma * gamma);
        AddAnchorConstraint(work.bindings, anchor_map, anchor, partner, weight, log_scaled);
      }
    }
  }
  return work;
}

// Gives the column in the full parameter vector for each index of the type, or -1 where there is
// none, as when the type is not in the layout. The layout must provide as many values per position
// as the index counts, since larger counts would run on into the columns of the next block.
std::vector<int> MapTypeParametersToColumns(const TypeParameterIndex& index,
                                            const std::optional<ParameterLayoutEntry>& entry,
                                            int parameters_per_position, int total_parameters) {
  std::vector<int> map(static_cast<size_t>(std::max(index.total, 0)), -1);
  if (!entry || entry->count <= 0 || parameters_per_position <= 0 || total_parameters <= 0) return map;
  const size_t n = std::min(index.counts.size(), index.offsets.size());
  for (size_t i = 0; i < n; ++i) {
    for (int k = 0; k < index.counts[i]; ++k) {
      // With 7 parameters per position and a block offset of 3, value 1 of position 2 lies in
      // column 2 * 7 + 3 + 1 = 18. The product is formed in long long so that it cannot overflow
      // int before the range check.
      const long long column = static_cast<long long>(i) * parameters_per_position + entry->offset + k;
      const int at = index.offsets[i] + k;
      if (column < total_parameters && at >= 0 && static_cast<size_t>(at) < map.size())
        map[static_cast<size_t>(at)] = static_cast<int>(column);
    }
  }
  return map;
}

void BuildConstraintBlocks(std::vector<ConstraintBlock>& blocks, const ConstraintContext& context, int slot,
                           const std::vector<InversionModel>& models, int iteration, const InputModel& input,
                           const EngineSettings& settings) {
  const TypeParameterIndex& index = context.indexes[static_cast<size_t>(slot)];
  // A type that is not inverted has no entry and no columns to constrain.
  if (!context.entries[static_cast<size_t>(slot)] || index.total <= 0) return;
  ConstraintMatrixWork work =
      BuildConstraintMatrix(input, index, kConstraintTypeOrder[static_cast<size_t>(slot)], settings, models, iteration);
  // Only work with at least one binding becomes a block, so users of the list do not meet blocks
  // without terms.
  if (!work.bindings.empty()) blocks.push_back(MakeBlock(work, context, slot));
}

// Lateral counterpart of BuildConstraintBlocks, with the same skip rules. It takes the pairs from
// the context and its settings per type, because the range and the norm can differ between types.
void AssembleConstraintBlock(std::vector<ConstraintBlock>& blocks, const ConstraintContext& context, int slot,
                             const std::vector<InversionModel>& models, int iteration, const InputModel& input,
                             const EngineSettings& settings, bool sci_mode) {
  const TypeParameterIndex& index = context.indexes[static_cast<size_t>(slot)];
  if (!context.entries[static_cast<size_t>(slot)] || index.total <= 0) return;
  const int type = kConstraintTypeOrder[static_cast<size_t>(slot)];
  ConstraintMatrixWork work =
      ComputeConstraintWeights(input, index, type, context.pairs,
                               LateralSettingsFor(settings, input.Smooth_model, type, sci_mode), models, iteration);
  if (!work.bindings.empty()) blocks.push_back(MakeBlock(work, context, slot));
}

std::vector<ConstraintBlock> BuildVerticalBindings(const ConstraintContext& context,
                                                   const std::vector<InversionModel>& models, int iteration,
                                                   const InputModel& input, const EngineSettings& settings) {
  std::vector<ConstraintBlock> blocks;
  // Layers are tied vertically in smooth models only; otherwise the list is empty and the vertical
  // part adds nothing.
  if (!input.Smooth_model) return blocks;
  // The slot is used as an index without a check, so the types listed here must be present in
  // kConstraintTypeOrder.
  for (int type : {ParameterType::Res, ParameterType::IP_Cha, ParameterType::IP_Tau, ParameterType::IP_Pow})
    BuildConstraintBlocks(blocks, context, ConstraintTypeSlot(type), models, iteration, input, settings);
  return blocks;
}

std::vector<ConstraintBlock> BuildLateralBindings(const ConstraintContext& context,
                                                  const std::vector<InversionModel>& models, int iteration,
                                                  const InputModel& input, const EngineSettings& settings,
                                                  bool sci_mode) {
  std::vector<ConstraintBlock> blocks;
  // Goes through all slots, thickness and geometry included, and does not depend on Smooth_model
  // as the vertical part does. kParameterTypeCount must not exceed the length of the type order.
  for (int slot = 0; slot < kParameterTypeCount; ++slot)
    AssembleConstraintBlock(blocks, context, slot, models, iteration, input, settings, sci_mode);
  return blocks;
}

// Lists for each type the columns it occupies over all positions. The given types come first in
// their order, followed by types found only in the layout; a type without a layout entry keeps an
// empty list.
std::vector<ParameterTypeBlock> CollectParameterTypeBlocks(const std::vector<std::int32_t>& types,
                                                           const std::vector<ParameterLayoutEntry>& layout,
                                                           int n_positions, int parameters_per_position) {
  std::vector<std::int32_t> listed = types;
  for (const ParameterLayoutEntry& e : layout)
    if (std::find(listed.begin(), listed.end(), e.type) == listed.end()) listed.push_back(e.type);
  std::vector<ParameterTypeBlock> blocks;
  for (std::int32_t type : listed) blocks.push_back({type, GetParameterTypeInfo(type).log_scaled, {}});
  if (parameters_per_position <= 0) return blocks;
  for (int i = 0; i < n_positions; ++i) {
    for (const ParameterLayoutEntry& e : layout) {
      if (e.count <= 0) continue;
      // The search cannot fail, as the types of the layout were added to the list above, so the
      // iterator is used without a check.
      const auto block =
          std::find_if(blocks.begin(), blocks.end(), [&e](const ParameterTypeBlock& b) { return b.type == e.type; });
      // With 4 parameters per position, an offset of 1, a count of 2 and two positions, the
      // indices are 1, 2, 5, 6.
      for (int k = 0; k < e.count; ++k) block->indices.push_back(i * parameters_per_position + e.offset + k);
    }
  }
  return blocks;
}

}  // namespace inversion

/*
 * Checks the path from constraint factors to the linear system of the inversion. Factors first
 * become weights, then bindings between an anchor and its partners in the numbering of one
 * parameter type, then flattened terms that yield a norm, a matrix and a right-hand side. A column
 * map moves these into the global numbering, where BuildConstraintSystem joins the blocks and
 * keeps the prior weights as a separate vector. Each test builds its own small input from the
 * helpers at the top, so no state passes between tests, and expected values come from closed
 * formulas, hand-worked geometry or finite differences.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/input/engine_settings.h"
#include "engine/input/input_model.h"
#include "engine/input/parameter_types.h"
#include "engine/inversion/constraints/constraint_bindings.h"
#include "engine/inversion/constraints/constraint_norms.h"
#include "engine/inversion/constraints/constraint_system.h"
#include "engine/inversion/constraints/constraint_weights.h"
#include "engine/inversion/parameter_layout.h"

namespace inversion {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;

// Doubles as the "no constraint" marker in expected values and as an unusable input. It compares
// unequal to everything, itself included, so tests must detect it with std::isnan.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

double Sq(double x) { return x * x; }

// A line of positions with `layers` layers each (thicknesses 10, 20, ...), 100 m apart on line 1.
InputModel Line(int positions, int layers) {
  InputModel input;
  input.N_Layer = layers;
  for (int i = 0; i < positions; ++i) {
    ModelPositionRecord p;
    p.XYZ = {100.0 * i, 0.0, 0.0};
    p.LineNum = 1;
    // Values depend on the position as well: position 0 gets 10, 20, ... and position 1 gets 11,
    // 21, .... Neighbours therefore differ by default, and a test that needs a zero difference has
    // to copy a value across.
    for (int l = 0; l < layers; ++l) p.Model_start.Res.push_back(10.0 * (l + 1) + i);
    // One thickness fewer than layers, because the last layer is the half-space. A single-layer
    // line gets an empty list.
    for (int l = 0; l + 1 < layers; ++l) p.Model_start.Thk.push_back(10.0 * (l + 1));
    input.Model_position.push_back(p);
  }
  return input;
}

// The three parameter lists are parallel: a type's place in ParTypes selects its bounds. Half
// ranges are therefore 0.4 for IP_Cha and 50 for TxHeight. Tests that shorten or change one list
// rely on this pairing.
EngineSettings Settings() {
  EngineSettings s;
  s.ParTypes = {ParameterType::Res, ParameterType::Thk, ParameterType::IP_Cha, ParameterType::TxHeight};
  s.ParMin = {0.1, 0.5, 0.0, 0.0};
  s.ParMax = {1e5, 500.0, 0.8, 100.0};
  s.LC_RefDistance = s.SCI_RefDistance = 300.0;
  return s;
}

// Turns the start models into current models, so the values used for reweighting and norms are
// known in advance. Only resistivities and thicknesses are copied; the other lists stay as a
// default InversionModel has them.
std::vector<InversionModel> ModelsOf(const InputModel& input) {
  std::vector<InversionModel> models;
  for (const ModelPositionRecord& p : input.Model_position) {
    InversionModel m;
    m.res = p.Model_start.Res;
    m.thk = p.Model_start.Thk;
    models.push_back(m);
  }
  return models;
}

// The weight of a single binding's only partner.
double OnlyWeight(const ConstraintMatrixWork& work) {
  // An ASSERT macro cannot be used here because the function returns a value. The size is
  // therefore checked again before indexing, and the NaN returned on a mismatch makes the caller's
  // EXPECT_NEAR fail too.
  EXPECT_EQ(work.bindings.size(), 1u);
  if (work.bindings.size() != 1 || work.bindings[0].partners.size() != 1) return kNaN;
  return work.bindings[0].partners[0].weight;
}

TEST(ConstraintWeights, FactorsBecomeWeightsOnlyWhenUsable) {
  struct Case {
    double factor;
    bool log_scaled;
    double half_range;
    double expected;  // NaN: no constraint
  };
  // A factor of 1 lies inside 0 < f < 99 but still gives no weight: ln(1) and (1 - 1) * 10 are
  // both 0, and the weight divides by their square. The usable linear case 1.5 with half range 10
  // gives 1 / 5^2 = 0.04.
  const std::vector<Case> cases = {
      {2.0, true, 0.0, 1.0 / Sq(std::log(2.0))},
      {1.3, true, 5.0, 1.0 / Sq(std::log(1.3))},  // the range does not matter for log types
      {1.5, false, 10.0, 1.0 / Sq(0.5 * 10.0)},
      {1.5, false, 0.0, 1.0 / Sq(0.5)},  // no usable range: scale 1
      {99.0, true, 0.0, kNaN},
      {150.0, true, 0.0, kNaN},
      {0.0, true, 0.0, kNaN},
      {-2.0, false, 1.0, kNaN},
      {kNaN, true, 0.0, kNaN},
      {kInf, false, 1.0, kNaN},
      {1.0, true, 0.0, kNaN},
      {1.0, false, 10.0, kNaN},
  };
  for (const Case& c : cases) {
    const std::optional<double> w = BasicConstraintWeight(c.factor, c.log_scaled, c.half_range);
    if (std::isnan(c.expected)) {
      EXPECT_FALSE(w.has_value()) << c.factor;
    } else {
      // ASSERT rather than EXPECT, since reading an empty optional on the next line would be
      // undefined.
      ASSERT_TRUE(w.has_value()) << c.factor;
      EXPECT_NEAR(*w, c.expected, 1e-12 * c.expected) << c.factor;
    }
  }
}

TEST(ConstraintWeights, HalfRangeNeedsBothBoundsAndAPositiveSpan) {
  EngineSettings s = Settings();
  // IP_Cha stands third in ParTypes, so its bounds are the third entries: (0.8 - 0.0) / 2 = 0.4.
  EXPECT_DOUBLE_EQ(HalfParameterRange(s, ParameterType::IP_Cha), 0.4);
  EXPECT_DOUBLE_EQ(HalfParameterRange(s, ParameterType::IP_Pow), 0.0);  // not listed
  s.ParMax = {1e5, 500.0};
  EXPECT_DOUBLE_EQ(HalfParameterRange(s, ParameterType::IP_Cha), 0.0);  // ParMax too short
  // Thk now spans 0.1 - 0.5 = -0.4. A negative span has to become 0, the value that stands for "no
  // usable range", and not a negative half range.
  s.ParMax = {1e5, 0.1, 0.8};
  EXPECT_DOUBLE_EQ(HalfParameterRange(s, ParameterType::Thk), 0.0);  // ParMax below ParMin
}

TEST(ConstraintWeights, LayerDepthsCloseWithADoubleHalfSpace) {
  // The closing depth is 30 + 2 * 20 = 70, so two thicknesses give four boundaries and three
  // layers.
  EXPECT_THAT(CumulativeLayerDepths({10.0, 20.0}), ElementsAre(0.0, 10.0, 30.0, 70.0));
  EXPECT_THAT(CumulativeLayerDepths({}), ElementsAre(0.0, 0.0));
}

TEST(ConstraintWeights, DepthOverlapPartnersFollowTheLayerGeometry) {
  const std::vector<double> p = CumulativeLayerDepths({10.0, 10.0});  // 0 10 20 40
  // Equal layering, equal elevation: the same layer with factor 1.
  std::vector<OverlapPartner> same = DepthOverlapPartners(p, p, 0.0, 1);
  // The neighbouring layers share just a boundary with layer 1. Touching at one depth is no
  // overlap, so they must not show up as partners with factor 0.
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].layer, 1);
  EXPECT_DOUBLE_EQ(same[0].factor, 1.0);
  // Neighbour 5 m lower: layer [10, 20] of P meets U's [5, 15] and [15, 25] by half each.
  std::vector<OverlapPartner> shifted = DepthOverlapPartners(p, p, 5.0, 1);
  // The shift of 5 moves U's boundaries 0 10 20 40 to 5 15 25 45. Each overlap is 5 m between
  // layers 10 m thick, so both factors are (0.5 + 0.5) / 2 = 0.5.
  ASSERT_EQ(shifted.size(), 2u);
  EXPECT_EQ(shifted[0].layer, 0);
  EXPECT_EQ(shifted[1].layer, 1);
  EXPECT_DOUBLE_EQ(shifted[0].factor, 0.5);
  EXPECT_DOUBLE_EQ(shifted[1].factor, 0.5);
  // Neighbour 10 m higher: P's second layer lies fully in U's third ([10, 30] after the shift, thickness 20).
  std::vector<OverlapPartner> higher = DepthOverlapPartners(p, p, -10.0, 1);
  // U's boundaries become -10 0 10 30. Its second layer ends exactly where P's layer begins and
  // drops out; the third covers the full 10 m, which gives (0.5 + 1) / 2 = 0.75.
  ASSERT_EQ(higher.size(), 1u);
  EXPECT_EQ(higher[0].layer, 2);
  EXPECT_DOUBLE_EQ(higher[0].factor, (10.0 / 20.0 + 10.0 / 10.0) / 2.0);
  // Four boundaries close the layers 0 to 2. Layer 3 would need a fifth, and the result is an
  // empty list instead of a read past the end.
  EXPECT_TRUE(DepthOverlapPartners(p, p, 0.0, 3).empty());  // no lower boundary
}

TEST(ConstraintWeights, DistanceScalingAndLateralGamma) {
  LateralWeightSettings s;
  s.reference_distance = 300.0;
  s.auto_scale = true;
  // A distance equal to L is still unscaled. The power law also gives 1 there, so the factor has
  // no jump at L.
  EXPECT_DOUBLE_EQ(LateralDistanceFactor(s, 300.0), 1.0);
  EXPECT_DOUBLE_EQ(LateralDistanceFactor(s, 600.0), std::pow(2.0, 0.75));
  s.auto_scale = false;
  EXPECT_DOUBLE_EQ(LateralDistanceFactor(s, 600.0), 1.0);
  EXPECT_DOUBLE_EQ(LateralGamma(s, 0), 0.1);
  EXPECT_DOUBLE_EQ(LateralGamma(s, 1), 0.01);
  // 0.1 * 10^-2 meets the floor of 0.001 exactly. Later iterations stay on it, as iteration 5
  // shows, where the bare formula would give 1e-6.
  EXPECT_DOUBLE_EQ(LateralGamma(s, 2), 0.001);
  EXPECT_DOUBLE_EQ(LateralGamma(s, 5), 0.001);
}

TEST(PriorConstraints, FactorsScalesAndWeights) {
  InputModel input = Line(2, 2);
  input.Model_position[0].PCon_Res = {2.0};             // second layer keeps 99
  input.Model_position[1].PCon_IP_Cha = {1.5, 1.5, 7};  // longer than the layer count: cut
  const EngineSettings s = Settings();
  // Two layers of two types make four parameters per position: Res at 0 and 1, IP_Cha at 2 and 3,
  // then the same again from 4. Position 1's IP_Cha factors therefore land at 6 and 7.
  const auto layout = BuildParameterLayout(s, 2, {ParameterType::Res, ParameterType::IP_Cha});
  const Eigen::VectorXd f = BuildPriorFactorVector(input, layout);
  ASSERT_EQ(f.size(), 8);
  EXPECT_EQ(f, (Eigen::VectorXd(8) << 2, 99, 99, 99, 99, 99, 1.5, 1.5).finished());
  // The zeros at the Res places mark log-scaled parameters, whose weight needs no range.
  const Eigen::VectorXd scale = BuildLinearParameterScale(s, layout, 2);
  EXPECT_EQ(scale, (Eigen::VectorXd(8) << 0, 0, 0.4, 0.4, 0, 0, 0.4, 0.4).finished());

  const std::vector<bool> mask = BuildLogParameterMask(layout, 2);
  Eigen::VectorXd raw = Eigen::VectorXd::Constant(8, 0.2);
  Eigen::VectorXd w = ComputePriorWeights(f, raw, mask, scale);
  EXPECT_NEAR(w(0), 1.0 / Sq(std::log(2.0)), 1e-12);
  // 1 / (0.5 * 0.4)^2 = 25. The raw value 0.2 plays no part while the scale is usable.
  EXPECT_NEAR(w(6), 1.0 / Sq(0.5 * 0.4), 1e-9);
  EXPECT_EQ(w(1), 0.0);
  // Without a usable scale a linear weight falls back to the value's own magnitude.
  w = ComputePriorWeights(f, raw, mask, Eigen::VectorXd::Zero(8));
  EXPECT_NEAR(w(7), 1.0 / Sq(0.5 * 0.2), 1e-9);
}

TEST(ConstraintBindings, TypeIndexCountsFollowTheStartModels) {
  InputModel input = Line(3, 3);
  // Shortening the middle position makes the counts unequal. Offsets must then be running sums (0,
  // 3, 3 + 2 = 5), and a position number times a fixed layer count would miss.
  input.Model_position[1].Model_start.Res.pop_back();
  input.Model_position[1].Model_start.Thk.pop_back();
  input.Model_position[2].Model_start.Thk.clear();  // Thk counts thicknesses, not layers
  const TypeParameterIndex res = BuildTypeParameterIndex(input.Model_position, ParameterType::Res);
  EXPECT_THAT(res.counts, ElementsAre(3, 2, 3));
  EXPECT_THAT(res.offsets, ElementsAre(0, 3, 5));
  EXPECT_EQ(res.total, 8);
  EXPECT_THAT(BuildTypeParameterIndex(input.Model_position, ParameterType::Thk).counts, ElementsAre(2, 1, 0));
  // IP_Tau has no values in these start models, yet it is counted per layer. The counts follow the
  // Res list, so position 2 keeps 3 although its thicknesses were cleared.
  EXPECT_THAT(BuildTypeParameterIndex(input.Model_position, ParameterType::IP_Tau).counts, ElementsAre(3, 2, 3));
  EXPECT_THAT(BuildTypeParameterIndex(input.Model_position, ParameterType::TxHeight).counts, ElementsAre(1, 1, 1));
  EXPECT_THROW(BuildTypeParameterIndex(input.Model_position, 9), std::out_of_range);
}

TEST(ConstraintBindings, LateralPairsFromLinesOrSciNeighbours) {
  InputModel input = Line(3, 2);
  // Two coordinates are enough for a distance: a 30-40-50 triangle from the origin.
  input.Model_position[1].XYZ = {30.0, 40.0};
  input.Model_position[2].LineNum = 2;
  input.Model_position[2].XYZ = {7.0};
  // Without SCI the pairs are consecutive positions in list order. A change of line does not break
  // the chain; it is recorded in same_line for later code to act on.
  std::vector<LateralPair> lci = BuildLateralPairs(input.Model_position, {}, false);
  ASSERT_EQ(lci.size(), 2u);
  EXPECT_DOUBLE_EQ(lci[0].distance, 50.0);
  EXPECT_TRUE(lci[0].same_line);
  EXPECT_DOUBLE_EQ(lci[1].distance, 0.0);  // a position without two coordinates
  EXPECT_FALSE(lci[1].same_line);

  const std::vector<std::vector<SciNeighbour>> lists = {{{2, 5.0, true}}, {{0, 9.0, false}, {2, 3.0, false}}, {}};
  std::vector<LateralPair> sci = BuildLateralPairs(input.Model_position, lists, true);
  // A pair is taken from the list of its lower-numbered position. List 0 does not name 1, so the
  // entry 1 -> 0 leaves no pair 0-1 behind.
  ASSERT_EQ(sci.size(), 2u);  // the entry 1 -> 0 is skipped: each neighbourhood once
  EXPECT_EQ(sci[0].first, 0);
  EXPECT_EQ(sci[0].second, 2);
  EXPECT_EQ(sci[1].first, 1);
  EXPECT_EQ(sci[1].second, 2);
  // Two lists for three positions cannot be matched, so the consecutive pairs are used and the
  // call does not fail.
  EXPECT_EQ(BuildLateralPairs(input.Model_position, {{}, {}}, true).size(), 2u);  // lists do not match: LCI
  EXPECT_TRUE(BuildLateralPairs({input.Model_position[0]}, {}, false).empty());
}

TEST(ConstraintBindings, AnchorConstraintsMergeAndIgnoreWhatTheyMust) {
  std::vector<ConstraintBinding> bindings;
  // Holds, per anchor, the place of its binding in the list, with -1 for none yet.
  // AddAnchorConstraint needs it to find an existing binding, so list and map have to be passed
  // together from call to call.
  std::vector<int> map(4, -1);
  AddAnchorConstraint(bindings, map, 1, 2, 0.5, true);
  AddAnchorConstraint(bindings, map, 1, 2, 0.25, true);
  AddAnchorConstraint(bindings, map, 1, 3, 1.0, true);
  AddAnchorConstraint(bindings, map, 0, 0, 1.0, true);   // self
  AddAnchorConstraint(bindings, map, 0, 1, 0.0, true);   // no weight
  AddAnchorConstraint(bindings, map, 0, 1, kNaN, true);  // no weight
  // The three ignored calls must not leave an empty binding for anchor 0 either.
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(map[1], 0);
  ASSERT_EQ(bindings[0].partners.size(), 2u);
  // A repeated anchor-partner pair adds up, 0.5 + 0.25, and does not become a second partner
  // entry.
  EXPECT_DOUBLE_EQ(bindings[0].partners[0].weight, 0.75);
  // The map's size sets the valid anchor range, here 0 to 3. An anchor outside it throws, unlike a
  // useless weight, which is skipped quietly.
  EXPECT_THROW(AddAnchorConstraint(bindings, map, 4, 0, 1.0, true), std::runtime_error);
  EXPECT_THROW(AddAnchorConstraint(bindings, map, -1, 0, 1.0, true), std::runtime_error);
}

// The binding matrix is the graph Laplacian: v' L v equals the constraint norm for any v, and an anchor with
// two partners couples only to them.
TEST(ConstraintBindings, MatrixIsTheLaplacianOfTheNorm) {
  const std::vector<ConstraintBinding> bindings = {{0, true, {{1, 2.0}, {3, 0.5}}}, {2, true, {{3, 1.5}, {9, 4.0}}}};
  const std::vector<ConstraintTerm> terms = FlattenBindings(bindings);
  const Eigen::SparseMatrix<double> l = SparseMatrixFromTerms(terms, 4);
  const Eigen::MatrixXd d(l);
  // A diagonal entry sums the weights of the ties touching that parameter: 2 + 0.5 here, and 0.5 +
  // 1.5 at parameter 3, which is a partner of both anchors.
  EXPECT_DOUBLE_EQ(d(0, 0), 2.5);
  EXPECT_DOUBLE_EQ(d(0, 1), -2.0);
  EXPECT_DOUBLE_EQ(d(1, 3), 0.0);  // partners of one anchor are not tied together
  EXPECT_DOUBLE_EQ(d(3, 3), 2.0);
  EXPECT_LT((d - d.transpose()).norm(), 1e-15);
  std::vector<std::pair<int, int>> ties;
  for (const ConstraintTerm& t : terms) ties.emplace_back(t.anchor, t.partner);
  // Flattening keeps the order and also keeps partner 9, because it does not know the number of
  // values. The range check comes later, in the matrix and in the norm.
  EXPECT_THAT(ties, ElementsAre(std::pair(0, 1), std::pair(0, 3), std::pair(2, 3), std::pair(2, 9)));
  const Eigen::Vector4d v(0.3, -1.2, 2.0, 0.7);
  const NormSum norm = ConstraintNorm(terms, v);
  EXPECT_EQ(norm.count, 3u);  // the partner outside the values is skipped
  // Worked through: 2 * 1.5^2 + 0.5 * 0.4^2 + 1.5 * 1.3^2 = 7.115. The equality needs matrix and
  // norm to drop the same out-of-range tie.
  EXPECT_NEAR(v.dot(d * v), norm.sum_of_squares, 1e-12);
  EXPECT_EQ(SparseMatrixFromTerms({}, 3).nonZeros(), 0);
}

TEST(ConstraintBindings, VerticalWeightsAndTheirL1Reweighting) {
  InputModel input = Line(2, 3);
  input.Model_position[0].VCon_Res = {2.0, 99.0};  // only the first interface is tied
  input.Model_position[1].VCon_Res = {2.0};
  EngineSettings s = Settings();
  const TypeParameterIndex index = BuildTypeParameterIndex(input.Model_position, ParameterType::Res);
  ConstraintMatrixWork l2 = BuildConstraintMatrix(input, index, ParameterType::Res, s, ModelsOf(input), 3);
  ASSERT_EQ(l2.bindings.size(), 2u);
  // Anchors use the type's own numbering: position 1 starts at offset 3, and its first interface
  // ties 3 to 4.
  EXPECT_EQ(l2.bindings[1].anchor, 3);
  EXPECT_EQ(l2.bindings[1].partners[0].partner, 4);
  const double w0 = 1.0 / Sq(std::log(2.0));
  EXPECT_DOUBLE_EQ(l2.bindings[0].partners[0].weight, w0);

  s.NormType_VerticalCon = 1;
  std::vector<InversionModel> models = ModelsOf(input);
  models[0].res = {50.0, 50.0, 50.0};  // equal values: divided by the smoothing constant
  models[1].res = {10.0, 40.0, 1.0};
  ConstraintMatrixWork l1 = BuildConstraintMatrix(input, index, ParameterType::Res, s, models, 1);
  // L1 divides the weight by sqrt(difference^2 + 0.001^2). With equal values the difference is 0,
  // so the weight is 1000 * w0 and stays finite.
  EXPECT_NEAR(l1.bindings[0].partners[0].weight, w0 / 0.001, 1e-9 * w0);
  // The difference is taken between logs, ln(40) - ln(10) = ln(4), to match the log scaling of the
  // type.
  EXPECT_NEAR(l1.bindings[1].partners[0].weight, w0 / std::hypot(std::log(4.0), 0.001), 1e-12 * w0);
  // Without models no reweighting; a type without vertical constraints gets none.
  EXPECT_DOUBLE_EQ(BuildConstraintMatrix(input, index, ParameterType::Res, s, {}, 1).bindings[0].partners[0].weight,
                   w0);
  const TypeParameterIndex thk = BuildTypeParameterIndex(input.Model_position, ParameterType::Thk);
  EXPECT_TRUE(BuildConstraintMatrix(input, thk, ParameterType::Thk, s, models, 1).bindings.empty());
}

TEST(ConstraintBindings, LateralWeightsScaleWithDistanceAndGamma) {
  InputModel input = Line(2, 2);
  input.Model_position[1].XYZ = {600.0, 0.0, 0.0};
  input.Model_position[0].LCon_Res = {1.3};  // only layer 0; the second position's factors are not used
  input.Model_position[1].LCon_Res = {5.0, 5.0};
  EngineSettings s = Settings();
  s.LC_AutoScale = true;
  const TypeParameterIndex index = BuildTypeParameterIndex(input.Model_position, ParameterType::Res);
  const std::vector<LateralPair> pairs = BuildLateralPairs(input.Model_position, {}, false);
  const double w0 = 1.0 / Sq(std::log(1.3));
  LateralWeightSettings ls = LateralSettingsFor(s, true, ParameterType::Res, false);
  ConstraintMatrixWork work = ComputeConstraintWeights(input, index, ParameterType::Res, pairs, ls, {}, 0);
  ASSERT_EQ(work.bindings.size(), 1u);
  EXPECT_EQ(work.bindings[0].anchor, 0);
  EXPECT_EQ(work.bindings[0].partners[0].partner, 2);
  // The distance factor multiplies the allowed difference, so the weight falls by its square: D =
  // (600 / 300)^0.75 and D^2 = 2^1.5.
  EXPECT_NEAR(OnlyWeight(work), w0 / std::pow(2.0, 1.5), 1e-12 * w0);

  // Scaling is switched off so that gamma alone changes the weight in the loop below.
  ls.auto_scale = false;
  ls.norm_type = 1;
  std::vector<InversionModel> models = ModelsOf(input);
  models[1].res[0] = models[0].res[0];  // equal values: divided by gamma
  for (int iteration : {0, 1, 2}) {
    work = ComputeConstraintWeights(input, index, ParameterType::Res, pairs, ls, models, iteration);
    EXPECT_NEAR(OnlyWeight(work), w0 / LateralGamma(ls, iteration), 1e-9 * w0 / LateralGamma(ls, iteration));
  }
}

TEST(ConstraintBindings, GeometryTypesTieOnlyPositionsOfOneLine) {
  InputModel input = Line(3, 2);
  input.Model_position[2].LineNum = 7;
  for (ModelPositionRecord& p : input.Model_position) p.LCon_TxHeight = {1.2};
  const TypeParameterIndex index = BuildTypeParameterIndex(input.Model_position, ParameterType::TxHeight);
  LateralWeightSettings ls = LateralSettingsFor(Settings(), true, ParameterType::TxHeight, false);
  ls.norm_type = 1;         // never reweights geometry
  ls.elevation_ref = true;  // no depth overlap for geometry
  ConstraintMatrixWork work = ComputeConstraintWeights(input, index, ParameterType::TxHeight,
                                                       BuildLateralPairs(input.Model_position, {}, false), ls,
                                                       std::vector<InversionModel>(3), 1);
  EXPECT_NEAR(OnlyWeight(work), 1.0 / Sq(std::log(1.2)), 1e-9);
}

TEST(ConstraintBindings, DepthOverlapTiesShiftedNeighbours) {
  InputModel input = Line(2, 3);  // thicknesses 10, 20: boundaries 0 10 30 70
  input.Model_position[0].LCon_Res = {2.0, 2.0, 2.0};
  input.Model_position[1].XYZ = {100.0, 0.0, -5.0};  // 5 m lower: its boundaries sit 5 m deeper
  EngineSettings s = Settings();
  s.LC_ElevationRef = true;
  const TypeParameterIndex index = BuildTypeParameterIndex(input.Model_position, ParameterType::Res);
  // The shift is zP - zU = 0 - (-5) = 5, which puts the neighbour's boundaries at 5 15 35 75 below
  // the anchor's surface.
  ConstraintMatrixWork work =
      ComputeConstraintWeights(input, index, ParameterType::Res, BuildLateralPairs(input.Model_position, {}, false),
                               LateralSettingsFor(s, true, ParameterType::Res, false), ModelsOf(input), 0);
  ASSERT_EQ(work.bindings.size(), 3u);
  const double w0 = 1.0 / Sq(std::log(2.0));
  // Layer 0 [0, 10] meets U's [5, 15] over 5 m: (5/10 + 5/10) / 2.
  ASSERT_EQ(work.bindings[0].partners.size(), 1u);
  // Partner 3 is layer 0 of the second position, whose values start at offset 3.
  EXPECT_EQ(work.bindings[0].partners[0].partner, 3);
  EXPECT_NEAR(work.bindings[0].partners[0].weight, 0.5 * w0, 1e-12);
  // Layer 1 [10, 30] meets [5, 15] over 5 m and [15, 35] over 15 m.
  ASSERT_EQ(work.bindings[1].partners.size(), 2u);
  // The base weight is multiplied by the overlap factor itself: 0.375 for the first partner and
  // 0.75 for the second.
  EXPECT_NEAR(work.bindings[1].partners[0].weight, (5.0 / 10 + 5.0 / 20) / 2 * w0, 1e-12);
  EXPECT_NEAR(work.bindings[1].partners[1].weight, (15.0 / 20 + 15.0 / 20) / 2 * w0, 1e-12);
}

TEST(ConstraintBindings, BlocksFollowTheSmoothModelFlagAndTheLayout) {
  InputModel input = Line(2, 3);
  for (ModelPositionRecord& p : input.Model_position) {
    p.VCon_Res = {2.0, 2.0};
    p.LCon_Res = {1.5, 1.5, 1.5};
    p.LCon_Thk = {1.5, 1.5};
    p.LCon_IP_Cha = {1.5, 1.5, 1.5};  // not in the layout: no block
  }
  const EngineSettings s = Settings();
  auto layout = BuildParameterLayout(s, 3, {ParameterType::Res, ParameterType::Thk});
  ConstraintContext context = BuildConstraintContext(input, layout, {}, false);
  EXPECT_EQ(context.parameters_per_position, 5);
  EXPECT_EQ(context.total_parameters, 10);

  input.Smooth_model = false;
  // A layered model has no vertical ties even though its factors are set, while the lateral blocks
  // are still built.
  EXPECT_TRUE(BuildVerticalBindings(context, ModelsOf(input), 0, input, s).empty());
  std::vector<ConstraintBlock> lateral = BuildLateralBindings(context, ModelsOf(input), 0, input, s, false);
  ASSERT_EQ(lateral.size(), 2u);
  EXPECT_EQ(lateral[0].type, ParameterType::Res);
  EXPECT_EQ(lateral[1].type, ParameterType::Thk);
  // The map goes from the type's numbering to the global one. With five parameters per position,
  // Res fills 0-2 and 5-7 and Thk takes the gaps, so a wrong stride would mix the two types.
  EXPECT_THAT(lateral[0].column_map, ElementsAre(0, 1, 2, 5, 6, 7));
  EXPECT_THAT(lateral[1].column_map, ElementsAre(3, 4, 8, 9));

  input.Smooth_model = true;
  std::vector<ConstraintBlock> vertical = BuildVerticalBindings(context, ModelsOf(input), 0, input, s);
  ASSERT_EQ(vertical.size(), 1u);
  // Two interfaces in each of two positions.
  EXPECT_EQ(vertical[0].terms.size(), 4u);
  EXPECT_TRUE(
      BuildLateralBindings(BuildConstraintContext(Line(1, 3), layout, {}, false), {}, 0, Line(1, 3), s, false).empty());
}

TEST(ConstraintBindings, ParameterTypeBlocksListGlobalIndices) {
  const EngineSettings s = Settings();
  auto layout = BuildParameterLayout(s, 2, {ParameterType::Res, ParameterType::Thk});
  std::vector<ParameterTypeBlock> blocks = CollectParameterTypeBlocks({ParameterType::Thk}, layout, 2, 3);
  ASSERT_EQ(blocks.size(), 2u);
  // The type named in the first argument leads, although the layout puts Res first; the remaining
  // type follows.
  EXPECT_EQ(blocks[0].type, ParameterType::Thk);
  EXPECT_THAT(blocks[0].indices, ElementsAre(2, 5));
  EXPECT_EQ(blocks[1].type, ParameterType::Res);
  EXPECT_TRUE(blocks[1].log_scaled);
  EXPECT_THAT(blocks[1].indices, ElementsAre(0, 1, 3, 4));
}

TEST(ConstraintBindings, GatherTakesLogsAndFallsBack) {
  InputModel input = Line(2, 2);
  std::vector<InversionModel> models(2);
  models[0].res = {0.0, 100.0};  // 0 is floored at 1e-12
  models[1].ip_cha = {0.3};      // shorter than the count
  const TypeParameterIndex res = BuildTypeParameterIndex(input.Model_position, ParameterType::Res);
  const Eigen::VectorXd logs = GatherParameterValues(models, input, res, ParameterType::Res);
  // Position 1 has no current resistivities, so its start values 11 and 21 are used. The floor
  // matters because the log of 0 would be minus infinity and would spoil norms and right-hand
  // sides.
  EXPECT_THAT(std::vector<double>(logs.begin(), logs.end()),
              ElementsAre(DoubleNear(std::log(1e-12), 1e-12), DoubleNear(std::log(100.0), 1e-12),
                          DoubleNear(std::log(11.0), 1e-12), DoubleNear(std::log(21.0), 1e-12)));
  const TypeParameterIndex cha = BuildTypeParameterIndex(input.Model_position, ParameterType::IP_Cha);
  const Eigen::VectorXd v = GatherParameterValues(models, input, cha, ParameterType::IP_Cha);
  // IP_Cha is linear, so 0.3 comes through without a log. Where neither the current nor the start
  // model has a value, the result is 0.
  EXPECT_EQ(v, Eigen::Vector4d(0.0, 0.0, 0.3, 0.0));
  // An empty model list gives zeros of the full length and does not fall back to the start values.
  EXPECT_EQ(GatherParameterValues({}, input, res, ParameterType::Res), Eigen::VectorXd::Zero(4));
}

// One binding (A, P, w) with values 2 and 1: norm {w, 1}, the four triplets and the right-hand side -w, +w.
TEST(ConstraintNorms, OneBindingGivesItsTripletsAndRightHandSide) {
  ConstraintBlock block;
  block.type = ParameterType::IP_Cha;
  const std::vector<ConstraintBinding> binding = {{0, false, {{1, 0.7}}}};
  block.terms = FlattenBindings(binding);
  block.index = {{0, 1}, {1, 1}, 2};
  // The two local values sit at places 4 and 9 of a ten-parameter vector, far enough apart to show
  // whether local indices leak into the global result.
  block.column_map = {4, 9};
  InputModel input = Line(2, 1);
  std::vector<InversionModel> models(2);
  models[0].ip_cha = {2.0};
  models[1].ip_cha = {1.0};
  const NormSum norm = BlocksNormPart({block}, models, input);
  // 0.7 * (2 - 1)^2, on plain differences because the type is linear.
  EXPECT_DOUBLE_EQ(norm.sum_of_squares, 0.7);
  EXPECT_EQ(norm.count, 1u);

  std::vector<Eigen::Triplet<double>> t;
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(10);
  EXPECT_EQ(AppendMappedTriplets(BlockMatrix(block), block.column_map, t), 4);
  SubtractBindingProduct(block, rhs, models, input);
  Eigen::SparseMatrix<double> b(10, 10);
  b.setFromTriplets(t.begin(), t.end());
  EXPECT_EQ(t.size(), 4u);
  EXPECT_DOUBLE_EQ(b.coeff(4, 4), 0.7);
  EXPECT_DOUBLE_EQ(b.coeff(4, 9), -0.7);
  EXPECT_DOUBLE_EQ(b.coeff(9, 4), -0.7);
  EXPECT_DOUBLE_EQ(b.coeff(9, 9), 0.7);
  // The product of the matrix with the values is 0.7 * (2 - 1) at the anchor and the opposite at
  // the partner. Subtracting it pulls the larger value down and the smaller one up.
  EXPECT_DOUBLE_EQ(rhs(4), -0.7);
  EXPECT_DOUBLE_EQ(rhs(9), 0.7);

  block.column_map.clear();  // nothing mapped: nothing changes
  t.clear();
  rhs.setZero();
  EXPECT_EQ(AppendMappedTriplets(BlockMatrix(block), block.column_map, t), 0);
  SubtractBindingProduct(block, rhs, models, input);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(rhs, Eigen::VectorXd::Zero(10));
}

// The B terms are the Gauss-Newton terms of the constraint norm: the right-hand side is minus half its gradient
// with respect to the packed (log) parameters, checked against central differences.
TEST(ConstraintNorms, RightHandSideIsMinusHalfTheNormGradient) {
  InputModel input = Line(3, 3);
  for (ModelPositionRecord& p : input.Model_position) {
    p.VCon_Res = {1.8, 2.5};
    p.LCon_Res = {1.3, 1.4, 1.5};
  }
  const EngineSettings s = Settings();
  const auto layout = BuildParameterLayout(s, 3, {ParameterType::Res});
  const ConstraintContext context = BuildConstraintContext(input, layout, {}, false);
  std::vector<InversionModel> models = ModelsOf(input);
  // An uneven middle model gives clear differences in both directions, so the gradient is not
  // close to zero throughout.
  models[1].res = {7.0, 90.0, 15.0};
  const std::vector<ConstraintBlock> vertical = BuildVerticalBindings(context, models, 1, input, s);
  const std::vector<ConstraintBlock> lateral = BuildLateralBindings(context, models, 1, input, s, false);
  // The blocks are captured with their weights fixed, so the norm is quadratic in the log values.
  // Rebuilding them for each shifted model could change the weights, and the check below holds for
  // fixed ones.
  auto norm = [&](const std::vector<InversionModel>& m) {
    return BlocksNormPart(vertical, m, input).sum_of_squares + BlocksNormPart(lateral, m, input).sum_of_squares;
  };
  std::vector<Eigen::Triplet<double>> t;
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(9);
  for (const auto* blocks : {&vertical, &lateral}) {
    for (const auto& b : *blocks) {
      AppendMappedTriplets(BlockMatrix(b), b.column_map, t);
      SubtractBindingProduct(b, rhs, models, input);
    }
  }
  Eigen::SparseMatrix<double> bm(9, 9);
  // setFromTriplets adds entries at the same place. The vertical and lateral parts share their
  // diagonal entries and rely on this.
  bm.setFromTriplets(t.begin(), t.end());
  const double h = 1e-5;
  for (int g = 0; g < 9; ++g) {
    std::vector<InversionModel> up = models;
    std::vector<InversionModel> down = models;
    // Multiplying by exp(h) adds h to the log, the variable of the packed vector. Res is the sole
    // type with three layers, so g / 3 is the position and g % 3 the layer.
    up[g / 3].res[g % 3] *= std::exp(h);
    down[g / 3].res[g % 3] *= std::exp(-h);
    const double gradient = (norm(up) - norm(down)) / (2 * h);
    EXPECT_NEAR(rhs(g), -0.5 * gradient, 1e-6 * (1 + std::abs(gradient))) << g;
    // The quadratic norm's Hessian is 2 B: the second difference along g gives its diagonal.
    const double curvature = (norm(up) - 2 * norm(models) + norm(down)) / (h * h);
    // The second difference divides by h^2 = 1e-10 and so magnifies rounding errors, which is why
    // this tolerance is much looser than the gradient's.
    EXPECT_NEAR(bm.coeff(g, g), 0.5 * curvature, 1e-3 * bm.coeff(g, g)) << g;
  }
}

TEST(ConstraintSystem, HoldsEveryBlockInGlobalNumberingAndThePriorWeights) {
  InputModel input = Line(2, 3);
  for (ModelPositionRecord& p : input.Model_position) {
    p.VCon_Res = {2.0, 2.0};
    p.LCon_Res = {1.5, 1.5, 1.5};
    p.PCon_Res = {3.0};
  }
  const EngineSettings s = Settings();
  const auto layout = BuildParameterLayout(s, 3, {ParameterType::Res});
  std::vector<InversionModel> models = ModelsOf(input);
  // The iteration is not an argument of BuildConstraintSystem; it is read from the models. The
  // comparison blocks below must be built with the same 4.
  for (InversionModel& m : models) m.iteration = 4;
  const ConstraintSystem system = BuildConstraintSystem(input, models, layout, {}, 3, false, {}, s);
  ASSERT_EQ(system.matrix.rows(), 6);
  // The quadratic form of the matrix on the log values is the vertical plus the lateral norm.
  const ConstraintContext context = BuildConstraintContext(input, layout, {}, false);
  const NormSum vertical = BlocksNormPart(BuildVerticalBindings(context, models, 4, input, s), models, input);
  const NormSum lateral = BlocksNormPart(BuildLateralBindings(context, models, 4, input, s, false), models, input);
  const Eigen::VectorXd m = PackParameterVector(models, input, layout, true);
  // The equality also shows that the prior weights are not part of the matrix: they would add to
  // this form.
  EXPECT_NEAR(m.dot(system.matrix * m), vertical.sum_of_squares + lateral.sum_of_squares, 1e-9);
  // Two interfaces at each of two positions, plus one pair of positions with three layers.
  EXPECT_EQ(vertical.count + lateral.count, 4u + 3u);
  EXPECT_NEAR(system.prior_weights(0), 1.0 / Sq(std::log(3.0)), 1e-12);
  EXPECT_NEAR(system.prior_weights(3), 1.0 / Sq(std::log(3.0)), 1e-12);
  // PCon_Res has one entry per position, so layers 1 and 2 keep the factor 99 and get no weight.
  // The 3.0 lands at 0 and at 3.
  EXPECT_EQ(system.prior_weights(1), 0.0);

  input.Smooth_model = false;  // lateral only
  const ConstraintSystem lateral_only = BuildConstraintSystem(input, models, layout, {}, 3, false, {}, s);
  EXPECT_NEAR(m.dot(lateral_only.matrix * m), lateral.sum_of_squares, 1e-9);
}

TEST(ConstraintSystem, LateralL1GammaFollowsTheLastIteration) {
  InputModel input = Line(2, 2);
  input.Model_position[0].LCon_Res = {1.5, 99};
  EngineSettings s = Settings();
  s.NormType_LateralCon = 1;
  const auto layout = BuildParameterLayout(s, 2, {ParameterType::Res});
  std::vector<InversionModel> models = ModelsOf(input);
  models[1].res[0] = models[0].res[0];  // equal values: the weight is divided by gamma
  const double w0 = 1.0 / Sq(std::log(1.5));
  // Gamma is 0.1 * 10^-n with n as stored in the models. Iteration 6 would give 1e-7 and is held
  // at 0.001.
  for (auto [iteration, gamma] : {std::pair{0, 0.1}, {1, 0.01}, {2, 0.001}, {6, 0.001}}) {
    for (InversionModel& m : models) m.iteration = iteration;
    const ConstraintSystem system = BuildConstraintSystem(input, models, layout, {}, 2, false, {}, s);
    // Layer 0 has a single tie, so its diagonal entry is that tie's weight.
    EXPECT_NEAR(system.matrix.coeff(0, 0), w0 / gamma, 1e-9 * w0 / gamma) << iteration;
  }
  for (ModelPositionRecord& p : input.Model_position) p.LCon_Res = {99, 99};
  const ConstraintSystem none = BuildConstraintSystem(input, models, layout, {}, 2, false, {}, s);
  // With no usable factor the matrix and the prior vector still have their full size, so code that
  // adds them to a system of four parameters needs no special case.
  EXPECT_EQ(Eigen::MatrixXd(none.matrix), Eigen::MatrixXd::Zero(4, 4));
  EXPECT_EQ(none.prior_weights, Eigen::VectorXd::Zero(4));
  EXPECT_EQ(BuildConstraintSystem(input, {}, {}, {}, 0, false, {}, s).matrix.rows(), 0);
}

}  // namespace
}  // namespace inversion

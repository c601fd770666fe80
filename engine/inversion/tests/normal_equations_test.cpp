#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/input/engine_settings.h"
#include "engine/input/input_model.h"
#include "engine/input/parameter_types.h"
#include "engine/inversion/constraints/constraint_bindings.h"
#include "engine/inversion/constraints/constraint_norms.h"
#include "engine/inversion/normal_equations.h"
#include "engine/inversion/parameter_layout.h"
#include "engine/logging/simple_logger.h"

namespace inversion {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

template <class F>
std::string Logged(F f) {
  SimpleLogger logger("OrvexInversion", LogLevel::debug);
  testing::internal::CaptureStdout();
  f(&logger);
  return testing::internal::GetCapturedStdout();
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Two positions of three layers (resistivities only), a dataset per position with observed data, vertical and
// lateral constraints and a prior; predictions that are linear in the packed parameters around the current
// models, so the objective is exactly quadratic.
struct Problem {
  InputModel input;
  EngineSettings settings;
  std::vector<ParameterLayoutEntry> layout;
  std::vector<InversionModel> models;
  ObservedData observed;
  ForwardPassResult forward;
  Eigen::VectorXd prior_reference;
  Eigen::VectorXd prior_weights;
  std::vector<ConstraintBlock> vertical;
  std::vector<ConstraintBlock> lateral;

  Problem() {
    settings.ParTypes = {ParameterType::Res};
    settings.ParMin = {0.1};
    settings.ParMax = {1e5};
    input.N_Layer = 3;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int p = 0; p < 2; ++p) {
      ModelPositionRecord pos;
      pos.XYZ = {50.0 * p, 0.0, 0.0};
      pos.Model_start.Res = {20.0, 80.0 + p, 30.0};
      pos.Model_start.Thk = {10.0, 20.0};
      pos.VCon_Res = {1.8, 2.2};
      pos.LCon_Res = {1.3, 1.3, 1.3};
      pos.DataSet.resize(1);
      input.Model_position.push_back(pos);
      InversionModel m;
      m.res = {25.0 + 5 * p, 60.0, 35.0 - p};
      m.thk = pos.Model_start.Thk;
      models.push_back(m);
    }
    layout = BuildParameterLayout(settings, 3, {ParameterType::Res});
    const std::vector<int> gates = {4, 5};
    for (int k = 0; k < 2; ++k) {
      observed.start.push_back(observed.data.size());
      observed.count.push_back(gates[k]);
      DatasetPrediction d;
      d.jacobian.resize(gates[k], 3);
      for (int i = 0; i < gates[k]; ++i) {
        d.predicted.push_back(1.0 + 0.1 * i + k);
        for (int c = 0; c < 3; ++c) d.jacobian(i, c) = u(rng);
      }
      forward.datasets.push_back(d);
      const Eigen::Index at = observed.data.size();
      observed.data.conservativeResize(at + gates[k]);
      observed.weight.conservativeResize(at + gates[k]);
      for (int i = 0; i < gates[k]; ++i) {
        observed.data(at + i) = d.predicted[i] + 0.3 * u(rng);
        observed.weight(at + i) = i == 2 ? 0.0 : 2.0 + i;  // one sample without weight
      }
    }
    observed.error = observed.weight.cwiseInverse();
    prior_reference = PackParameterVector(models, input, layout, true) + Eigen::VectorXd::LinSpaced(6, -0.4, 0.5);
    prior_weights = (Eigen::VectorXd(6) << 0.5, 0.0, 2.0, 0.0, 1.0, 0.0).finished();
    const ConstraintContext context = BuildConstraintContext(input, layout, {}, false);
    vertical = BuildVerticalBindings(context, models, 1, input, settings);
    lateral = BuildLateralBindings(context, models, 1, input, settings, false);
  }

  NormalEquations Assemble(int iteration = 1, SimpleLogger* logger = nullptr) {
    return AssembleNormalEquations(forward, observed, input, models, layout, prior_reference, prior_weights, vertical,
                                   lateral, false, iteration, logger);
  }

  // Data misfit + prior + constraint norms of the packed vector m, predictions linearised at the current models.
  double Objective(const Eigen::VectorXd& m, const Eigen::VectorXd& m_current) const {
    double phi = 0.0;
    for (int k = 0; k < 2; ++k) {
      const Eigen::VectorXd dm = (m - m_current).segment(3 * k, 3);
      const Eigen::VectorXd t = Eigen::Map<const Eigen::VectorXd>(forward.datasets[k].predicted.data(),
                                                                  forward.datasets[k].predicted.size()) +
                                forward.datasets[k].jacobian * dm;
      for (Eigen::Index i = 0; i < t.size(); ++i) {
        const Eigen::Index at = observed.start[k] + i;
        phi += std::pow(observed.weight(at) * (observed.data(at) - t(i)), 2);
      }
    }
    phi += prior_weights.dot((prior_reference - m).cwiseAbs2());
    std::vector<InversionModel> at = models;
    for (int p = 0; p < 2; ++p)
      for (int l = 0; l < 3; ++l) at[p].res[l] = std::exp(m(3 * p + l));
    return phi + BlocksNormPart(vertical, at, input).sum_of_squares + BlocksNormPart(lateral, at, input).sum_of_squares;
  }
};

// The assembled system is the Gauss-Newton system of the whole objective: normal_rhs = -grad/2 and
// gcg_matrix = Hessian/2, both checked against central differences of an independent objective.
TEST(NormalEquations, AreTheGaussNewtonSystemOfTheObjective) {
  Problem pb;
  const NormalEquations eq = pb.Assemble();
  ASSERT_EQ(eq.gcg_matrix.rows(), 6);
  const Eigen::VectorXd m = eq.current;
  EXPECT_LT((m - PackParameterVector(pb.models, pb.input, pb.layout, true)).norm(), 1e-15);
  const double h = 1e-3;
  auto e = [](int i) { return Eigen::VectorXd::Unit(6, i); };
  const Eigen::MatrixXd gcg(eq.gcg_matrix);
  for (int i = 0; i < 6; ++i) {
    const double gradient = (pb.Objective(m + h * e(i), m) - pb.Objective(m - h * e(i), m)) / (2 * h);
    EXPECT_NEAR(eq.normal_rhs(i), -0.5 * gradient, 1e-6 * (1 + std::abs(gradient))) << i;
    for (int j = 0; j < 6; ++j) {
      const double hessian = (pb.Objective(m + h * e(i) + h * e(j), m) - pb.Objective(m + h * e(i) - h * e(j), m) -
                              pb.Objective(m - h * e(i) + h * e(j), m) + pb.Objective(m - h * e(i) - h * e(j), m)) /
                             (4 * h * h);
      EXPECT_NEAR(gcg(i, j), 0.5 * hessian, 1e-5 * (1 + std::abs(hessian))) << i << "," << j;
    }
  }
  // Plain (unweighted) squared residuals per position, the zero-weight sample included.
  for (int p = 0; p < 2; ++p) {
    double sum = 0.0;
    for (int i = 0; i < pb.observed.count[p]; ++i)
      sum += std::pow(pb.observed.data(pb.observed.start[p] + i) - pb.forward.datasets[p].predicted[i], 2);
    EXPECT_NEAR(pb.models[p].residual_sum_sq, sum, 1e-12) << p;
  }
}

// The data term never couples positions: only the constraints do.
TEST(NormalEquations, DataTermFillsOnlyPositionBlocks) {
  Problem pb;
  pb.vertical.clear();
  pb.lateral.clear();
  const Eigen::MatrixXd gcg(pb.Assemble().gcg_matrix);
  EXPECT_EQ(gcg.block(0, 3, 3, 3).norm(), 0.0);
  EXPECT_GT(gcg.block(0, 0, 3, 3).norm(), 0.0);
}

// A dataset without observed data adds nothing (its predictions are no residuals) and is warned about once.
TEST(NormalEquations, DatasetWithoutObservationsIsLeftOutWithOneWarning) {
  Problem pb;
  const NormalEquations plain = pb.Assemble();
  Problem with = pb;
  with.input.Model_position[1].DataSet.resize(2);
  DatasetPrediction extra;
  extra.predicted = {5.0, 7.0, 9.0};
  extra.jacobian = Eigen::MatrixXd::Constant(3, 3, 4.0);
  with.forward.datasets.push_back(extra);
  with.observed.start.push_back(-1);
  with.observed.count.push_back(0);
  NormalEquations eq;
  const std::string first = Logged([&](SimpleLogger* logger) { eq = with.Assemble(1, logger); });
  EXPECT_LT((Eigen::MatrixXd(eq.gcg_matrix) - Eigen::MatrixXd(plain.gcg_matrix)).norm(), 1e-12);
  EXPECT_LT((eq.normal_rhs - plain.normal_rhs).norm(), 1e-12);
  EXPECT_DOUBLE_EQ(with.models[1].residual_sum_sq, pb.models[1].residual_sum_sq);
  EXPECT_EQ(Count(first, "[WARN ] "), 1);
  EXPECT_THAT(first, HasSubstr("[WARN ] Datasets without usable observed data are left out of the normal equations: "
                               "1 of 3 (first: dataset 2).\n"));
  const std::string second = Logged([&](SimpleLogger* logger) { with.Assemble(2, logger); });
  EXPECT_EQ(Count(second, "[WARN ] "), 0);

  // A position whose only dataset has no observations has no residual.
  with.observed.start[0] = -1;
  with.observed.count[0] = 0;
  with.Assemble(3);
  EXPECT_TRUE(std::isnan(with.models[0].residual_sum_sq));
}

// Under LogData the start models (iteration 1) may respond negatively: such a value takes the floor of a 0 and its
// Jacobian row is left out, as if it did not depend on the model. Later a negative value is a fault of the run.
TEST(NormalEquations, NegativeStartResponseTakesTheFloorWithoutSensitivity) {
  Problem pb;
  for (DatasetPrediction& d : pb.forward.datasets) d.jacobian.row(1) *= 1e-3;  // rows of ln d: moderate
  Problem negative = pb;
  negative.forward.datasets[0].predicted[1] = -0.5;
  Problem reference = pb;
  reference.forward.datasets[0].predicted[1] = 0.0;
  reference.forward.datasets[0].jacobian.row(1).setZero();
  const auto assemble = [](Problem& p, int iteration) {
    return AssembleNormalEquations(p.forward, p.observed, p.input, p.models, p.layout, p.prior_reference,
                                   p.prior_weights, p.vertical, p.lateral, true, iteration, nullptr);
  };
  const NormalEquations got = assemble(negative, 1);
  const NormalEquations want = assemble(reference, 1);
  EXPECT_EQ(Eigen::MatrixXd(got.gcg_matrix), Eigen::MatrixXd(want.gcg_matrix));
  EXPECT_EQ(got.normal_rhs, want.normal_rhs);
  EXPECT_EQ(negative.models[0].residual_sum_sq, reference.models[0].residual_sum_sq);
  EXPECT_NE(Eigen::MatrixXd(got.gcg_matrix), Eigen::MatrixXd(assemble(pb, 1).gcg_matrix));
  EXPECT_THROW(assemble(negative, 2), std::domain_error);
}

TEST(NormalEquations, PredictionsAndJacobiansOfTheWrongShapeAreFaultsOfTheEngine) {
  // The forward pass predicts one value per observed gate and builds its Jacobian with one row per prediction:
  // anything else is a fault of the engine itself, not of the data, and stops the run.
  Problem shorter;
  shorter.forward.datasets[0].predicted.pop_back();
  EXPECT_THROW(shorter.Assemble(1), std::logic_error);
  Problem rows;
  rows.forward.datasets[0].jacobian.conservativeResize(3, 3);
  try {
    rows.Assemble(1);
    ADD_FAILURE() << "no fault";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "The Jacobian of dataset 0 has 3 rows for 4 residuals.");
  }

  // A dataset without a Jacobian (the forward pass warned that its derivatives are missing) adds no data term.
  Problem reference;
  reference.forward.datasets[0].jacobian.setZero();
  const NormalEquations without_data0 = reference.Assemble();
  Problem none;
  none.forward.datasets[0].jacobian.resize(0, 0);
  NormalEquations eq;
  const std::string out = Logged([&](SimpleLogger* logger) { eq = none.Assemble(1, logger); });
  EXPECT_THAT(out, HasSubstr("[WARN ] Jacobian shape mismatch for dataset 0 (rows 0, residuals 4).\n"));
  EXPECT_LT((Eigen::MatrixXd(eq.gcg_matrix) - Eigen::MatrixXd(without_data0.gcg_matrix)).norm(), 1e-12);
  EXPECT_LT((eq.normal_rhs - without_data0.normal_rhs).norm(), 1e-12);
  EXPECT_DOUBLE_EQ(none.models[0].residual_sum_sq, reference.models[0].residual_sum_sq);  // residuals still count

  // Columns beyond the position's parameters are not used.
  Problem wide;
  const NormalEquations narrow = wide.Assemble();
  wide.forward.datasets[1].jacobian.conservativeResize(5, 5);
  wide.forward.datasets[1].jacobian.rightCols(2).setConstant(9.0);
  EXPECT_LT((Eigen::MatrixXd(wide.Assemble().gcg_matrix) - Eigen::MatrixXd(narrow.gcg_matrix)).norm(), 1e-12);
}

TEST(NormalEquations, LogDataComparesLogarithms) {
  Problem pb;
  for (Eigen::Index i = 0; i < pb.observed.data.size(); ++i) pb.observed.data(i) = std::log(2.0 + i);
  pb.forward.datasets[0].predicted = {1.0, 2.0, 3.0, 4.0};
  AssembleNormalEquations(pb.forward, pb.observed, pb.input, pb.models, pb.layout, pb.prior_reference, pb.prior_weights,
                          pb.vertical, pb.lateral, true, 1, nullptr);
  double sum = 0.0;
  for (int i = 0; i < 4; ++i) sum += std::pow(std::log(2.0 + i) - std::log(1.0 + i), 2);
  EXPECT_NEAR(pb.models[0].residual_sum_sq, sum, 1e-12);
}

TEST(NormalEquations, LayoutWithoutParametersAssemblesNothing) {
  Problem pb;
  pb.layout.clear();
  NormalEquations eq;
  const std::string out = Logged([&](SimpleLogger* logger) { eq = pb.Assemble(1, logger); });
  EXPECT_EQ(eq.gcg_matrix.rows(), 0);
  EXPECT_EQ(eq.normal_rhs.size(), 0);
  EXPECT_EQ(Count(out, "Jacobian shape mismatch"), 2);
  EXPECT_THAT(out, HasSubstr("[DEBUG] gcg_matrix diag head: []\n"));
  EXPECT_THAT(out, HasSubstr("[DEBUG] normal_rhs head: []\n"));
  EXPECT_THAT(out,
              testing::ContainsRegex(R"(\[DEBUG\]   Matrix assembly time: [0-9]+\.[0-9]{3} s \(sparse, nnz: 0\))"));
}

// Entry by entry, the values compared to the bit.
void ExpectSameEntries(const Eigen::SparseMatrix<double>& a, const Eigen::SparseMatrix<double>& b) {
  ASSERT_EQ(a.rows(), b.rows());
  ASSERT_EQ(a.nonZeros(), b.nonZeros());
  for (Eigen::Index j = 0; j < a.outerSize(); ++j) {
    Eigen::SparseMatrix<double>::InnerIterator x(a, j), y(b, j);
    for (; x && y; ++x, ++y) {
      EXPECT_EQ(x.row(), y.row()) << "column " << j;
      EXPECT_EQ(x.value(), y.value()) << x.row() << "," << j;
    }
    EXPECT_FALSE(x || y) << "column " << j;
  }
}

// For a solver that reads one triangle: the kept lower triangle holds the whole matrix's values there, the whole
// matrix is exactly its mirror (so a solve of the mirror is a solve of the whole), the right-hand side is the
// same, and the debug line still counts the whole matrix's entries.
TEST(NormalEquations, LowerTriangleOnlyKeepsTheWholeMatrixsLowerEntries) {
  Problem pb;
  ASSERT_FALSE(pb.vertical.empty());
  ASSERT_FALSE(pb.lateral.empty());
  NormalEquations whole, lower;
  const std::string whole_log = Logged([&](SimpleLogger* logger) { whole = pb.Assemble(1, logger); });
  const std::string lower_log = Logged([&](SimpleLogger* logger) {
    lower = AssembleNormalEquations(pb.forward, pb.observed, pb.input, pb.models, pb.layout, pb.prior_reference,
                                    pb.prior_weights, pb.vertical, pb.lateral, false, 1, logger, true);
  });
  EXPECT_FALSE(whole.lower_only);
  EXPECT_TRUE(lower.lower_only);
  const Eigen::SparseMatrix<double> triangle = whole.gcg_matrix.triangularView<Eigen::Lower>();
  ExpectSameEntries(lower.gcg_matrix, triangle);
  const Eigen::SparseMatrix<double> mirrored = lower.gcg_matrix.selfadjointView<Eigen::Lower>();
  ExpectSameEntries(mirrored, whole.gcg_matrix);
  EXPECT_TRUE(lower.normal_rhs == whole.normal_rhs);
  const std::regex count(R"(nnz: ([0-9]+)\))");
  std::smatch a, b;
  ASSERT_TRUE(std::regex_search(whole_log, a, count));
  ASSERT_TRUE(std::regex_search(lower_log, b, count));
  EXPECT_EQ(a[1].str(), std::to_string(whole.gcg_matrix.nonZeros()));
  EXPECT_EQ(b[1].str(), a[1].str());
}

TEST(NormalEquations, DebugLinesDescribeTheAssembly) {
  Problem pb;
  std::string out = Logged([&](SimpleLogger* logger) { pb.Assemble(1, logger); });
  EXPECT_THAT(out, HasSubstr("[DEBUG] Dataset 1: predicted 5 samples, Jacobian 5x3\n"));
  // Two three-layer chains (3 diagonal + 4 coupling entries each), then three lateral pairs of 4 entries.
  EXPECT_THAT(out, HasSubstr("[DEBUG] Added 14 triplets to B matrix from this binding\n[DEBUG] Added 12 triplets"));
  EXPECT_THAT(out, HasSubstr("[DEBUG] Building B matrix with 26 triplets\n"));
  EXPECT_THAT(out, testing::ContainsRegex(R"(GCG matrix before damping: avg_diagonal=[0-9.]+e[+-][0-9]+, )"));

  pb.vertical.clear();
  pb.lateral.clear();
  out = Logged([&](SimpleLogger* logger) { pb.Assemble(1, logger); });
  EXPECT_THAT(out, HasSubstr("[DEBUG] RHS modified by B\u00b7M_old term: total_abs_change=0.0000e+00\n"));
  EXPECT_THAT(out, Not(HasSubstr("Building B matrix")));
}

TEST(FormatVectorHead, ShowsTenValuesInPercentG) {
  EXPECT_EQ(FormatVectorHead(Eigen::VectorXd()), "[]");
  EXPECT_EQ(FormatVectorHead(Eigen::Vector4d(1e-5, 123456, 1234567, 0.5)), "[1e-05 123456 1.23457e+06 0.5]");
  EXPECT_EQ(FormatVectorHead(Eigen::VectorXd::LinSpaced(10, 1, 10)), "[1 2 3 4 5 6 7 8 9 10]");
  EXPECT_EQ(FormatVectorHead(Eigen::VectorXd::LinSpaced(11, 1, 11)), "[1 2 3 4 5 6 7 8 9 10 ...]");
}

TEST(ActiveTypeBlockIndices, ListsBlocksWithParametersOrAllWhenNone) {
  std::vector<ParameterTypeBlock> blocks = {{0, true, {0, 1}}, {1, true, {}}, {5, true, {2}}};
  EXPECT_EQ(ActiveTypeBlockIndices(blocks), (std::vector<int>{0, 2}));
  for (ParameterTypeBlock& b : blocks) b.indices.clear();
  EXPECT_EQ(ActiveTypeBlockIndices(blocks), (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace inversion

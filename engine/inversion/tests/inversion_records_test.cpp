// Parameter layout and vectors, inversion models, observed data, step tables and the start-model check.
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "engine/input/parameter_types.h"
#include "engine/inversion/inversion_job.h"
#include "engine/inversion/inversion_models.h"
#include "engine/inversion/observed_data.h"
#include "engine/inversion/parameter_layout.h"
#include "engine/inversion/step_tables.h"

namespace inversion {
namespace {

// Pins down the data that an inversion run is set up from: how settings and start models become a
// flat parameter vector, how observed values become data, errors and weights, and which start
// models are refused. The two helpers supply settings for Res and Thk and a three-layer input with
// consistent start values. A layout comes first in the parameter tests, because the models, the
// packed vector and the updates all take their offsets from it. The remaining tests cover observed
// data, the start-model check and the step tables independently of one another.
EngineSettings ResThkSettings() {
  EngineSettings s;
  s.ParTypes = {Res, Thk};
  s.ParMin = {1.0, 2.0};
  s.ParMax = {1000.0};
  return s;
}

InputModel ThreeLayerInput(int positions) {
  InputModel input;
  input.N_Layer = 3;
  input.Smooth_model = false;
  for (int i = 0; i < positions; ++i) {
    ModelPositionRecord p;
    // The last resistivity differs by position, so a packed value shows which position it was read
    // from.
    p.Model_start.Res = {10.0, 100.0, 1000.0 + i};
    p.Model_start.Thk = {5.0, 20.0};
    input.Model_position.push_back(p);
  }
  return input;
}

TEST(ParameterLayout, EntriesCountsAndMask) {
  EngineSettings s = ResThkSettings();
  const std::vector<ParameterLayoutEntry> layout = BuildParameterLayout(s, 3, {Res, Thk, IP_Cha});
  ASSERT_EQ(layout.size(), 2u);  // IP_Cha is not in ParTypes
  // Thk follows the three Res values, and three layers have only two thicknesses: offset 3, count
  // 2, five parameters per position. The mask for two positions therefore has ten entries.
  EXPECT_EQ(layout[1].offset, 3);
  EXPECT_EQ(layout[1].count, 2);
  EXPECT_EQ(ParameterCount(layout), 5);
  EXPECT_EQ(BuildLogParameterMask(layout, 2), std::vector<bool>(10, true));
  // One layer: the Thk entry stays with count 0 and is never found.
  const std::vector<ParameterLayoutEntry> one = BuildParameterLayout(s, 1, {Res, Thk});
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[1].count, 0);
  EXPECT_FALSE(FindParameterBlock(Thk, one).has_value());
  // No ParTypes: no layout.
  EXPECT_TRUE(BuildParameterLayout(EngineSettings{}, 3, {Res}).empty());
  EngineSettings unknown;
  unknown.ParTypes = {9};
  // A type number that cannot be resolved throws, whereas a requested type that is merely absent
  // from ParTypes, like IP_Cha above, is skipped.
  EXPECT_THROW(BuildParameterLayout(unknown, 3, {9}), std::out_of_range);
}

TEST(ParameterLayout, PackUnpackAndBoundedUpdates) {
  const EngineSettings s = ResThkSettings();
  const InputModel input = ThreeLayerInput(2);
  const std::vector<ParameterLayoutEntry> layout = BuildParameterLayout(s, 3, {Res, Thk});
  std::vector<InversionModel> models = BuildInversionModels(input, layout, nullptr);
  models[1].res.clear();  // packs the start model
  const Eigen::VectorXd packed = PackParameterVector(models, input, layout, true);
  ASSERT_EQ(packed.size(), 10);
  // Each position takes five slots, so 5 + 2 is the third resistivity of position 1. Its res list
  // is empty, so the value comes from Model_start: 1000 + 1.
  EXPECT_DOUBLE_EQ(packed[5 + 2], std::log(1001.0));
  EXPECT_DOUBLE_EQ(packed[3], std::log(5.0));
  EXPECT_DOUBLE_EQ(PackParameterVector(models, input, layout, false)[4], 20.0);

  // Updates: a log step within bounds, one below ParMin (Res >= 1), one above ParMax (Res <= 1000), and Thk
  // without an upper bound (ParMax is shorter than ParTypes).
  InversionModel m = models[0];
  Eigen::VectorXd delta(5);
  // In log space these steps are factors: 10 doubles to 20, 100 * exp(-10) is about 0.005 and is
  // raised to 1, and 1000 * exp(10) is cut to 1000. The last thickness grows to about 1e23, which
  // is why its check uses a relative tolerance.
  delta << std::log(2.0), -10.0, 10.0, 0.0, 50.0;
  ApplyParameterDelta(m, layout, s, delta);
  EXPECT_NEAR(m.res[0], 20.0, 1e-12);
  EXPECT_NEAR(m.res[1], 1.0, 1e-12);
  EXPECT_NEAR(m.res[2], 1000.0, 1e-9);
  EXPECT_NEAR(m.thk[1], 20.0 * std::exp(50.0), 1e-6 * 20.0 * std::exp(50.0));
  EXPECT_EQ(models[0].res[0], 10.0);  // the source record is independent
  // A delta of the wrong length is a fault of the engine; a short global vector updates only whole slices.
  InversionModel unchanged = models[0];
  EXPECT_THROW(ApplyParameterDelta(unchanged, layout, s, Eigen::VectorXd::Zero(4)), std::logic_error);
  std::vector<InversionModel> all = models;
  // With five parameters per model, seven values fill the slice of model 0 and leave two for model
  // 1, which must then stay entirely unchanged rather than be updated in part.
  ApplyParameterDeltaAll(all, layout, s, Eigen::VectorXd::Constant(7, std::log(2.0)), 5);
  EXPECT_NEAR(all[0].res[0], 20.0, 1e-12);
  EXPECT_EQ(all[1].res, models[1].res);
}

TEST(InversionModels, GeometryParametersAndIpLists) {
  EngineSettings s;
  s.ParTypes = {Res, IP_Cha, TxHeight, RxTxDist};
  InputModel input = ThreeLayerInput(1);
  input.Model_position[0].Model_start.IP_Cha = {0.1, 0.2, 0.3, 0.4};
  DatasetRecord d;
  d.RxTxGeo.TxLoop_XYZPos = {1.0, 1.0, 0.5};
  d.RxTxGeo.RxCoil_XYZPos = {4.0, 5.0, 0.0};
  input.Model_position[0].DataSet = {d};
  const std::vector<ParameterLayoutEntry> layout = BuildParameterLayout(s, 3, {Res, RxTxDist, TxHeight, IP_Cha});
  const InversionModel m = BuildInversionModels(input, layout, nullptr)[0];
  // The start model lists four values for three layers; only the first three are taken.
  EXPECT_EQ(m.ip_cha, (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_DOUBLE_EQ(*m.tx_height, 0.5);
  // The distance is horizontal: offsets of 3 and 4 give 5, while including the height difference
  // of 0.5 would give about 5.02.
  EXPECT_DOUBLE_EQ(*m.rxtx_dist, 5.0);
  EXPECT_TRUE(m.ip_tau.empty());
  // Three Res, three IP_Cha, one TxHeight and one RxTxDist make eight.
  EXPECT_EQ(m.params.size(), 8u);
  // NaN marks a residual not yet computed, which a 0 would disguise as a perfect fit.
  EXPECT_TRUE(std::isnan(m.residual_sum_sq));
}

TEST(ObservedData, LinearAndLogDataSpaces) {
  InputModel input = ThreeLayerInput(1);
  DatasetRecord unused;  // 3 values, 2 errors: not used
  unused.dBdt_Inp = {1.0, 2.0, 3.0};
  unused.Std_Inp = {0.1, 0.1};
  DatasetRecord used;
  used.dBdt_Inp = {-2e-9, 4.0};
  used.Std_Inp = {0.1, 0.0};
  input.Model_position[0].DataSet = {unused, used};
  const ObservedData lin = BuildObservedDataVector(input, false);
  // An unused dataset keeps its place in the lists with start -1 and count 0 but takes no room in
  // the data vector, so the next one starts at 0.
  EXPECT_EQ(lin.start, (std::vector<std::int64_t>{-1, 0}));
  EXPECT_EQ(lin.count, (std::vector<std::int64_t>{0, 2}));
  // The error keeps the sign of the datum, 0.1 * -2e-9, but the weight is the inverse of its
  // magnitude. A relative error of 0 gives weight 0 instead of a division by zero.
  EXPECT_DOUBLE_EQ(lin.error[0], -2e-10);
  EXPECT_DOUBLE_EQ(lin.weight[0], 5e9);
  EXPECT_EQ(lin.weight[1], 0.0);
  try {
    BuildObservedDataVector(input, true);
    ADD_FAILURE();
  } catch (const std::domain_error& e) {
    EXPECT_STREQ(e.what(), "LogData requires finite, strictly positive observed dB/dt values (dataset gate 0).");
  }
  input.Model_position[0].DataSet[1].dBdt_Inp = {2.0, 4.0};
  // The log-space error is ln(1 + relative error). A relative error of -1 would give ln(0), so the
  // argument is held at 1e-12 and the result stays finite.
  input.Model_position[0].DataSet[1].Std_Inp = {0.05, -1.0};
  const ObservedData log = BuildObservedDataVector(input, true);
  EXPECT_DOUBLE_EQ(log.data[1], std::log(4.0));
  EXPECT_DOUBLE_EQ(log.error[0], std::log(1.05));
  EXPECT_DOUBLE_EQ(log.error[1], std::log(1e-12));
}

TEST(InversionJobSetUp, StartModelsMustMatchLayerCount) {
  struct Case {
    int n_layer;
    std::vector<double> res, thk, ip;
    const char* fragment;  // null: accepted
  };
  // N layers need N resistivities and N - 1 thicknesses; IP_Cha may be empty, but otherwise needs
  // N values.
  const Case cases[] = {
      {3, {1, 2, 3}, {4, 5}, {}, nullptr},
      {3, {1, 2, 3}, {4, 5}, {0.1, 0.1, 0.1}, nullptr},
      {0, {1}, {}, {}, "N_Layer must be at least 1"},
      {3, {1, 2}, {4}, {}, "Model position 0 (line 7, station 9): start model has 2 resistivities"},
      {3, {1, 2, 3}, {4}, {}, "start model has 1 thicknesses"},
      {3, {1, 2, 3}, {4, 5}, {0.1}, "1 IP_Cha values"},
  };
  for (const Case& c : cases) {
    InputModel input;
    input.N_Layer = c.n_layer;
    ModelPositionRecord p;
    p.LineNum = 7;
    p.StaNum = 9;
    p.Model_start.Res = c.res;
    p.Model_start.Thk = c.thk;
    p.Model_start.IP_Cha = c.ip;
    input.Model_position.push_back(p);
    if (c.fragment == nullptr) {
      EXPECT_NO_THROW(CheckStartModels(input));
    } else {
      try {
        CheckStartModels(input);
        ADD_FAILURE() << c.fragment;
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
      }
    }
  }
}

TEST(InversionJobSetUp, JobWithoutModelPositionsIsAnError) {
  InputModel input;
  // The layer count is valid here, so only the empty position list can cause the error.
  input.N_Layer = 3;
  try {
    CheckStartModels(input);
    ADD_FAILURE() << "an empty job was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The job has no model positions: Model_position must hold at least one position.");
  }
}

TEST(StepTables, PerActiveTypeValues) {
  EngineSettings s;
  // Values are matched by type, not by position: the active order is Res, Thk, IP_Cha, so step_max
  // becomes 0.5, 0.3, 0. The repeated Thk has no value of its own and must not displace the first
  // one's. Types outside ParTypes or past the end of a short list get 0, as Res does in StepMin.
  s.ParTypes = {Thk, Res, Thk};
  s.StepMax = {0.3, 0.5};
  s.StepMin = {0.1};
  JobConfiguration config;
  config.settings = s;
  config.active_types = {Res, Thk, IP_Cha};
  StepControl control;
  InitStepControlTables(config, control);
  EXPECT_EQ(control.step_max, Eigen::Vector3d(0.5, 0.3, 0.0));
  EXPECT_EQ(config.step_tables.step_min, Eigen::Vector3d(0.0, 0.1, 0.0));
  EXPECT_EQ(control.damping_levels, Eigen::Vector3i(1, 1, 1));
  EXPECT_TRUE(config.step_tables_ready);
}

}  // namespace
}  // namespace inversion

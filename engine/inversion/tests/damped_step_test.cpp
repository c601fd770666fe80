// Step limits and their control between damping attempts.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/input/parameter_types.h"
#include "engine/inversion/constraints/constraint_bindings.h"
#include "engine/inversion/damped_step.h"
#include "engine/inversion/inversion_models.h"
#include "engine/inversion/observed_data.h"
#include "engine/inversion/parameter_layout.h"
#include "engine/inversion/step_tables.h"
#include "engine/inversion/tests/gui_job_fixture.h"

namespace inversion {
namespace {

TEST(StepLimits, LogTypesLimitTheFactorLinearTypesTheValue) {
  const std::vector<ParameterTypeBlock> groups = {{Res, true, {0, 1}}, {IP_Cha, false, {2}}};
  struct Case {
    double step_res, step_cha;
    Eigen::Vector3d delta;
    bool res_ok, cha_ok;
  };
  const Case cases[] = {
      {2.0, 5.0, {std::log(2.0) - 1e-9, -std::log(2.0) + 1e-9, 5.0}, true, true},
      {2.0, 5.0, {std::log(2.0) + 1e-9, 0.0, 5.1}, false, false},
      {0.5, 5.0, {0.69, 0.0, 0.0}, true, true},  // a factor below 1 limits like its inverse
      {1.0, 0.0, {30.0, 0.0, 1e6}, true, true},  // ln 1 = 0 and 0: no limit
  };
  for (const Case& c : cases) {
    const std::vector<bool> bits = CheckStepLimits(c.delta, groups, Eigen::Vector2d(c.step_res, c.step_cha));
    EXPECT_EQ(bits[0], c.res_ok) << c.step_res << " " << c.delta.transpose();
    EXPECT_EQ(bits[1], c.cha_ok) << c.step_cha << " " << c.delta.transpose();
  }
}

TEST(StepLimits, LoweringNeverRemovesALogLimit) {
  EngineSettings settings;
  InputModel input;
  input.N_Layer = 1;
  input.Model_position.emplace_back();
  InversionJob job(settings, input, nullptr, {});
  const std::vector<ParameterTypeBlock> groups = {{Res, true, {0}}, {Thk, true, {1}}, {IP_Cha, false, {2}}};
  job.step_max = Eigen::Vector3d(1.5, 3.0, 0.4);
  job.step_min = Eigen::Vector3d(0.0, 1.2, 0.1);
  job.step_max_down = Eigen::Vector3d(2.0, 2.0, 0.5);
  job.step_max_up = Eigen::Vector3d(1.5, 0.8, 0.5);
  LowerStepLimits(job, groups);
  EXPECT_DOUBLE_EQ(job.step_max[0], 1.0 + 1e-6);  // 0.75 would mean no limit or a looser one
  EXPECT_DOUBLE_EQ(job.step_max[1], 1.5);
  EXPECT_DOUBLE_EQ(job.step_max[2], 0.8);  // a linear type takes any factor above 0
  LowerStepLimits(job, groups);
  EXPECT_DOUBLE_EQ(job.step_max[1], 1.2);  // held at StepMin
  RaiseStepLimits(job, groups);
  EXPECT_DOUBLE_EQ(job.step_max[0], 1.5 * (1.0 + 1e-6));
  EXPECT_DOUBLE_EQ(job.step_max[1], 1.2);  // a log factor of 0.8 is not used
  EXPECT_DOUBLE_EQ(job.step_max[2], 0.8);
}

// One damped step of iteration 1 on the GUI's three-layer model, with a unit matrix for the equations and a
// preceding total of 1: Damp_NtryMax 3, IteMax 10, linear data space.
struct DampedStepSetUp {
  DampedStepSetUp()
      : job(Settings(),
            ReadInputModel(testing::GuiJob(
                {80.0, 30.0, 150.0}, {70.0, 140.0}, true,
                {testing::GuiDataset(sys, false, std::vector<double>(16, 1e-9), std::vector<double>(16, 0.05))})),
            nullptr, {}) {
    job.active_types = ActiveParameterTypes(job.input);
    InitStepControlTables(job);
    st.layout = BuildParameterLayout(job.settings, 3, job.active_types);
    st.P = ParameterCount(st.layout);
    st.working = BuildInversionModels(job.input, st.layout, nullptr);
    st.observed = BuildObservedDataVector(job.input, false);
    st.type_blocks = CollectParameterTypeBlocks(job.active_types, st.layout, 1, st.P);
    eq.gcg_matrix.resize(st.P, st.P);
    eq.gcg_matrix.setIdentity();
    eq.normal_rhs = Eigen::VectorXd::Constant(st.P, 0.01);
  }
  static EngineSettings Settings() {
    EngineSettings settings = testing::QuarvelSettings();
    settings.LogData = false;
    settings.Damp_NtryMax = 3;
    settings.IteMax = 10;
    return settings;
  }
  StepOutcome Run() {
    const ForwardPassResult forward =
        RunForwardPass(job.input, st.working, st.layout, job.settings, st.observed, true, false, false, nullptr);
    DampingTable table;
    return RunDampedStep(job, st, 1, eq, forward, 1.0, 0.0, table);
  }

  const testing::GuiSystem sys;
  InversionJob job;
  LoopState st;
  NormalEquations eq;
};

TEST(DampedStep, NonFiniteCandidateNormIsWorseAndRestoresThePrecedingModel) {
  // One observed value is NaN (linear data space, where it is not rejected), so every candidate's data norm is
  // NaN: a NaN must not pass as an improvement. The step damps up to the last level and keeps the models.
  DampedStepSetUp set_up;
  set_up.st.observed.data[3] = std::nan("");
  const StepOutcome out = set_up.Run();
  EXPECT_TRUE(out.accepted);
  EXPECT_TRUE(out.stop);
  EXPECT_EQ(out.stop_reason, "Candidate norm not finite; restored preceding model");
  ASSERT_EQ(out.models.size(), 1u);
  EXPECT_EQ(out.models[0].res, set_up.st.working[0].res);
  EXPECT_EQ(set_up.job.damping_levels[0], 3);  // damped to the last level first
}

TEST(DampedStep, NonFiniteStepIsWorseAndRestoresThePrecedingModel) {
  // A NaN in the right-hand side gives a NaN step at every level. It is never turned into a candidate model
  // (whose forward pass could only fail): the step damps up to the last level and keeps the models.
  DampedStepSetUp set_up;
  set_up.eq.normal_rhs[0] = std::nan("");
  const StepOutcome out = set_up.Run();
  EXPECT_TRUE(out.accepted);
  EXPECT_TRUE(out.stop);
  EXPECT_EQ(out.stop_reason, "Damped step not finite; restored preceding model");
  ASSERT_EQ(out.models.size(), 1u);
  EXPECT_EQ(out.models[0].res, set_up.st.working[0].res);
  EXPECT_EQ(set_up.job.damping_levels[0], 3);
}

}  // namespace
}  // namespace inversion

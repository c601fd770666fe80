// Step limits and their control between damping attempts.
#include <cmath>
#include <stdexcept>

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
  const std::vector<ParameterTypeBlock> groups = {{Res, true, {0}}, {Thk, true, {1}}, {IP_Cha, false, {2}}};
  StepControl control;
  control.step_max = Eigen::Vector3d(1.5, 3.0, 0.4);
  StepTables tables;
  tables.step_min = Eigen::Vector3d(0.0, 1.2, 0.1);
  tables.step_max_down = Eigen::Vector3d(2.0, 2.0, 0.5);
  tables.step_max_up = Eigen::Vector3d(1.5, 0.8, 0.5);
  LowerStepLimits(control, tables, groups);
  EXPECT_DOUBLE_EQ(control.step_max[0], 1.0 + 1e-6);  // 0.75 would mean no limit or a looser one
  EXPECT_DOUBLE_EQ(control.step_max[1], 1.5);
  EXPECT_DOUBLE_EQ(control.step_max[2], 0.8);  // a linear type takes any factor above 0
  LowerStepLimits(control, tables, groups);
  EXPECT_DOUBLE_EQ(control.step_max[1], 1.2);  // held at StepMin
  RaiseStepLimits(control, tables, groups);
  EXPECT_DOUBLE_EQ(control.step_max[0], 1.5 * (1.0 + 1e-6));
  EXPECT_DOUBLE_EQ(control.step_max[1], 1.2);  // a log factor of 0.8 is not used
  EXPECT_DOUBLE_EQ(control.step_max[2], 0.8);
}

// One damped step of iteration 1 on the GUI's three-layer model, with a unit matrix for the equations and a
// preceding total of 1: Damp_NtryMax 3, IteMax 10, linear data space, and a damping ladder of 0.1, 0.4 and 1.6
// (Damp_MaxDiag_Scaling 10 on the unit diagonal, Damp_FactorUp 4) with StepMax and StepMaxDown 2, which the
// cases below are built on.
struct DampedStepSetUp {
  DampedStepSetUp()
      : job(Settings(),
            ReadInputModel(testing::GuiJob(
                {80.0, 30.0, 150.0}, {70.0, 140.0}, true,
                {testing::GuiDataset(sys, false, std::vector<double>(16, 1e-9), std::vector<double>(16, 0.05))})),
            nullptr, {}) {
    job.config.active_types = ActiveParameterTypes(job.input);
    InitStepControlTables(job.config, job.state.step_control);
    st.layout = BuildParameterLayout(job.config.settings, 3, job.config.active_types);
    st.P = ParameterCount(st.layout);
    st.working = BuildInversionModels(job.input, st.layout, nullptr);
    st.observed = BuildObservedDataVector(job.input, false);
    st.type_blocks = CollectParameterTypeBlocks(job.config.active_types, st.layout, 1, st.P);
    eq.gcg_matrix.resize(st.P, st.P);
    eq.gcg_matrix.setIdentity();
    eq.normal_rhs = Eigen::VectorXd::Constant(st.P, 0.01);
  }
  static EngineSettings Settings() {
    EngineSettings settings = testing::QuarvelSettings();
    settings.LogData = false;
    settings.Damp_NtryMax = 3;
    settings.IteMax = 10;
    settings.Damp_MaxDiag_Scaling = {10.0, 10.0};
    settings.Damp_FactorUp = {4.0, 4.0};
    settings.StepMax = {2.0, 2.0};
    settings.StepMaxDown = {2.0, 2.0};
    return settings;
  }
  ForwardPassResult Forward() {
    return RunForwardPass(
        job.input, st.working, st.layout, job.config.settings, st.observed,
        {.with_derivatives = true, .record_model_predictions = false, .store_dataset_predictions = false}, nullptr);
  }
  StepOutcome Run(int iteration = 1) {
    DampingTable table;
    return RunDampedStep(job, st, iteration, eq, Forward(), 1.0, 0.0, table);
  }
  // The step against `preceding_total`, its damping table captured from standard output into `log`.
  StepOutcome RunWithTable(double preceding_total, std::string& log) {
    SimpleLogger logger("test", LogLevel::info);
    DampingTable table{&logger, {0}, false};
    const ForwardPassResult forward = Forward();
    ::testing::internal::CaptureStdout();
    StepOutcome out = RunDampedStep(job, st, 1, eq, forward, preceding_total, 0.0, table);
    log = ::testing::internal::GetCapturedStdout();
    return out;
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
  EXPECT_EQ(set_up.job.state.step_control.damping_levels[0], 3);  // damped to the last level first
}

TEST(DampedStep, NonFiniteStepIsWorseAndRestoresThePrecedingModel) {
  // A NaN in the right-hand side gives a NaN step at every level. It is never turned into a candidate model
  // (whose forward pass could only fail): the step damps up to the last level and keeps the models of the
  // iteration before.
  DampedStepSetUp set_up;
  set_up.eq.normal_rhs[0] = std::nan("");
  const StepOutcome out = set_up.Run(2);
  EXPECT_TRUE(out.accepted);
  EXPECT_TRUE(out.stop);
  EXPECT_EQ(out.stop_reason, "Damped step not finite; restored preceding model");
  ASSERT_EQ(out.models.size(), 1u);
  EXPECT_EQ(out.models[0].res, set_up.st.working[0].res);
  EXPECT_EQ(set_up.job.state.step_control.damping_levels[0], 3);
}

TEST(DampedStep, FirstIterationWithoutAnyFiniteStepFails) {
  // In the first iteration the models to keep would be the start models, which would pass for the result.
  DampedStepSetUp set_up;
  set_up.eq.normal_rhs[0] = std::nan("");
  try {
    set_up.Run(1);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "The inversion can take no step: all 3 damped steps of iteration 1 are not finite, so the equations "
                 "of the start models are not finite (check start values and constraints).");
  }
}

TEST(DampedStep, EquationsKeptAsTheirLowerTriangleGiveTheStepsOfTheWholeMatrix) {
  // Against a preceding total of 1e30 the first candidate that keeps within the step limits is taken. The first
  // two parameters are coupled: weakly (positive definite, CHOLMOD factorizes every attempt), and strongly
  // (indefinite at the first damping levels: CHOLMOD fails and the general solve takes the mirrored matrix).
  const auto run = [](DampedStepSetUp& set_up) {
    DampingTable table;
    return RunDampedStep(set_up.job, set_up.st, 1, set_up.eq, set_up.Forward(), 1e30, 0.0, table);
  };
  for (const double coupling : {0.3, 2.0}) {
    DampedStepSetUp whole, lower;
    whole.eq.gcg_matrix.coeffRef(1, 0) = coupling;
    whole.eq.gcg_matrix.coeffRef(0, 1) = coupling;
    whole.eq.gcg_matrix.makeCompressed();
    lower.eq.gcg_matrix = whole.eq.gcg_matrix.triangularView<Eigen::Lower>();
    lower.eq.lower_only = true;
    const StepOutcome a = run(whole);
    const StepOutcome b = run(lower);
    // The solver took the matrix over: the equations' copy is gone, its storage too.
    EXPECT_EQ(whole.eq.gcg_matrix.data().allocatedSize(), 0) << coupling;
    EXPECT_EQ(lower.eq.gcg_matrix.data().allocatedSize(), 0) << coupling;
    ASSERT_TRUE(a.accepted && b.accepted) << coupling;
    ASSERT_EQ(a.models.size(), 1u);
    ASSERT_EQ(b.models.size(), 1u);
    EXPECT_NE(a.models[0].res, whole.st.working[0].res) << coupling;
    EXPECT_EQ(a.models[0].res, b.models[0].res) << coupling;
    EXPECT_EQ(a.models[0].thk, b.models[0].thk) << coupling;
    EXPECT_EQ(whole.job.state.step_control.damping_levels, lower.job.state.step_control.damping_levels) << coupling;
  }
  // A backend that reads both triangles cannot work from one.
  DampedStepSetUp eigen;
  eigen.job.config.settings.SparseSolver = kSparseSolverEigen;
  eigen.eq.lower_only = true;
  EXPECT_THROW(run(eigen), std::logic_error);
}

TEST(DampedStep, DecisionsOnAFiniteCandidate) {
  // Iteration 2 of 10, NormRelChange 0.01, NormAbsMin 0.3, a preceding total of 10.
  const auto facts = [](double total, bool min_step = false, bool last_level = false, int iteration = 2) {
    CandidateFacts f;
    f.iteration = iteration;
    f.iteration_max = 10;
    f.total = total;
    f.preceding_total = 10.0;
    f.rel_change = (10.0 - total) / 10.0;
    f.rel_change_threshold = 0.01;
    f.norm_abs_min = 0.3;
    f.at_min_step = min_step;
    f.max_level_reached = last_level;
    return f;
  };
  const struct {
    const char* name;
    CandidateFacts facts;
    CandidateVerdict verdict;
    std::string status;
    std::string stop_reason;
  } cases[] = {
      {"better candidate accepted", facts(8.0), CandidateVerdict::kAccept, "OK - damping     -> Stop damping", ""},
      {"worse candidate damps harder", facts(12.0), CandidateVerdict::kDampHarder,
       "RelNorm Change(-0.20000) < Threshold(0.01000) -> Decreasing StepMax -> Continue damping", ""},
      {"too little gain damps harder", facts(9.95), CandidateVerdict::kDampHarder,
       "RelNorm Change(0.00500) < Threshold(0.01000) -> Decreasing StepMax -> Continue damping", ""},
      {"a rise in the dead band counts as none", facts(10.001), CandidateVerdict::kDampHarder,
       "RelNorm tiny increase (-0.00010, deadband=0.00020) -> Treating as zero, Decreasing StepMax -> Continue "
       "damping",
       ""},
      {"worse at the last level restores the preceding model", facts(12.0, false, true),
       CandidateVerdict::kRestoreAndStop, "Candidate worsened -> Restore preceding model",
       "Terminal candidate increased total norm; restored preceding model"},
      {"too little gain at the last level stops on the candidate", facts(9.95, false, true),
       CandidateVerdict::kAcceptAndStop, "Reached max damping level -> Stop damping",
       "Reached max damping level (rel_change=0.00500, threshold=0.01000)"},
      {"a dead-band rise at MinStep is no worse than none", facts(10.0, true), CandidateVerdict::kAcceptAndStop,
       "MinStep reached  -> Stop damping", "MinStep reached (rel_change=0.00000, threshold=0.01000)"},
      {"below the norm floor stops", facts(0.25), CandidateVerdict::kAcceptAndStop, "OK - damping     -> Stop damping",
       "Norm total 0.25 <= 0.3"},
      {"the last iteration stops", facts(8.0, false, false, 10), CandidateVerdict::kAcceptAndStop,
       "OK - damping     -> Stop damping", "Reached maximum iteration count"},
      {"the last iteration restores a worse candidate", facts(12.0, false, false, 10),
       CandidateVerdict::kRestoreAndStop, "Candidate worsened -> Restore preceding model",
       "Terminal candidate increased total norm; restored preceding model"},
  };
  for (const auto& c : cases) {
    const CandidateDecision d = DecideOnCandidate(c.facts);
    EXPECT_EQ(d.verdict, c.verdict) << c.name;
    EXPECT_EQ(d.status, c.status) << c.name;
    EXPECT_EQ(d.stop_reason, c.stop_reason) << c.name;
  }
}

TEST(DampedStep, BetterCandidateIsTakenWorseOnesDampHarderUntilTheLimitRestores) {
  // Against a preceding total of 1e30 the first candidate is better; against 1e-30 every candidate is worse: each
  // attempt lowers the step limit and damps harder until the step is at its limit, where the preceding models
  // stay. With StepMaxDown 2 one lowering reaches StepMin (1.05); with 1.2 the step limit stays above it and the
  // last damping level (Damp_NtryMax 3) is the limit.
  const struct {
    const char* name;
    double preceding_total;
    double step_max_down;  // 0: the set-up's 2
    std::vector<std::string> statuses;
    int final_level;
  } cases[] = {
      {"better candidate taken", 1e30, 0.0, {"accept"}, 1},
      {"worse candidates restored at MinStep", 1e-30, 0.0, {"harder", "restore"}, 2},
      {"worse candidates restored at the last level", 1e-30, 1.2, {"harder", "harder", "restore"}, 3},
  };
  for (const auto& c : cases) {
    DampedStepSetUp set_up;
    if (c.step_max_down > 0.0) set_up.job.config.step_tables.step_max_down[0] = c.step_max_down;
    const double step_max = set_up.job.state.step_control.step_max[0];
    std::string log;
    const StepOutcome out = set_up.RunWithTable(c.preceding_total, log);
    std::vector<std::string> statuses;  // the damping table's status column, one row per decision
    for (size_t from = 0, at = log.find('\n'); at != std::string::npos; from = at + 1, at = log.find('\n', from)) {
      const std::string row = log.substr(from, at - from);
      if (row.find(" -> Decreasing StepMax -> Continue damping") != std::string::npos) statuses.push_back("harder");
      if (row.find("Candidate worsened -> Restore preceding model") != std::string::npos) statuses.push_back("restore");
      if (row.find("OK - damping     -> Stop damping") != std::string::npos) statuses.push_back("accept");
    }
    EXPECT_EQ(statuses, c.statuses) << c.name << "\n" << log;
    ASSERT_EQ(out.models.size(), 1u) << c.name;
    EXPECT_TRUE(out.accepted) << c.name;
    EXPECT_EQ(set_up.job.state.step_control.damping_levels[0], c.final_level) << c.name;
    if (c.preceding_total > 1.0) {
      EXPECT_FALSE(out.stop) << c.name;
      EXPECT_NE(out.models[0].res, set_up.st.working[0].res) << c.name << ": the candidate is taken";
    } else {
      EXPECT_TRUE(out.stop) << c.name;
      EXPECT_EQ(out.stop_reason, "Terminal candidate increased total norm; restored preceding model") << c.name;
      EXPECT_EQ(out.models[0].res, set_up.st.working[0].res) << c.name << ": the preceding models stay";
      EXPECT_LT(set_up.job.state.step_control.step_max[0], step_max) << c.name << ": damping harder lowers the limit";
    }
  }
}

TEST(DampedStep, OverLimitStepIsDampedUntilItFitsAndTheTableSaysSo) {
  // A right-hand side whose step exceeds StepMax (a factor 2) at the first two damping levels.
  DampedStepSetUp set_up;
  set_up.eq.normal_rhs = Eigen::VectorXd::Constant(set_up.st.P, 1.2);
  std::string log;
  const StepOutcome out = set_up.RunWithTable(1e30, log);
  EXPECT_NE(log.find("StepMax exceeded -> Continue damping"), std::string::npos) << log;
  EXPECT_TRUE(out.accepted);
  ASSERT_EQ(out.models.size(), 1u);
  // Every resistivity moved by at most the StepMax factor of its group.
  const double limit = set_up.job.config.settings.StepMax[0];
  for (size_t i = 0; i < out.models[0].res.size(); ++i) {
    const double factor = out.models[0].res[i] / set_up.st.working[0].res[i];
    EXPECT_LE(std::max(factor, 1.0 / factor), limit * (1 + 1e-12)) << i;
  }
  EXPECT_GT(set_up.job.state.step_control.damping_levels[0], 1) << "the step was damped harder";
}

}  // namespace
}  // namespace inversion

// The appraisal sequence on small central-loop soundings over the GUI's default model (80, 30 and
// 150 ohm-m over 70 and 140 m), with the real forward pass.
#include "engine/inversion/appraisal/model_appraisal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/forward/pass/forward_counters.h"
#include "engine/forward/pass/log_data.h"
#include "engine/input/parameter_types.h"
#include "engine/inversion/inversion_models.h"
#include "engine/inversion/observed_data.h"
#include "engine/inversion/parameter_layout.h"

namespace inversion {
namespace {

// Counts the half-space too, so a model has 19 thicknesses and 20 resistivities.
constexpr int kLayers = 20;
// Moment of the first dataset in every sounding; it enters just the noise level, as the responses
// are not scaled by it.
constexpr double kLmMoment = 3e3;
constexpr double kLoopSide = 40.0;

// Returns n values from a to b, both included, with a constant ratio between neighbours. Needs n
// of at least 2, since the exponent divides by n - 1. Logspace(5, 500, 19) has the ratio
// 100^(1/18), about 1.29.
std::vector<double> Logspace(double a, double b, int n) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = a * std::pow(b / a, static_cast<double>(i) / (n - 1));
  return v;
}

// Builds a dataset without data: gates reaching 5 % to either side of their centres, and a
// receiver at the centre of a square loop on the ground. The corners follow the edge of the loop
// in order and agree with its area, 40 * 40 = 1600 m^2.
DatasetRecord CentralLoopGates(const std::vector<double>& centres) {
  DatasetRecord d;
  for (double c : centres) {
    d.Time_Open.push_back(c * 0.95);
    d.Time_Close.push_back(c * 1.05);
  }
  d.ResponseType = 1;
  d.RxTxGeo.TxLoop_Area = kLoopSide * kLoopSide;
  d.RxTxGeo.TxLoop_XYZPos = {0.0, 0.0, 0.0};
  d.RxTxGeo.RxCoil_XYZPos = {0.0, 0.0, 0.0};
  d.RxTxGeo.TxLoop_CornersX = {kLoopSide / 2, -kLoopSide / 2, -kLoopSide / 2, kLoopSide / 2};
  d.RxTxGeo.TxLoop_CornersY = {kLoopSide / 2, kLoopSide / 2, -kLoopSide / 2, -kLoopSide / 2};
  return d;
}

// Layers thickening logarithmically to 500 m, resistivities of the default model at their centres.
void DefaultStartModel(ModelStartValues& start, double thickness_scale) {
  const std::vector<double> bottoms = Logspace(5.0, 500.0, kLayers - 1);
  double top = 0.0;
  // The lists are emptied first because a sounding that already has a start model is passed in
  // again to get a thicker layering.
  start.Res.clear();
  start.Thk.clear();
  for (double b : bottoms) {
    // top and b stay unscaled; the scale is applied to the centre and the thickness separately.
    // The limits 70 and 210 m are true depths, so a scale of 2 stretches the layers but not the
    // resistivity structure: the first layer becomes 10 m thick with its centre at 5 m.
    const double centre = 0.5 * (top + b) * thickness_scale;
    start.Thk.push_back((b - top) * thickness_scale);
    start.Res.push_back(centre < 70.0 ? 80.0 : centre < 210.0 ? 30.0 : 150.0);
    top = b;
  }
  start.Res.push_back(150.0);
}

// Observed data: the true three-layer response; relative errors of 3 % plus a noise floor of the
// same absolute level for every system, divided by the moment. Gates noisier than 50 % are dropped.
ModelPositionRecord Sounding(double hm_moment, double noise) {
  InputModel truth;
  truth.N_Layer = 3;
  ModelPositionRecord position;
  position.Model_start.Res = {80.0, 30.0, 150.0};
  position.Model_start.Thk = {70.0, 140.0};
  // The low-moment gates cover 10 us to 1 ms and the high-moment gates 0.1 to 10 ms, so the late,
  // deep information comes from the second dataset.
  position.DataSet = {CentralLoopGates(Logspace(1e-5, 1e-3, 14)), CentralLoopGates(Logspace(1e-4, 1e-2, 18))};
  truth.Model_position.push_back(position);
  std::vector<InversionModel> models(1);
  models[0].res = position.Model_start.Res;
  models[0].thk = position.Model_start.Thk;
  EngineSettings settings;
  // Just the response is wanted here, so there are no derivatives and no observed data; the layout
  // describes the three resistivities alone.
  const ForwardPassResult forward = RunForwardPass(
      truth, models, {{0, 0, 3, true, 0}}, settings, ObservedData{},
      {.with_derivatives = false, .record_model_predictions = false, .store_dataset_predictions = false}, nullptr);
  ModelPositionRecord sounding;
  for (int d = 0; d < 2; ++d) {
    const double moment = d == 0 ? kLmMoment : hm_moment;
    DatasetRecord gates = position.DataSet[d];
    // The copy keeps the geometry, while the gate times are cleared and refilled along with data
    // and errors, so that the four lists stay equally long after gates are dropped.
    DatasetRecord kept = gates;
    kept.Time_Open.clear();
    kept.Time_Close.clear();
    for (std::size_t k = 0; k < forward.datasets[d].predicted.size(); ++k) {
      const double value = forward.datasets[d].predicted[k];
      // The floor shrinks with the moment. For a value of 1e-12 and a noise of 1e-8, a moment of
      // 3e4 gives 0.333 and a total error of about 0.335, while 3e5 gives 0.033 and about 0.045.
      // At 3e4 gates below roughly 6.7e-13 exceed the limit of 0.5; at 3e5 the level is ten times
      // lower.
      const double relative = std::hypot(0.03, noise / (moment * std::abs(value)));
      if (relative > 0.5) continue;
      kept.dBdt_Inp.push_back(value);
      kept.Std_Inp.push_back(relative);
      kept.Time_Open.push_back(gates.Time_Open[k]);
      kept.Time_Close.push_back(gates.Time_Close[k]);
    }
    sounding.DataSet.push_back(kept);
  }
  // One value per boundary between neighbouring layers, hence one fewer than layers.
  sounding.VCon_Res.assign(kLayers - 1, 1.5);
  DefaultStartModel(sounding.Model_start, 1.0);
  return sounding;
}

// A job whose loop has just ended on its start models, as the driver hands it to the appraisal.
struct EndedRun {
  std::unique_ptr<InversionJob> job;
  std::vector<ParameterLayoutEntry> layout;
  ObservedData observed;
  std::vector<InversionModel> models;
  IterationRecord record;

  // The order matters: the layout needs the active types, the models need the layout, and the
  // forward pass needs all of these plus the observed data.
  EndedRun(std::vector<ModelPositionRecord> positions, const EngineSettings& overrides) {
    InputModel input;
    input.N_Layer = kLayers;
    input.Model_position = std::move(positions);
    job = std::make_unique<InversionJob>(overrides, std::move(input), nullptr, "");
    job->config.active_types = ActiveParameterTypes(job->input);
    layout = BuildParameterLayout(job->config.settings, kLayers, job->config.active_types);
    observed = BuildObservedDataVector(job->input, job->config.settings.LogData);
    models = BuildInversionModels(job->input, layout, nullptr);
    // Stores the predictions in the job's datasets. The tests that make later passes throw still
    // expect a data fit, which can then come from this pass alone.
    const ForwardPassResult last = RunForwardPass(
        job->input, models, layout, job->config.settings, observed,
        {.with_derivatives = false, .record_model_predictions = true, .store_dataset_predictions = true}, nullptr);
    record = MakeIterationRecord(0, DataMisfitSum(last.datasets, observed, job->config.settings.LogData), {}, {}, {},
                                 std::nullopt, 0.0);
  }

  // Runs the appraisal and returns the number of raw solves with derivatives it made.
  std::uint64_t Appraise(std::optional<ForwardPassResult> doi_cache = std::nullopt) {
    // The counters are global to the process, so they are reset here to exclude passes made by
    // earlier tests or while preparing a cache.
    ResetForwardCounters();
    RunModelAppraisal(*job, models, record, std::move(doi_cache), layout, observed);
    return GlobalForwardCounters().with_derivatives.load();
  }
};

EngineSettings Settings() {
  EngineSettings s;
  s.ParTypes = {0};
  s.ParMin = {0.1};
  s.ParMax = {1e5};
  s.LogData = true;
  s.DOIcalc = true;
  s.ModelAnalysis = true;
  return s;
}

// An absolute noise level at which the late high-moment gates of a 3e4 A m^2 system are lost.
constexpr double kNoise = 1e-8;

// Both systems see the same ground and differ in the moment of the second dataset. The larger one
// keeps later gates and has smaller errors, so its DOI must be greater, on the model's own
// layering as well as on the separate grid.
TEST(ModelAppraisal, LargerHighMomentSeesDeeperWithOneFinalDerivativePass) {
  for (bool reuse : {true, false}) {
    double doi[2] = {0.0, 0.0};
    for (int system = 0; system < 2; ++system) {
      EngineSettings s = Settings();
      s.DOIreUseG = reuse;
      EndedRun run({Sounding(system == 0 ? 3e4 : 3e5, kNoise)}, s);
      const std::uint64_t passes = run.Appraise();
      // One position solves once per pass: the final pass serves the uncertainty and, on the own
      // layering, the DOI; the re-discretised DOI needs one more.
      EXPECT_EQ(passes, reuse ? 1u : 2u) << "reuse " << reuse;
      doi[system] = run.job->input.Model_position[0].DOI;
    }
    EXPECT_GT(doi[0], 0.0) << "reuse " << reuse;
    EXPECT_GT(doi[1], doi[0]) << "reuse " << reuse;
  }
}

TEST(ModelAppraisal, UncertaintyFactorsAreBoundedAndGrowBelowTheDoi) {
  EndedRun run({Sounding(3e4, kNoise)}, Settings());
  run.Appraise();
  const std::vector<double>& factors = run.job->results.models[0].uncertainty;
  ASSERT_EQ(factors.size(), static_cast<std::size_t>(kLayers));
  const double doi = run.job->input.Model_position[0].DOI;
  // The logarithm of a factor is the standard deviation itself, so these sums give mean
  // deviations: factors of e^0.1 and e^0.5 count as 0.1 and 0.5.
  double above = 0.0, below = 0.0;
  int n_above = 0, n_below = 0;
  double top = 0.0;
  for (int l = 0; l < kLayers; ++l) {
    EXPECT_GE(factors[l], 1.0);
    EXPECT_LE(factors[l], std::exp(10.0));
    const double thickness = l + 1 < kLayers ? run.job->results.models[0].thk[l] : 0.0;
    // The half-space has no centre and is placed at its top, the summed thickness of the layers
    // above.
    const double centre = l + 1 < kLayers ? top + 0.5 * thickness : top;
    (centre < doi ? above : below) += std::log(factors[l]);
    ++(centre < doi ? n_above : n_below);
    top += thickness;
  }
  // Both groups must hold a layer, otherwise the means below would divide by zero.
  ASSERT_GT(n_above, 0);
  ASSERT_GT(n_below, 0);
  EXPECT_GT(below / n_below, 2.0 * above / n_above);
}

// With a single position, its own fit pools the same gates as the misfit of the whole job, so the
// two must agree for logarithmic and linear data. The tolerance is relative to the fit.
TEST(ModelAppraisal, DataFitEqualsTheFinalDataNorm) {
  EngineSettings s = Settings();
  for (bool log_data : {true, false}) {
    s.LogData = log_data;
    EndedRun run({Sounding(3e4, kNoise)}, s);
    run.Appraise();
    const double fit = run.job->input.Model_position[0].DataFit;
    ASSERT_TRUE(run.job->results.final_record.has_value());
    EXPECT_GT(fit, 0.0);
    EXPECT_NEAR(fit, run.job->results.final_record->Data, 1e-9 * fit) << "LogData " << log_data;
  }
}

TEST(ModelAppraisal, DoiOnTheOwnLayeringUsesEachPositionsThicknesses) {
  // The same sounding on a layering twice as thick: its DOI must not depend on which position
  // comes first in the job.
  EngineSettings s = Settings();
  s.ModelAnalysis = false;
  ModelPositionRecord thick = Sounding(3e4, kNoise);
  // Replaces just the start model; the observed data stay those of the same ground.
  DefaultStartModel(thick.Model_start, 2.0);
  EndedRun alone({thick}, s);
  alone.Appraise();
  EndedRun behind({Sounding(3e4, kNoise), thick}, s);
  behind.Appraise();
  EXPECT_GT(alone.job->input.Model_position[0].DOI, 0.0);
  // Exact equality holds because the added neighbour must not enter this position's sums or depths
  // at all.
  EXPECT_EQ(behind.job->input.Model_position[1].DOI, alone.job->input.Model_position[0].DOI);
}

TEST(ModelAppraisal, TheLastIterationsJacobianIsReusedWithoutAnotherPass) {
  EngineSettings s = Settings();
  s.ModelAnalysis = false;
  EndedRun fresh({Sounding(3e4, kNoise)}, s);
  EXPECT_EQ(fresh.Appraise(), 1u);
  EndedRun cached({Sounding(3e4, kNoise)}, s);
  // This pass is made before Appraise resets the counters, so the expected count of zero refers to
  // the appraisal alone.
  std::optional<ForwardPassResult> cache = RunForwardPass(
      cached.job->input, cached.models, cached.layout, cached.job->config.settings, cached.observed,
      {.with_derivatives = true, .record_model_predictions = false, .store_dataset_predictions = false}, nullptr);
  EXPECT_EQ(cached.Appraise(std::move(cache)), 0u);
  EXPECT_EQ(cached.job->input.Model_position[0].DOI, fresh.job->input.Model_position[0].DOI);
}

// Appraises the run with the second dataset's receiver below the ground, so every forward pass of the
// appraisal throws; returns what the logger wrote.
std::string AppraiseWithBuriedReceiver(EndedRun& run, SimpleLogger& logger) {
  run.job->logger = &logger;
  // Set after the run was built, because the constructor's own forward pass needs a valid receiver
  // position.
  run.job->input.Model_position[0].DataSet[1].RxTxGeo.RxCoil_XYZPos = {0.0, 0.0, -1.0};
  testing::internal::CaptureStdout();
  run.Appraise();
  return testing::internal::GetCapturedStdout();
}

TEST(ModelAppraisal, FailingUncertaintyIsAWarnedSkipAndTheRunStillCompletes) {
  SimpleLogger logger("test", LogLevel::info);
  EngineSettings s = Settings();
  // Without the DOI stage the uncertainty is the one stage left that needs derivatives, so the
  // warning can be tied to it.
  s.DOIcalc = false;
  EndedRun run({Sounding(3e4, kNoise)}, s);
  const std::string log = AppraiseWithBuriedReceiver(run, logger);  // the final forward pass throws
  EXPECT_NE(log.find("[WARN ] Model uncertainty analysis skipped: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Model uncertainty analysis complete."), std::string::npos);
  EXPECT_NE(log.find("\nInversion job complete.\n"), std::string::npos);
  EXPECT_TRUE(run.job->results.models[0].uncertainty.empty());
  EXPECT_GT(run.job->input.Model_position[0].DataFit, 0.0);
}

TEST(ModelAppraisal, FailingDoiStageKeepsTheResultWithAWarningAndNoDepth) {
  SimpleLogger logger("test", LogLevel::info);
  EngineSettings s = Settings();
  s.ModelAnalysis = false;
  // The separate DOI grid forces a forward pass of its own, which is the one that throws.
  s.DOIreUseG = false;
  EndedRun run({Sounding(3e4, kNoise)}, s);
  const std::string log = AppraiseWithBuriedReceiver(run, logger);  // the forward pass on the DOI grid throws
  EXPECT_NE(log.find("[WARN ] DOI calculation failed, the result has no DOI: "), std::string::npos) << log;
  EXPECT_NE(log.find("\nInversion job complete.\n"), std::string::npos);
  // A failed stage leaves NaN, which cannot be mistaken for a computed depth of zero.
  EXPECT_TRUE(std::isnan(run.job->input.Model_position[0].DOI));
  EXPECT_EQ(run.job->results.models[0].res, run.models[0].res) << "the inverted models stay";
  EXPECT_GT(run.job->input.Model_position[0].DataFit, 0.0);
}

TEST(ModelAppraisal, IpDepthsComeFromTheIpColumnsOfTheLastIterationsJacobian) {
  // The last iteration's Jacobian with IP columns made from the resistivity columns scaled by 1, 1/2
  // and 1/4: the relative IP rule does not see a scale, so the three IP depths agree.
  EngineSettings s = Settings();
  s.ModelAnalysis = false;
  EndedRun plain({Sounding(3e4, kNoise)}, s);
  std::optional<ForwardPassResult> cache = RunForwardPass(
      plain.job->input, plain.models, plain.layout, plain.job->config.settings, plain.observed,
      {.with_derivatives = true, .record_model_predictions = false, .store_dataset_predictions = false}, nullptr);
  for (DatasetPrediction& d : cache->datasets) {
    // Four blocks of kLayers columns side by side, in the order the layout below declares:
    // resistivity first, then the three IP parameters.
    Eigen::MatrixXd j(d.jacobian.rows(), 4 * kLayers);
    j << d.jacobian, d.jacobian, 0.5 * d.jacobian, 0.25 * d.jacobian;
    d.jacobian = j;
  }
  SimpleLogger logger("test", LogLevel::info);
  plain.job->logger = &logger;
  // IP is switched on after the models and the cache were made without it. This works because the
  // appraisal takes the sensitivities from the cache and makes no pass of its own here.
  plain.job->input.IP_model = true;
  plain.layout = {{Res, 0, kLayers, true, 0},
                  {IP_Cha, kLayers, kLayers, false, 1},
                  {IP_Tau, 2 * kLayers, kLayers, true, 2},
                  {IP_Pow, 3 * kLayers, kLayers, false, 3}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(plain.Appraise(std::move(cache)), 0u);
  const std::string log = testing::internal::GetCapturedStdout();
  const ModelPositionRecord& p = plain.job->input.Model_position[0];
  EXPECT_GT(p.DOI_IP_Cha, 0.0);
  // Halving and quartering are exact in binary floating point, so the relative profiles are
  // identical and the depths can be compared without a tolerance.
  EXPECT_EQ(p.DOI_IP_Tau, p.DOI_IP_Cha);
  EXPECT_EQ(p.DOI_IP_Pow, p.DOI_IP_Cha);
  EXPECT_NE(log.find("DOI IP calculation complete (threshold_rel=0.1)."), std::string::npos) << log;
}

TEST(ModelAppraisal, GridWithoutFiniteLayerReportsMissingThicknessWithoutAPass) {
  SimpleLogger logger("test", LogLevel::info);
  EngineSettings s = Settings();
  s.ModelAnalysis = false;
  s.DOIreUseG = false;
  // A single layer is just the half-space, so the grid has no thickness and there is nothing to
  // run a pass on.
  s.DOINlayer = 1;
  EndedRun run({Sounding(3e4, kNoise)}, s);
  run.job->logger = &logger;
  // An arbitrary marker: this skip leaves the earlier depth untouched, unlike a throwing pass,
  // which sets NaN.
  run.job->input.Model_position[0].DOI = 7.0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(run.Appraise(), 0u);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(
      log.find("[ERROR] DOI calculation skipped: missing sensitivity columns or thickness (cols=0, thickness=0)."),
      std::string::npos)
      << log;
  EXPECT_EQ(run.job->input.Model_position[0].DOI, 7.0);
}

}  // namespace
}  // namespace inversion

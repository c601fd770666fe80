// Gated dB/dt over a chargeable earth whose step response changes sign at late times: the gates follow the
// response smoothly through the sign reversal and move smoothly with the model's parameters (no gate taken
// from an interpolant that overshoots next to the zero).
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/forward/pass/forward_pass.h"
#include "engine/forward/pass/tests/forward_fixture.h"

namespace inversion {
namespace {

using testing::kHighMoment;
using testing::kLowMoment;
using testing::ModelsOf;
using testing::MomentDataset;
using testing::Position;

// 100 / 20 / 300 ohm-m over 30 and 60 m, the middle layer chargeable (m 0.4, tau 1 ms, c 0.5).
InversionModel ChargeableEarth() {
  InversionModel m;
  m.res = {100.0, 20.0, 300.0};
  m.thk = {30.0, 60.0};
  m.ip_cha = {0.0, 0.4, 0.0};
  m.ip_tau = {1e-3, 1e-3, 1e-3};
  m.ip_pow = {0.5, 0.5, 0.5};
  return m;
}

// Res, Thk and the three IP types of three layers, so that the solver models the chargeability.
std::vector<ParameterLayoutEntry> IpLayout() {
  return {{0, 0, 3, true, 0}, {1, 3, 2, true, 1}, {2, 5, 3, true, 2}, {3, 8, 3, true, 3}, {4, 11, 3, true, 4}};
}

// The high moment of a Kelvor2-like system with 200 contiguous square gates from 0.8 to 4 ms.
DatasetRecord NarrowGates(int response_type) {
  DatasetRecord d = MomentDataset(kHighMoment, 40.0, 0, {4e5, 6e5});
  d.ResponseType = response_type;
  d.Time_Open.clear();
  d.Time_Close.clear();
  for (int i = 0; i < 200; ++i) {
    d.Time_Open.push_back(0.8e-3 * std::pow(5.0, i / 200.0));
    d.Time_Close.push_back(0.8e-3 * std::pow(5.0, (i + 1) / 200.0));
  }
  return d;
}

// The gate values of every dataset over one model, one vector per dataset.
std::vector<std::vector<double>> Gates(const std::vector<DatasetRecord>& datasets, const InversionModel& model) {
  InputModel input;
  input.N_Layer = 3;
  input.Smooth_model = false;
  input.Model_position.push_back(Position(model.res, model.thk, datasets));
  std::vector<InversionModel> models = {model};
  EngineSettings settings;
  settings.Waveform_Convolve = true;
  settings.N_Threads = 1;
  const ForwardPassResult r = RunForwardPass(
      input, models, IpLayout(), settings, ObservedData{},
      {.with_derivatives = false, .record_model_predictions = false, .store_dataset_predictions = false}, nullptr);
  std::vector<std::vector<double>> out;
  for (const DatasetPrediction& p : r.datasets) out.push_back(p.predicted);
  return out;
}

// No gate of a sounding curve leaves the range of its two neighbours by more than 1 % of the curve's largest
// value: a genuine extremum or the kink of a cubic interpolant of the step response at one of its samples
// stays far below that, a spike far above.
void ExpectSmoothCurve(const std::vector<double>& g, const std::string& what) {
  double scale = 0.0;
  for (double x : g) scale = std::max(scale, std::fabs(x));
  for (size_t i = 1; i + 1 < g.size(); ++i) {
    const double lo = std::min(g[i - 1], g[i + 1]);
    const double hi = std::max(g[i - 1], g[i + 1]);
    EXPECT_LE(std::max(lo - g[i], g[i] - hi), 0.01 * scale)
        << what << ", gate " << i << ": " << g[i - 1] << " " << g[i] << " " << g[i + 1];
  }
}

TEST(IpGates, NarrowGatesFollowTheResponseSmoothlyThroughTheSignReversal) {
  // ResponseType 2 (convolved with the waveform) and 1 (the derivative of the step response): the curve does
  // reverse its sign, and follows it smoothly.
  const std::vector<std::vector<double>> v = Gates({NarrowGates(2), NarrowGates(1)}, ChargeableEarth());
  for (size_t k = 0; k < v.size(); ++k) {
    ASSERT_EQ(v[k].size(), 200u);
    EXPECT_LT(v[k].front() * v[k].back(), 0.0) << "dataset " << k;
    ExpectSmoothCurve(v[k], "dataset " + std::to_string(k));
  }
}

// Every gate along a sequence of models that changes smoothly: no value leaves the straight line through its
// neighbours by more than `tolerance` of the gate's largest value along the sequence.
void ExpectSmoothInTheModels(const std::vector<std::vector<std::vector<double>>>& runs, double tolerance) {
  for (size_t k = 0; k < runs[0].size(); ++k) {
    for (size_t g = 0; g < runs[0][k].size(); ++g) {
      double scale = 0.0;
      for (const auto& r : runs) scale = std::max(scale, std::fabs(r[k][g]));
      for (size_t i = 1; i + 1 < runs.size(); ++i) {
        const double a = runs[i - 1][k][g];
        const double v = runs[i][k][g];
        const double b = runs[i + 1][k][g];
        EXPECT_LE(std::fabs(v - 0.5 * (a + b)), tolerance * scale)
            << "step " << i << ", dataset " << k << ", gate " << g << ": " << a << " " << v << " " << b;
      }
    }
  }
}

std::vector<DatasetRecord> SweepDatasets() {
  return {MomentDataset(kLowMoment, 40.0, 1, {4e5, 6e5}), MomentDataset(kHighMoment, 40.0, 1, {4e5, 6e5}),
          NarrowGates(2)};
}

TEST(IpGates, GatesMoveSmoothlyWithTheTimeConstant) {
  // The middle layer's tau over 61 values from 0.5 to 2 ms: each gate moves smoothly with tau, and each
  // curve is smooth along its gates.
  const std::vector<DatasetRecord> datasets = SweepDatasets();
  std::vector<std::vector<std::vector<double>>> runs;
  for (int i = 0; i <= 60; ++i) {
    InversionModel m = ChargeableEarth();
    m.ip_tau[1] = 0.5e-3 * std::pow(4.0, i / 60.0);
    runs.push_back(Gates(datasets, m));
    for (size_t k = 0; k < runs.back().size(); ++k) {
      ExpectSmoothCurve(runs.back()[k], "tau " + std::to_string(m.ip_tau[1]) + ", dataset " + std::to_string(k));
    }
  }
  ExpectSmoothInTheModels(runs, 0.02);
}

TEST(IpGates, GatesOfModelsNearTheTruthFormSmoothCurves) {
  // 200 models with every parameter scaled by up to 10 %: every sounding curve is smooth along its gates.
  const std::vector<DatasetRecord> datasets = SweepDatasets();
  std::mt19937 random(25);
  std::normal_distribution<double> normal(0.0, 0.05);
  for (int n = 0; n < 200; ++n) {
    InversionModel m = ChargeableEarth();
    auto scale = [&](double& v) { v *= std::exp(std::clamp(normal(random), -0.1, 0.1)); };
    for (double& r : m.res) scale(r);
    for (double& t : m.thk) scale(t);
    scale(m.ip_cha[1]);
    scale(m.ip_tau[1]);
    scale(m.ip_pow[1]);
    const std::vector<std::vector<double>> v = Gates(datasets, m);
    for (size_t k = 0; k < v.size(); ++k)
      ExpectSmoothCurve(v[k], "model " + std::to_string(n) + ", dataset " + std::to_string(k));
    if (::testing::Test::HasFailure()) FAIL() << "model " << n;
  }
}

}  // namespace
}  // namespace inversion

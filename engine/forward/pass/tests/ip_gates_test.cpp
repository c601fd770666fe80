// Gated dB/dt over a chargeable earth whose step response changes sign at late times: the gates follow the
// response smoothly through the sign reversal and move smoothly with the model's parameters (no gate taken
// from an interpolant that overshoots next to the zero).
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/forward/pass/forward_pass.h"
#include "engine/forward/pass/log_data.h"
#include "engine/forward/pass/tests/forward_fixture.h"

namespace inversion {
namespace {

using testing::kHighMoment;
using testing::kLowMoment;
using testing::Moment;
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

// How far a gate may stand beyond its two neighbours, as a fraction of the larger neighbour: on narrow gates
// a genuine extremum stands out by under 0.02; on gates of 10 per decade a genuine trough after the sign
// reversal by up to about 0.37. A spike stands out by orders of magnitude.
constexpr double kNarrowTolerance = 0.05;
constexpr double kDecadeTolerance = 0.5;

// The datasets of the sweeps: the low moment, the high moment with its tapered gates continued to 4 ms, and
// the narrow gates.
struct SweepDataset {
  DatasetRecord dataset;
  double tolerance;
};
std::vector<SweepDataset> SweepDatasets() {
  Moment late = kHighMoment;
  late.last = 4e-3;
  return {{MomentDataset(kLowMoment, 40.0, 1, {4e5, 6e5}), kDecadeTolerance},
          {MomentDataset(late, 40.0, 1, {4e5, 6e5}), kDecadeTolerance},
          {NarrowGates(2), kNarrowTolerance}};
}

// One forward pass over one model, with or without the Jacobian (of ln d under LogData).
ForwardPassResult Pass(const std::vector<DatasetRecord>& datasets, const InversionModel& model,
                       bool with_derivatives = false, bool log_data = false) {
  InputModel input;
  input.N_Layer = 3;
  input.Smooth_model = false;
  input.Model_position.push_back(Position(model.res, model.thk, datasets));
  std::vector<InversionModel> models = {model};
  EngineSettings settings;
  settings.Waveform_Convolve = true;
  settings.N_Threads = 1;
  settings.LogData = log_data;
  return RunForwardPass(
      input, models, IpLayout(), settings, ObservedData{},
      {.with_derivatives = with_derivatives, .record_model_predictions = false, .store_dataset_predictions = false},
      nullptr);
}

// The gate values of every dataset over one model, one vector per dataset.
std::vector<std::vector<double>> Gates(const std::vector<DatasetRecord>& datasets, const InversionModel& model) {
  std::vector<std::vector<double>> out;
  for (const DatasetPrediction& p : Pass(datasets, model).datasets) out.push_back(p.predicted);
  return out;
}

std::vector<std::vector<double>> Gates(const std::vector<SweepDataset>& sweep, const InversionModel& model) {
  std::vector<DatasetRecord> datasets;
  for (const SweepDataset& s : sweep) datasets.push_back(s.dataset);
  return Gates(datasets, model);
}

// No value of a sequence (a sounding curve along its gates, or one gate along a sweep of models) stands
// beyond the range of its two neighbours by more than `tolerance` of the larger neighbour. The scale is
// local: a spike next to the sign reversal is tiny against the curve's early values.
void ExpectNoSpike(const std::vector<double>& v, double tolerance, const std::string& what) {
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    const double lo = std::min(v[i - 1], v[i + 1]);
    const double hi = std::max(v[i - 1], v[i + 1]);
    const double neighbour = std::max(std::fabs(v[i - 1]), std::fabs(v[i + 1]));
    EXPECT_LE(std::max(lo - v[i], v[i] - hi), tolerance * neighbour)
        << what << ", at " << i << ": " << v[i - 1] << " " << v[i] << " " << v[i + 1];
  }
}

void ExpectSmoothCurves(const std::vector<SweepDataset>& sweep, const std::vector<std::vector<double>>& gates,
                        const std::string& model) {
  for (size_t k = 0; k < sweep.size(); ++k)
    ExpectNoSpike(gates[k], sweep[k].tolerance, model + ", dataset " + std::to_string(k));
}

TEST(IpGates, NarrowGatesFollowTheResponseSmoothlyThroughTheSignReversal) {
  // ResponseType 2 (convolved with the waveform) and 1 (the derivative of the step response): the curve does
  // reverse its sign, and follows it smoothly.
  const std::vector<std::vector<double>> v = Gates({NarrowGates(2), NarrowGates(1)}, ChargeableEarth());
  for (size_t k = 0; k < v.size(); ++k) {
    ASSERT_EQ(v[k].size(), 200u);
    EXPECT_LT(v[k].front() * v[k].back(), 0.0) << "dataset " << k;
    ExpectNoSpike(v[k], kNarrowTolerance, "dataset " + std::to_string(k));
  }
}

// Every gate along a sequence of models that changes smoothly: no value leaves the straight line through its
// neighbours by more than `tolerance` of the gate's largest value along the sequence (a spike or a step).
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

TEST(IpGates, GatesMoveSmoothlyWithTheTimeConstant) {
  // The middle layer's tau over 61 values across the decade around the truth (0.3 to 3 ms, steps of 4 %):
  // each curve is smooth along its gates, and each gate moves smoothly with tau.
  const std::vector<SweepDataset> sweep = SweepDatasets();
  std::vector<std::vector<std::vector<double>>> runs;
  for (int i = 0; i <= 60; ++i) {
    InversionModel m = ChargeableEarth();
    m.ip_tau[1] = 0.3e-3 * std::pow(10.0, i / 60.0);
    runs.push_back(Gates(sweep, m));
    ExpectSmoothCurves(sweep, runs.back(), "tau " + std::to_string(m.ip_tau[1]));
  }
  ExpectSmoothInTheModels(runs, 0.02);
}

// A gate along a fine sweep of one parameter moves continuously: no step between neighbouring models is
// larger than three times the larger of the steps beside it (a smooth gate's steps change slowly), beyond
// a floor of 1e-4 of its value (the solver's Hankel sums end their tails at 1e-4 of the sum).
void ExpectContinuousInTheModel(const std::vector<double>& v, const std::string& what) {
  auto step = [&](size_t i) { return std::fabs(v[i + 1] - v[i]); };
  for (size_t i = 1; i + 2 < v.size(); ++i) {
    EXPECT_LE(step(i), 3.0 * std::max(step(i - 1), step(i + 1)) + 1e-4 * std::fabs(v[i]))
        << what << ", step " << i << ": " << v[i - 1] << " " << v[i] << " " << v[i + 1] << " " << v[i + 2];
  }
}

TEST(IpGates, LateGatesMoveContinuouslyWithResistivityChargeabilityAndExponent) {
  // Sweeps in 100 steps of the middle layer's resistivity, chargeability and frequency exponent, through
  // models where step-response samples behind the late high-moment gates pass the local power at which
  // the interpolant leaves the log form. The gates from 0.1 ms on follow without a jump (earlier gates
  // step by up to 1e-3 of their value where the solver's Hankel sums end their tails one term earlier or
  // later, which is not the interpolant's doing).
  const DatasetRecord dataset = MomentDataset(kHighMoment, 40.0, 1, {4e5, 6e5});
  struct Sweep {
    const char* name;
    std::vector<double> InversionModel::*values;
    double from, to;
  };
  for (const Sweep& s : {Sweep{"res", &InversionModel::res, 15.0, 30.0}, Sweep{"m", &InversionModel::ip_cha, 0.3, 0.6},
                         Sweep{"c", &InversionModel::ip_pow, 0.4, 0.7}}) {
    std::vector<std::vector<double>> gates(dataset.Time_Open.size());
    for (int i = 0; i <= 100; ++i) {
      InversionModel m = ChargeableEarth();
      (m.*s.values)[1] = s.from + (s.to - s.from) * i / 100.0;
      const std::vector<double> v = Gates(std::vector<DatasetRecord>{dataset}, m)[0];
      for (size_t g = 0; g < v.size(); ++g) gates[g].push_back(v[g]);
    }
    for (size_t g = 0; g < gates.size(); ++g) {
      if (dataset.Time_Open[g] >= 1e-4) ExpectContinuousInTheModel(gates[g], s.name + (", gate " + std::to_string(g)));
    }
  }
}

TEST(IpGates, JacobianMatchesFiniteDifferencesWhereTheInterpolantBlendsItsForms) {
  // Two models of the sweeps whose step responses have nodes in the band where the log form blends into the
  // linear one behind the late high-moment gates: the columns of the middle layer's parameters (ln d in ln m)
  // against central differences. The step is small because the blend bends the gates quickly, and large
  // enough that the solver's own scatter (about 1e-5 of a late gate) stays below the tolerance.
  const DatasetRecord dataset = MomentDataset(kHighMoment, 40.0, 1, {4e5, 6e5});
  // The middle layer's parameters and their columns in IpLayout.
  struct Column {
    std::vector<double> InversionModel::*values;
    size_t index;
    Eigen::Index column;
  };
  const std::vector<Column> columns = {{&InversionModel::res, 1, 1},
                                       {&InversionModel::thk, 1, 4},
                                       {&InversionModel::ip_cha, 1, 6},
                                       {&InversionModel::ip_tau, 1, 9},
                                       {&InversionModel::ip_pow, 1, 12}};
  for (const auto& [res, cha] : {std::pair{20.0, 0.524}, std::pair{28.0, 0.4}}) {
    InversionModel model = ChargeableEarth();
    model.res[1] = res;
    model.ip_cha[1] = cha;
    const Eigen::MatrixXd jacobian = Pass({dataset}, model, true, true).datasets[0].jacobian;
    const double h = 1e-3;
    for (const Column& c : columns) {
      auto at = [&](double factor) {
        InversionModel m = model;
        (m.*c.values)[c.index] *= factor;
        return ApplyLogData(Pass({dataset}, m, false, true).datasets[0].predicted, true);
      };
      const std::vector<double> up = at(std::exp(h)), down = at(std::exp(-h));
      for (size_t g = 0; g < up.size(); ++g) {
        if (dataset.Time_Open[g] < 1e-4) continue;
        const double fd = (up[g] - down[g]) / (2.0 * h);
        EXPECT_NEAR(jacobian(static_cast<Eigen::Index>(g), c.column), fd, 0.05 * std::fabs(fd) + 0.01)
            << "res " << res << ", m " << cha << ", column " << c.column << ", gate " << g;
      }
    }
  }
}

TEST(IpGates, GatesOfModelsNearTheTruthFormSmoothCurves) {
  // 200 models with every parameter scaled by up to 10 %: every sounding curve is smooth along its gates.
  const std::vector<SweepDataset> sweep = SweepDatasets();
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
    ExpectSmoothCurves(sweep, Gates(sweep, m), "model " + std::to_string(n));
    if (::testing::Test::HasFailure()) FAIL() << "model " << n;
  }
}

}  // namespace
}  // namespace inversion

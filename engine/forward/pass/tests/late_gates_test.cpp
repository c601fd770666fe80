// Late gates over layered earths against the layered-earth truth of layered_earth_truth.h, and that truth
// against closed forms.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "engine/forward/pass/forward_pass.h"
#include "engine/forward/pass/tests/central_loop_truth.h"
#include "engine/forward/pass/tests/forward_fixture.h"
#include "engine/forward/pass/tests/layered_earth_truth.h"

namespace inversion {
namespace {

using testing::CentralLoopStepOffField;
using testing::Complex;
using testing::kMu0;
using testing::LayeredEarth;
using testing::LayeredStepOff;
using testing::Logspace;
using testing::SolverBounds;

TEST(LayeredEarthTruth, TalbotInversionOfTheHalfSpaceLaplaceFieldMeetsTheClosedForm) {
  // The central-loop Bz of a half-space in the Laplace domain (Ward and Hohmann's frequency-domain form at
  // i omega = s): with x = a sqrt(s mu0 sigma), B(s) = mu0 / (pi a^3) P(x) / x^2, P(x) = 3 - (3 + 3x + x^2) e^-x;
  // the step-off field is the inverse of (B(0) - B(s)) / s, B(0) = mu0 / (2 pi a^3). For small x, where P
  // cancels, B(0) - B(s) = mu0 / (pi a^3) sum_{n >= 4} (-1)^n (n - 1)(n - 3) x^(n-2) / n!.
  for (double radius : {2.8, 22.6, 225.7}) {
    for (double sigma : {1.0, 0.01}) {
      auto transform = [&](Complex s) {
        const Complex x = std::sqrt(s * kMu0 * sigma) * radius;
        Complex drop = 0.0;
        if (std::abs(x) < 1.0) {
          Complex power = x * x;
          double factorial = 24.0;
          for (int n = 4; n < 30; ++n) {
            drop += (n % 2 == 0 ? 1.0 : -1.0) * (n - 1.0) * (n - 3.0) / factorial * power;
            power *= x;
            factorial *= n + 1.0;
          }
        } else {
          drop = 0.5 - (3.0 - (3.0 + 3.0 * x + x * x) * std::exp(-x)) / (x * x);
        }
        return kMu0 / (std::numbers::pi * radius * radius * radius) * drop / s;
      };
      for (double t : Logspace(1e-6, 1e-2, 9)) {
        const double expected = CentralLoopStepOffField(sigma, radius, t);
        EXPECT_NEAR(testing::TalbotInverse(transform, t), expected, 1e-8 * expected)
            << "a " << radius << ", sigma " << sigma << ", t " << t;
      }
    }
  }
}

TEST(LayeredEarthTruth, AThinSurfaceLayerLeavesTheBasementHalfSpace) {
  // A surface layer of 50 ohm-m over 100 ohm-m changes the field by a power series in its thickness h while it
  // is thin against the skin depth: the extrapolation (8 f(h/4) - 6 f(h/2) + f(h)) / 3 (h = 2 m) to a vanishing layer
  // is the basement's closed form, through the deep share's quadrature, the Talbot inversion and the filters.
  const double radius = 40.0 / std::sqrt(std::numbers::pi);
  const std::vector<double> cutoffs = {4e5, 6e5};
  const testing::LowPass filters(cutoffs);
  auto step_off = [&](double h) {
    return LayeredStepOff({.res = {50.0, 100.0}, .thk = {h}, .charge = {}, .tau = {}, .power = {}}, radius, cutoffs,
                          1e-5, 1e-2);
  };
  const LayeredStepOff quarter = step_off(0.5), half = step_off(1.0), whole = step_off(2.0);
  for (double t : Logspace(3e-5, 1e-2, 11)) {
    const double expected = filters.Filtered([&](double v) { return CentralLoopStepOffField(0.01, radius, v); }, t);
    const double extrapolated = (8.0 * quarter(t) - 6.0 * half(t) + whole(t)) / 3.0;
    EXPECT_NEAR(extrapolated, expected, 2e-6 * expected) << "t " << t;
  }
}

// The high moment's tapered gates of a shipped system from `from` on, with its filters, waveform and window.
DatasetRecord HighMomentGatesFrom(const testing::ShippedSystem& sys, double from) {
  DatasetRecord d = testing::MomentDataset(sys.high, sys.side, sys.gate_shape, sys.cutoffs);
  DatasetRecord late = d;
  late.Time_Open.clear();
  late.Time_Close.clear();
  for (size_t i = 0; i < d.Time_Open.size(); ++i) {
    if (d.Time_Open[i] < from) continue;
    late.Time_Open.push_back(d.Time_Open[i]);
    late.Time_Close.push_back(d.Time_Close[i]);
  }
  return late;
}

// The engine's gates of one dataset over a layered earth, chargeable when the earth has chargeabilities, through the
// Laplace-domain solver when `laplace` (which hands a chargeable earth to the FHT solver).
std::vector<double> EngineGates(const LayeredEarth& earth, const DatasetRecord& d, bool laplace = false) {
  const int n = static_cast<int>(earth.res.size());
  InputModel input;
  input.N_Layer = n;
  input.Smooth_model = false;
  input.Model_position.push_back(testing::Position(earth.res, earth.thk, {d}));
  InversionModel model;
  model.res = earth.res;
  model.thk = earth.thk;
  std::vector<ParameterLayoutEntry> layout = testing::LayeredLayout(n, false);
  if (!earth.charge.empty()) {
    model.ip_cha = earth.charge;
    model.ip_tau = earth.tau;
    model.ip_pow = earth.power;
    layout = {{0, 0, n, true, 0}, {2, n, n, true, 2}, {3, 2 * n, n, true, 3}, {4, 3 * n, n, true, 4}};
  }
  std::vector<InversionModel> models = {model};
  EngineSettings settings;
  settings.Waveform_Convolve = true;
  settings.N_Threads = 1;
  settings.Use_Laplace_Forward = laplace;
  const ForwardPassResult r = RunForwardPass(
      input, models, layout, settings, ObservedData{},
      {.with_derivatives = false, .record_model_predictions = false, .store_dataset_predictions = false}, nullptr);
  return r.datasets.at(0).predicted;
}

// The truth's gates of one dataset: its waveform's gate means of the layered step-off field.
std::vector<double> TruthGates(const LayeredEarth& earth, const DatasetRecord& d, double side) {
  const double radius = side / std::sqrt(std::numbers::pi);
  const double t_min = d.Time_Open.front() - d.Waveform.Time.back();
  const double t_max = d.Time_Close.back() - d.Waveform.Time.front();
  const LayeredStepOff b(earth, radius, d.LP_Filter ? d.LP_Filter->CutOff : std::vector<double>{}, t_min, t_max);
  return testing::WaveformGateMeans(d, b)[d.GateShape == 1 ? 1 : 0];
}

TEST(LateGates, LateGatesOverThinConductiveCapsStayWithinTheirMeasuredBounds) {
  // The shipped high moments' gates from 2 ms to their last (6 ms for the 20 m loop, 14 ms for the 400 m loop)
  // over 5 m caps of 1, 2 and 5 ohm-m and a 20 m cap on 100 and 500 ohm-m basements, and over the basements alone,
  // through both forward solvers. Each bound stands a little above the largest relative error measured there: each
  // solver's inversion of its kernel to time rings over the caps, the FHT solver's (16 Stehfest terms) by up to
  // 6.5 % of the gate over a 5 ohm-m cap on 500 ohm-m for the 20 m loop, the Laplace-domain solver's (12) by up to
  // 26 % over a 2 ohm-m cap there, against at most 1.5e-3 over the half-spaces.
  struct Case {
    const testing::ShippedSystem* system;
    double cap, thickness, basement;
    SolverBounds bound;
  };
  const Case cases[] = {
      {&testing::kPondix6, 1.0, 5.0, 100.0, {0.0057, 0.036}},
      {&testing::kPondix6, 5.0, 5.0, 100.0, {0.00065, 0.0077}},
      {&testing::kPondix6, 1.0, 5.0, 500.0, {0.0123, 0.073}},
      {&testing::kPondix6, 2.0, 5.0, 500.0, {0.0079, 0.056}},
      {&testing::kPondix6, 5.0, 5.0, 500.0, {0.0058, 0.035}},
      {&testing::kPondix6, 5.0, 20.0, 500.0, {0.0083, 0.05}},
      {&testing::kPondix6, 500.0, 5.0, 500.0, {0.00013, 0.00056}},
      {&testing::kMorvik5, 1.0, 5.0, 100.0, {0.011, 0.092}},
      {&testing::kMorvik5, 5.0, 5.0, 100.0, {0.0081, 0.043}},
      {&testing::kMorvik5, 1.0, 5.0, 500.0, {0.0146, 0.125}},
      {&testing::kMorvik5, 2.0, 5.0, 500.0, {0.0445, 0.29}},
      {&testing::kMorvik5, 5.0, 5.0, 500.0, {0.072, 0.253}},
      {&testing::kMorvik5, 5.0, 20.0, 500.0, {0.0025, 0.0315}},
      {&testing::kMorvik5, 500.0, 5.0, 500.0, {0.0017, 0.00088}},
  };
  for (const Case& c : cases) {
    const DatasetRecord d = testing::WithRoundLoop(HighMomentGatesFrom(*c.system, 2e-3));
    const LayeredEarth earth{.res = {c.cap, c.basement}, .thk = {c.thickness}, .charge = {}, .tau = {}, .power = {}};
    const std::vector<double> truth = TruthGates(earth, d, c.system->side);
    for (bool laplace : {false, true}) {
      const std::vector<double> p = EngineGates(earth, d, laplace);
      ASSERT_EQ(p.size(), truth.size());
      const double bound = c.bound.For(laplace);
      double largest = 0.0;
      for (size_t g = 0; g < p.size(); ++g) {
        largest = std::max(largest, std::fabs(p[g] / truth[g] - 1.0));
        EXPECT_NEAR(p[g], truth[g], bound * std::fabs(truth[g]))
            << c.system->name << ", " << c.thickness << " m of " << c.cap << " ohm-m on " << c.basement << " ohm-m, "
            << testing::SolverName(laplace) << ", gate from " << d.Time_Open[g] * 1e3 << " ms, ratio "
            << p[g] / truth[g];
      }
      testing::ReportLargestError(largest, bound, c.system->name, ", ", c.thickness, " m of ", c.cap, " ohm-m on ",
                                  c.basement, " ohm-m, ", testing::SolverName(laplace));
    }
  }
}

TEST(LateGates, GatesAcrossTheIpSignReversalStayWithinTheirMeasuredShareOfTheSwing) {
  // 100 / 20 / 300 ohm-m over 30 and 60 m with a chargeable middle layer (m 0.4, tau 1 ms, c 0.5): the shipped
  // high moments' gates from 0.1 ms (to 4 ms for the 40 m loop) pass through the sign reversal. Next to it a
  // gate may be far off in its own terms; measured against the largest value of the gate and its two
  // neighbours it is off by up to 1.4 % (40 m loop), 4.9 % (20 m) and 1.3 % (400 m); each bound stands a
  // little above.
  const LayeredEarth earth{.res = {100.0, 20.0, 300.0},
                           .thk = {30.0, 60.0},
                           .charge = {0.0, 0.4, 0.0},
                           .tau = {1e-3, 1e-3, 1e-3},
                           .power = {0.5, 0.5, 0.5}};
  struct Case {
    const testing::ShippedSystem* system;
    double bound;
  };
  for (const Case& c :
       {Case{&testing::kKelvor2, 0.016}, Case{&testing::kMorvik5, 0.054}, Case{&testing::kPondix6, 0.0145}}) {
    testing::ShippedSystem system = *c.system;
    system.high.last = std::max(system.high.last, 4e-3);
    const DatasetRecord d = HighMomentGatesFrom(system, 0.1e-3);
    const std::vector<double> p = EngineGates(earth, d), truth = TruthGates(earth, d, system.side);
    ASSERT_EQ(p.size(), truth.size());
    EXPECT_LT(truth.front() * truth.back(), 0.0) << system.name;
    double largest = 0.0;
    for (size_t g = 0; g < p.size(); ++g) {
      double swing = std::fabs(truth[g]);
      if (g > 0) swing = std::max(swing, std::fabs(truth[g - 1]));
      if (g + 1 < p.size()) swing = std::max(swing, std::fabs(truth[g + 1]));
      largest = std::max(largest, std::fabs(p[g] - truth[g]) / swing);
      EXPECT_NEAR(p[g], truth[g], c.bound * swing)
          << system.name << ", gate from " << d.Time_Open[g] * 1e3 << " ms, truth " << truth[g];
    }
    testing::ReportLargestError(largest, c.bound, system.name, ", across the IP sign reversal, share of the swing");
  }
}

}  // namespace
}  // namespace inversion

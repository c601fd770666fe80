// Gated dB/dt of a central-loop system with receiver low-pass filters and a real turn-off ramp, next to the
// ramp, against a truth built here: the closed-form step-off field at the centre of a circular loop over a
// half-space, the exact impulse responses of first-order low-pass filters, the waveform sum and the gate
// windows, each integral by Gauss-Legendre quadrature converged far below the tolerance.
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "engine/forward/pass/forward_pass.h"
#include "engine/forward/pass/tests/central_loop_truth.h"
#include "engine/forward/pass/tests/forward_fixture.h"

namespace inversion {
namespace {

using testing::CentralLoopStepOffField;
using testing::ForEachPoint;
using testing::kHighMoment;
using testing::kLowMoment;
using testing::LayeredLayout;
using testing::LowPass;
using testing::ModelsOf;
using testing::MomentDataset;
using testing::Position;
using testing::SlopeChanges;

// The tapered gate's window W(s) over s = (t - open) / w in [0, 1]: flat over the middle half with raised-cosine
// tapers over the outer quarters (its integral is 0.75); the square window is 1.
double TaperedWindow(double s) {
  if (s < 0.25) return 0.5 - 0.5 * std::cos(std::numbers::pi * s / 0.25);
  if (s > 0.75) return 0.5 - 0.5 * std::cos(std::numbers::pi * (1.0 - s) / 0.25);
  return 1.0;
}

// Gate means of the filtered -dBz/dt of the moment's waveform, sum_k dslope_k b_f(t - tau_k), and of the
// unfiltered one, for the square (index 0) and the tapered window (index 1). Both windows take the same points
// (the tapered window's panels), so each value of the sum is computed once.
struct Truth {
  std::vector<double> filtered, unfiltered;
};
std::array<Truth, 2> GateTruth(const DatasetRecord& d, double sigma, double radius,
                               const std::vector<double>& cutoffs) {
  const std::vector<double>& tau = d.Waveform.Time;
  const std::vector<double> dslope = SlopeChanges(tau, d.Waveform.Amplitude);
  auto b = [&](double t) { return CentralLoopStepOffField(sigma, radius, t); };
  const LowPass filters(cutoffs);
  const LowPass none({});
  const std::vector<double> edges = {0.0, 0.125, 0.25, 0.5, 0.75, 0.875, 1.0};
  std::array<Truth, 2> truth;
  for (size_t i = 0; i < d.Time_Open.size(); ++i) {
    const double open = d.Time_Open[i];
    const double w = d.Time_Close[i] - open;
    for (const LowPass* lp : {&filters, &none}) {
      double square = 0.0, tapered = 0.0;
      ForEachPoint(edges, [&](double s, double weight) {
        double sum = 0.0;
        for (size_t k = 0; k < tau.size(); ++k) {
          if (dslope[k] != 0.0) sum += dslope[k] * lp->Filtered(b, open + s * w - tau[k]);
        }
        square += weight * sum;
        tapered += weight * TaperedWindow(s) * sum;
      });
      (lp == &filters ? truth[0].filtered : truth[0].unfiltered).push_back(square);
      (lp == &filters ? truth[1].filtered : truth[1].unfiltered).push_back(tapered / 0.75);
    }
  }
  return truth;
}

TEST(FilteredGates, EarlyGatesNextToTheRampMatchTheClosedFormTruth) {
  // The low and high moment of a 40 m x 40 m central-loop system (ramp-off 0.8 and 2 us, first gates from 2
  // and 5 us) over conductive to resistive half-spaces, with two, one and no receiver filters and square and
  // tapered gates. Where the filtered response passes through zero the allowance is a quarter of the
  // unfiltered value. Without filters every gate holds the solver's own accuracy (its step response meets the
  // closed form to about 3e-4).
  const double side = 40.0;
  const double radius = side / std::sqrt(std::numbers::pi);
  EngineSettings settings;
  settings.Waveform_Convolve = true;
  const std::vector<std::vector<double>> filter_cases = {{4e5, 6e5}, {4e5}, {}};
  for (double rho : {1.0, 2.0, 5.0, 10.0, 30.0, 100.0}) {
    for (const std::vector<double>& cutoffs : filter_cases) {
      const std::array<Truth, 2> truths[] = {
          GateTruth(MomentDataset(kLowMoment, side, 0, cutoffs), 1.0 / rho, radius, cutoffs),
          GateTruth(MomentDataset(kHighMoment, side, 0, cutoffs), 1.0 / rho, radius, cutoffs)};
      for (int shape : {0, 1}) {
        InputModel input;
        input.N_Layer = 1;
        const std::vector<DatasetRecord> datasets = {MomentDataset(kLowMoment, side, shape, cutoffs),
                                                     MomentDataset(kHighMoment, side, shape, cutoffs)};
        input.Model_position.push_back(Position({rho}, {}, datasets));
        std::vector<InversionModel> models = ModelsOf(input);
        const ForwardPassResult r = RunForwardPass(
            input, models, LayeredLayout(1, false), settings, ObservedData{},
            {.with_derivatives = false, .record_model_predictions = false, .store_dataset_predictions = false},
            nullptr);
        ASSERT_EQ(r.datasets.size(), 2u);
        for (size_t k = 0; k < datasets.size(); ++k) {
          const Truth& truth = truths[k][shape];
          const std::vector<double>& p = r.datasets[k].predicted;
          ASSERT_EQ(p.size(), truth.filtered.size());
          for (size_t g = 0; g < p.size(); ++g) {
            const double allowance =
                cutoffs.empty() ? 5e-4 * std::fabs(truth.filtered[g])
                                : 0.03 * std::max(std::fabs(truth.filtered[g]), 0.25 * std::fabs(truth.unfiltered[g]));
            EXPECT_NEAR(p[g], truth.filtered[g], allowance)
                << "rho " << rho << ", filters " << cutoffs.size() << ", shape " << shape << ", "
                << (k == 0 ? "LM" : "HM") << " gate " << g << " (" << datasets[k].Time_Open[g] * 1e6 << " to "
                << datasets[k].Time_Close[g] * 1e6 << " us), unfiltered " << truth.unfiltered[g];
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace inversion

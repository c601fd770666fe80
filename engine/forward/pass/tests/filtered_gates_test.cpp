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
using testing::kHighMoment;
using testing::kLowMoment;
using testing::LowPass;
using testing::MomentDataset;
using testing::WaveformGateMeans;

// Gate means of the filtered and of the unfiltered -dBz/dt over a half-space, for the square (index 0) and
// the tapered window (index 1).
struct Truth {
  std::vector<double> filtered, unfiltered;
};
std::array<Truth, 2> GateTruth(const DatasetRecord& d, double sigma, double radius,
                               const std::vector<double>& cutoffs) {
  auto b = [&](double t) { return CentralLoopStepOffField(sigma, radius, t); };
  const LowPass filters(cutoffs);
  const LowPass none({});
  const auto filtered = WaveformGateMeans(d, [&](double u) { return filters.Filtered(b, u); });
  const auto unfiltered = WaveformGateMeans(d, [&](double u) { return none.Filtered(b, u); });
  return {Truth{filtered[0], unfiltered[0]}, Truth{filtered[1], unfiltered[1]}};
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
        const std::vector<DatasetRecord> datasets = {MomentDataset(kLowMoment, side, shape, cutoffs),
                                                     MomentDataset(kHighMoment, side, shape, cutoffs)};
        const std::vector<std::vector<double>> gates = testing::HalfSpaceGates(rho, datasets, settings);
        ASSERT_EQ(gates.size(), 2u);
        for (size_t k = 0; k < datasets.size(); ++k) {
          const Truth& truth = truths[k][shape];
          const std::vector<double>& p = gates[k];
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

TEST(FilteredGates, EarlyGatesOfShippedSystemsOverResistiveGroundStayWithinTheirMeasuredBounds) {
  // Both moments of the 5 m, 20 m, 40 m and 400 m loop systems with their own filters, waveforms and tapered gates,
  // over resistive half-spaces; the error is taken against the larger of the filtered truth and a quarter of
  // the unfiltered one, as above. Over resistive ground the filtered response is fast and the solver's
  // inversion of its filtered kernel to time rings at the first gates; without filters the same gates hold
  // the solver's own accuracy. Each bound stands a little above the error measured there.
  struct Case {
    const testing::ShippedSystem* system;
    double rho;
    double filtered, unfiltered;  // bounds
  };
  const Case cases[] = {
      {&testing::kKelvor1, 300.0, 0.08, 0.0015},     {&testing::kKelvor1, 1000.0, 0.15, 0.004},
      {&testing::kKelvor1, 3000.0, 0.27, 0.0077},    {&testing::kKelvor1, 10000.0, 0.49, 0.0087},
      {&testing::kMorvik5, 300.0, 0.042, 0.0009},    {&testing::kMorvik5, 1000.0, 0.073, 0.0014},
      {&testing::kMorvik5, 3000.0, 0.128, 0.0073},   {&testing::kMorvik5, 10000.0, 0.24, 0.0042},
      {&testing::kKelvor2, 300.0, 0.0145, 0.0003},   {&testing::kKelvor2, 1000.0, 0.032, 0.0003},
      {&testing::kKelvor2, 3000.0, 0.056, 0.00075},  {&testing::kKelvor2, 10000.0, 0.097, 0.0021},
      {&testing::kPondix6, 10000.0, 0.004, 0.00022},
  };
  EngineSettings settings;
  settings.Waveform_Convolve = true;
  settings.N_Threads = 1;
  for (const Case& c : cases) {
    const testing::ShippedSystem& sys = *c.system;
    const double radius = sys.side / std::sqrt(std::numbers::pi);
    for (bool filtered : {true, false}) {
      const std::vector<double> cutoffs = filtered ? sys.cutoffs : std::vector<double>{};
      const std::vector<DatasetRecord> datasets = {MomentDataset(sys.low, sys.side, sys.gate_shape, cutoffs),
                                                   MomentDataset(sys.high, sys.side, sys.gate_shape, cutoffs)};
      const std::vector<std::vector<double>> gates = testing::HalfSpaceGates(c.rho, datasets, settings);
      ASSERT_EQ(gates.size(), 2u);
      for (size_t k = 0; k < datasets.size(); ++k) {
        const Truth truth = GateTruth(datasets[k], 1.0 / c.rho, radius, cutoffs)[sys.gate_shape];
        const std::vector<double>& p = gates[k];
        ASSERT_EQ(p.size(), truth.filtered.size());
        for (size_t g = 0; g < p.size(); ++g) {
          const double scale = std::max(std::fabs(truth.filtered[g]), 0.25 * std::fabs(truth.unfiltered[g]));
          EXPECT_NEAR(p[g], truth.filtered[g], (filtered ? c.filtered : c.unfiltered) * scale)
              << sys.name << " over " << c.rho << " ohm-m, " << (filtered ? "filtered" : "unfiltered") << ", "
              << (k == 0 ? "LM" : "HM") << " gate from " << datasets[k].Time_Open[g] * 1e6 << " us, ratio "
              << p[g] / truth.filtered[g];
        }
      }
    }
  }
}

}  // namespace
}  // namespace inversion

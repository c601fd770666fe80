// Gated dB/dt of a central-loop system with receiver low-pass filters and a real turn-off ramp, next to the
// ramp, against a truth built here: the closed-form step-off field at the centre of a circular loop over a
// half-space, the exact impulse responses of first-order low-pass filters, the waveform sum and the gate
// windows, each integral by Gauss-Legendre quadrature converged far below the tolerance.
#include <algorithm>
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
using testing::ReportLargestError;
using testing::SolverBounds;
using testing::SolverName;
using testing::WaveformGateMeans;
using testing::WithRoundLoop;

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

TEST(FilteredGates, GatesOfShippedSystemsOverHalfSpacesStayWithinTheirMeasuredBounds) {
  // Both moments of the 5 m, 20 m, 40 m and 400 m loop systems with their own filters, waveforms and gates, over
  // resistive half-spaces and the 400 m loop also over 1 ohm-m, through both forward solvers; the error is taken
  // against the larger of the filtered truth and a quarter of the unfiltered one, as above. Over resistive ground
  // the filtered response is fast and each solver's inversion of its filtered kernel to time rings at the first
  // gates, the Laplace-domain solver's (12 Stehfest terms) about four times as much as the FHT solver's (16);
  // without filters the same gates hold the solvers' own accuracy. Over 1 ohm-m the 400 m loop's low-moment
  // turn-on, 2 ms before, nearly cancels its turn-off at the first gates (each part is a hundred times the gate),
  // which magnifies both solvers' errors there. Each bound stands a little above the error measured there.
  struct Case {
    const testing::ShippedSystem* system;
    double rho;
    SolverBounds filtered, unfiltered;
  };
  const Case cases[] = {
      {&testing::kKelvor1, 300.0, {0.08, 0.36}, {0.0015, 0.0001}},
      {&testing::kKelvor1, 1000.0, {0.15, 0.65}, {0.004, 0.00011}},
      {&testing::kKelvor1, 3000.0, {0.27, 1.17}, {0.0077, 0.000156}},
      {&testing::kKelvor1, 10000.0, {0.49, 2.18}, {0.0087, 0.00018}},
      {&testing::kMorvik5, 300.0, {0.042, 0.15}, {0.0009, 0.00053}},
      {&testing::kMorvik5, 1000.0, {0.073, 0.29}, {0.0014, 0.0003}},
      {&testing::kMorvik5, 3000.0, {0.128, 0.54}, {0.0073, 0.00017}},
      {&testing::kMorvik5, 10000.0, {0.24, 1.02}, {0.0042, 0.00019}},
      {&testing::kKelvor2, 300.0, {0.0145, 0.052}, {0.0003, 0.00089}},
      {&testing::kKelvor2, 1000.0, {0.032, 0.121}, {0.0003, 0.00054}},
      {&testing::kKelvor2, 3000.0, {0.056, 0.22}, {0.00075, 0.00046}},
      {&testing::kKelvor2, 10000.0, {0.097, 0.43}, {0.0021, 0.000094}},
      {&testing::kPondix6, 10000.0, {0.004, 0.0213}, {0.00022, 0.00053}},
      {&testing::kPondix6, 1.0, {0.64, 7.4}, {0.069, 3.2}},
  };
  for (const Case& c : cases) {
    const testing::ShippedSystem& sys = *c.system;
    const double radius = sys.side / std::sqrt(std::numbers::pi);
    for (bool filtered : {true, false}) {
      const std::vector<double> cutoffs = filtered ? sys.cutoffs : std::vector<double>{};
      const std::vector<DatasetRecord> datasets = {
          WithRoundLoop(MomentDataset(sys.low, sys.side, sys.gate_shape, cutoffs)),
          WithRoundLoop(MomentDataset(sys.high, sys.side, sys.gate_shape, cutoffs))};
      std::vector<Truth> truths;
      for (const DatasetRecord& d : datasets)
        truths.push_back(GateTruth(d, 1.0 / c.rho, radius, cutoffs)[sys.gate_shape]);
      for (bool laplace : {false, true}) {
        EngineSettings settings;
        settings.Waveform_Convolve = true;
        settings.N_Threads = 1;
        settings.Use_Laplace_Forward = laplace;
        const std::vector<std::vector<double>> gates = testing::HalfSpaceGates(c.rho, datasets, settings);
        ASSERT_EQ(gates.size(), 2u);
        const double bound = (filtered ? c.filtered : c.unfiltered).For(laplace);
        double largest = 0.0;
        for (size_t k = 0; k < datasets.size(); ++k) {
          const Truth& truth = truths[k];
          const std::vector<double>& p = gates[k];
          ASSERT_EQ(p.size(), truth.filtered.size());
          for (size_t g = 0; g < p.size(); ++g) {
            const double scale = std::max(std::fabs(truth.filtered[g]), 0.25 * std::fabs(truth.unfiltered[g]));
            largest = std::max(largest, std::fabs(p[g] - truth.filtered[g]) / scale);
            EXPECT_NEAR(p[g], truth.filtered[g], bound * scale)
                << sys.name << " over " << c.rho << " ohm-m, " << (filtered ? "filtered" : "unfiltered") << ", "
                << SolverName(laplace) << ", " << (k == 0 ? "LM" : "HM") << " gate from "
                << datasets[k].Time_Open[g] * 1e6 << " us, ratio " << p[g] / truth.filtered[g];
          }
        }
        ReportLargestError(largest, bound, sys.name, " over ", c.rho, " ohm-m, ",
                           filtered ? "filtered, " : "unfiltered, ", SolverName(laplace));
      }
    }
  }
}

}  // namespace
}  // namespace inversion

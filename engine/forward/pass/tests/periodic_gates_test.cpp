// Gated dB/dt of a large-loop central-loop system whose transmitter repeats its pulse every period with
// alternating signs, with the engine settings the GUI passes, against a periodic truth built here: the
// closed-form step-off field at the centre of a circular loop over a half-space, the receiver filters' impulse
// responses, the piecewise-linear waveform and the box windows of the gates, with the earlier pulses summed
// until the sum has converged.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "engine/forward/pass/forward_pass.h"
#include "engine/forward/pass/tests/central_loop_truth.h"
#include "engine/forward/pass/tests/forward_fixture.h"
#include "engine/inversion/tests/gui_job_fixture.h"

namespace inversion {
namespace {

using testing::CentralLoopHalfSpaceDbdt;
using testing::CentralLoopStepOffField;
using testing::ForEachPoint;
using testing::LowPass;
using testing::MomentDataset;
using testing::QuarvelSettings;
using testing::SlopeChanges;

// The large-loop system: Pondix6_400x400 (receiver at the loop's centre, filters at 150 and 300 kHz, periods of
// 10 and 50 ms, square gates to 2.8 and 14 ms).
const testing::ShippedSystem& kLargeLoop = testing::kPondix6;

// Barycentric interpolation at the n Chebyshev points of the first kind over [lo, hi]: for a function analytic
// well beyond the interval it converges geometrically in n.
class Chebyshev {
 public:
  template <class F>
  Chebyshev(F&& f, double lo, double hi, int n) : lo_(lo), hi_(hi) {
    for (int i = 0; i < n; ++i) {
      const double angle = std::numbers::pi * (i + 0.5) / n;
      x_.push_back(std::cos(angle));
      w_.push_back((i % 2 == 0 ? 1.0 : -1.0) * std::sin(angle));
      y_.push_back(f(lo + 0.5 * (x_.back() + 1.0) * (hi - lo)));
    }
  }
  double operator()(double u) const {
    const double x = 2.0 * (u - lo_) / (hi_ - lo_) - 1.0;
    double num = 0.0, den = 0.0;
    for (size_t i = 0; i < x_.size(); ++i) {
      if (x == x_[i]) return y_[i];
      num += w_[i] * y_[i] / (x - x_[i]);
      den += w_[i] / (x - x_[i]);
    }
    return num / den;
  }

 private:
  double lo_, hi_;
  std::vector<double> x_, w_, y_;
};

// The earlier pulses, sum_{j >= 1} (-1)^j f(t + j period), for a positive, decreasing and convex f (a
// half-space's decay): summed until a term falls below 1e-5 of the first (a hundred periods and more), and
// taken as the mean of the last two partial sums, whose error is below half the difference of the last two
// terms (about 1e-7 of the first).
template <class F>
double EarlierPulses(F&& f, double t, double period) {
  const double first = f(t + period);
  double sum = -first, term = first, sign = -1.0;
  for (int j = 2; term > 1e-5 * first && j < 100000; ++j) {
    term = f(t + j * period);
    sign = -sign;
    sum += sign * term;
  }
  return sum - 0.5 * sign * term;
}

// Gate means (square windows) of the filtered -dBz/dt of the dataset's transmitter over a half-space: of the
// current pulse alone, x(t) = sum_k change_k b_f(t - tau_k) with b_f the step-off field through the filters,
// and of the periodic transmitter, x(t) + sum_{j >= 1} (-1)^j x(t + j period). The earlier pulses' part is
// smooth over the gates (its arguments lie a period later), so it is interpolated from 24 Chebyshev points
// (checked against the sum itself between them).
struct Truth {
  std::vector<double> periodic, single;
};
Truth PeriodicGateTruth(const DatasetRecord& d, double sigma, double radius, const std::vector<double>& cutoffs) {
  const std::vector<double>& tau = d.Waveform.Time;
  const std::vector<double> change = SlopeChanges(tau, d.Waveform.Amplitude);
  const double period = d.Waveform.PeriodTime;
  const LowPass filters(cutoffs);
  auto b = [&](double t) { return CentralLoopStepOffField(sigma, radius, t); };
  auto x = [&](double t) {
    double sum = 0.0;
    for (size_t k = 0; k < tau.size(); ++k) {
      if (change[k] != 0.0) sum += change[k] * filters.Filtered(b, t - tau[k]);
    }
    return sum;
  };
  auto earlier = [&](double t) { return EarlierPulses(x, t, period); };
  const double lo = d.Time_Open.front();
  const double hi = d.Time_Close.back();
  const Chebyshev earlier_fit(earlier, lo, hi, 24);
  double scale = 0.0;
  for (double t : {lo, hi}) scale = std::max(scale, std::fabs(earlier(t)));
  for (double f : {0.013, 0.5, 0.987}) {
    const double t = lo + f * (hi - lo);
    EXPECT_NEAR(earlier_fit(t), earlier(t), 1e-6 * scale) << "earlier pulses at " << t << " s";
  }
  Truth truth;
  for (size_t i = 0; i < d.Time_Open.size(); ++i) {
    const double open = d.Time_Open[i];
    const double close = d.Time_Close[i];
    double single = 0.0, rest = 0.0;
    ForEachPoint({open, 0.5 * (open + close), close}, [&](double t, double weight) {
      single += weight * x(t);
      rest += weight * earlier_fit(t);
    });
    truth.single.push_back(single / (close - open));
    truth.periodic.push_back((single + rest) / (close - open));
  }
  return truth;
}

TEST(PeriodicGates, GuiSettingsModelTheRepeatedPulsesOfALargeLoopSystem) {
  // The truth's closed form first: the step-off field's central difference in time meets the closed-form
  // dB/dt (on both sides of x = theta a = 0.5, where the field switches from its series to its closed form),
  // and late both approach -dBz/dt = sigma^1.5 mu0^2.5 a^2 / (20 sqrt(pi) t^2.5) per unit current.
  const double mu0 = 4e-7 * std::numbers::pi;
  const double radius = kLargeLoop.side / std::sqrt(std::numbers::pi);  // the circle of the loop's area
  for (double x : {0.01, 0.05, 0.2, 0.45, 0.55, 1.0, 3.0}) {
    const double sigma = 0.1;
    const double t = mu0 * sigma * radius * radius / (4.0 * x * x);
    const double h = 1e-4;
    const double derivative =
        -(CentralLoopStepOffField(sigma, radius, t * (1 + h)) - CentralLoopStepOffField(sigma, radius, t * (1 - h))) /
        (2.0 * h * t);
    const double dbdt = CentralLoopHalfSpaceDbdt(sigma, radius, t);
    EXPECT_NEAR(derivative, dbdt, 1e-7 * dbdt) << "x = " << x;
    if (x <= 0.01) {
      const double late = std::pow(sigma, 1.5) * std::pow(mu0, 2.5) * radius * radius /
                          (20.0 * std::sqrt(std::numbers::pi) * std::pow(t, 2.5)) /
                          (std::numbers::pi * radius * radius);
      EXPECT_NEAR(dbdt, late, 1e-3 * late);
    }
  }

  // Over 1 ohm-m the ground's decay time mu0 sigma a^2 / 4 (16 ms) outlasts the low moment's 10 ms period: the
  // current pulse's own turn-on and turn-off nearly cancel, the earlier pulses' decays turn the early gates
  // negative, and the response passes through zero near 1 ms, where the allowance is taken from the current
  // pulse's own response. The engine sums three earlier pulses, which falls short there by some per cent.
  const EngineSettings settings = QuarvelSettings();
  struct Case {
    double rho, tolerance;
  };
  for (const Case& c : {Case{1.0, 0.15}, Case{3.0, 0.03}, Case{10.0, 0.03}, Case{100.0, 0.03}}) {
    const std::vector<DatasetRecord> datasets = {
        MomentDataset(kLargeLoop.low, kLargeLoop.side, 0, kLargeLoop.cutoffs),
        MomentDataset(kLargeLoop.high, kLargeLoop.side, 0, kLargeLoop.cutoffs)};
    const std::vector<std::vector<double>> gates = testing::HalfSpaceGates(c.rho, datasets, settings);
    ASSERT_EQ(gates.size(), 2u);
    for (size_t k = 0; k < datasets.size(); ++k) {
      const Truth truth = PeriodicGateTruth(datasets[k], 1.0 / c.rho, radius, kLargeLoop.cutoffs);
      const std::vector<double>& p = gates[k];
      ASSERT_EQ(p.size(), truth.periodic.size());
      for (size_t g = 0; g < p.size(); ++g) {
        EXPECT_NEAR(p[g], truth.periodic[g],
                    c.tolerance * std::max(std::fabs(truth.periodic[g]), std::fabs(truth.single[g])))
            << c.rho << " ohm-m, " << (k == 0 ? "LM" : "HM") << " gate " << g << " (" << datasets[k].Time_Open[g] * 1e6
            << " to " << datasets[k].Time_Close[g] * 1e6 << " us), ratio " << p[g] / truth.periodic[g]
            << ", one pulse alone " << truth.single[g] / truth.periodic[g];
      }
    }
  }
}

}  // namespace
}  // namespace inversion

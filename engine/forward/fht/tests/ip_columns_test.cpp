// The analytic IP columns of the FHT solver against central differences of the solver's own response
// (the solve with derivatives, whose response comes from the same pass as its columns).
//
// The response carries rounding noise from the Gaver-Stehfest sum, whose weights reach 4e7: about 1e-7
// to 1e-5 of the response, larger at late times. It is measured at every sample from two changes of the
// parameter by 1e-9. A central difference of step h then errs by about 2 noise / (h |column|), and by
// the curvature of the response, which a Richardson extrapolation over the steps h, 2h and 3h removes
// up to h^6. A sample is compared with the smaller step (h of 2 % or 8 %) whose noise error stays below
// 3e-5; samples where neither gets there are the tiny ones of that column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/forward/fht/tests/fht_test_models.h"

namespace inversion {
namespace {

constexpr double kNoiseBudget = 3e-5;
constexpr double kAgreement = 1e-4;
// A column is tiny where a change of its parameter by 1 % moves the response by less than 1e-4 of it.
constexpr double kTiny = 1e-2;
// Later the response is a small remainder of cancelling filter sums (and here of the IP sign reversal);
// the truncation of those sums then moves it by more than the rounding noise shows.
constexpr double kLatest = 1e-2;

struct Parameter {
  std::string name;
  int column;
  double value;
  // m and c take steps of the fraction times max(0.1, value), the others of the fraction times the value.
  bool absolute;
  std::function<void(EarthModel&, LoopGeometry&, double delta)> change;
};

// A conductive chargeable middle layer with tau inside the time range: its IP dominates the response
// from 1e-5 s on. The IP of the resistive layers above and below barely reaches the response, so their m,
// tau and c columns (and the half-space's conductivity column) are tiny.
EarthModel ChargeableModel() {
  EarthModel m = testing::LayeredModel({50.0, 5.0, 200.0}, {10.0, 50.0});
  m.ipCharge = {0.1, 0.6, 0.2};
  m.ipTau = {1e-4, 1e-4, 1e-5};
  m.ipPower = {0.5, 0.8, 0.7};
  return m;
}

// Every column of the solve with its parameter; the thickness of layer j moves every deeper interface,
// TxHeight raises transmitter and receiver together.
std::vector<Parameter> Parameters(const EarthModel& model, const LoopGeometry& loop) {
  const int n = model.layerCount;
  std::vector<Parameter> p;
  for (int j = 0; j < n; ++j) {
    p.push_back({"sigma0 " + std::to_string(j), j, 1.0 / model.resistivity[j], false,
                 [j, model](EarthModel& m, LoopGeometry&, double d) {
                   m.resistivity[j] = 1.0 / (1.0 / model.resistivity[j] + d);
                 }});
  }
  for (int j = 0; j + 1 < n; ++j) {
    p.push_back({"thickness " + std::to_string(j), n + j, model.topDepth[j + 1] - model.topDepth[j], false,
                 [j, n](EarthModel& m, LoopGeometry&, double d) {
                   for (int i = j + 1; i < n; ++i) m.topDepth[i] += d;
                 }});
  }
  p.push_back({"TxHeight", 2 * n - 1, loop.txHeight[0], false, [](EarthModel&, LoopGeometry& g, double d) {
                 for (int s = 0; s < 2; ++s) {
                   g.txHeight[s] += d;
                   g.rxHeight[s] += d;
                 }
               }});
  const int ip = 2 * n;
  for (int j = 0; j < n; ++j) {
    p.push_back({"m " + std::to_string(j), ip + j, model.ipCharge[j], true,
                 [j](EarthModel& m, LoopGeometry&, double d) { m.ipCharge[j] += d; }});
    p.push_back({"tau " + std::to_string(j), ip + n + j, model.ipTau[j], false,
                 [j](EarthModel& m, LoopGeometry&, double d) { m.ipTau[j] += d; }});
    p.push_back({"c " + std::to_string(j), ip + 2 * n + j, model.ipPower[j], true,
                 [j](EarthModel& m, LoopGeometry&, double d) { m.ipPower[j] += d; }});
  }
  return p;
}

struct Comparison {
  int compared = 0;
  double worst = 0.0;
  double worstTime = 0.0;
};

Comparison CompareWithCentralDifferences(const EarthModel& model, const LoopGeometry& loop, const ForwardOptions& o,
                                         const Parameter& p) {
  const ForwardSolverOutput base = testing::Solve(model, loop, o);
  const std::vector<double> column = testing::Column(base, p.column);
  auto response = [&](double delta) {
    EarthModel m = model;
    LoopGeometry g = loop;
    p.change(m, g, delta);
    return testing::Solve(m, g, o).response;
  };
  const double scale = p.absolute ? std::max(0.1, std::fabs(p.value)) : std::fabs(p.value);
  const int count = base.sampleCount;
  std::vector<double> noise(count);
  const std::vector<double> a = response(1e-9 * scale), b = response(2e-9 * scale);
  for (int k = 0; k < count; ++k) {
    const double r = base.response[k];
    // A sample that does not depend on the parameter at all still rounds like its neighbours.
    noise[k] = std::max({std::fabs(a[k] - r), std::fabs(b[k] - r), 5e-8 * std::fabs(r)});
  }
  std::vector<bool> done(count, false);
  Comparison result;
  for (double fraction : {0.02, 0.08}) {
    const double h = fraction * scale;
    std::vector<std::vector<double>> plus, minus;
    for (int i = 1; i <= 3; ++i) {
      plus.push_back(response(i * h));
      minus.push_back(response(-i * h));
    }
    for (int k = 0; k < count; ++k) {
      if (done[k] || base.times[k] > kLatest || std::fabs(column[k]) * scale < kTiny * std::fabs(base.response[k]) ||
          2.0 * noise[k] / (h * std::fabs(column[k])) > kNoiseBudget) {
        continue;
      }
      done[k] = true;
      double d[3];
      for (int i = 0; i < 3; ++i) d[i] = (plus[i][k] - minus[i][k]) / (2.0 * (i + 1) * h);
      const double derivative = 1.5 * d[0] - 0.6 * d[1] + 0.1 * d[2];
      const double error = std::fabs(derivative / column[k] - 1.0);
      ++result.compared;
      if (error > result.worst) {
        result.worst = error;
        result.worstTime = base.times[k];
      }
    }
  }
  return result;
}

ForwardOptions IpDerivatives(bool segmented) {
  ForwardOptions o = testing::WithDerivatives(true, true);
  o.ipActive = 1;
  o.segmentedLoop = segmented ? 1 : 0;
  return o;
}

TEST(FhtIpColumns, EveryColumnMatchesCentralDifferencesOfTheSolverResponse) {
  const EarthModel model = ChargeableModel();
  // The fewest samples each column that is not tiny must be compared at (the tiny ones are left out).
  const std::vector<std::pair<std::string, int>> least{{"sigma0 0", 10},   {"sigma0 1", 10}, {"thickness 0", 10},
                                                       {"thickness 1", 1}, {"TxHeight", 40}, {"m 1", 10},
                                                       {"tau 1", 2},       {"c 1", 8}};
  for (bool segmented : {false, true}) {
    const LoopGeometry loop = segmented ? testing::SquareLoop(40.0, false, 1.0) : testing::CircularLoop(20.0, 1.0, 1.0);
    for (const Parameter& p : Parameters(model, loop)) {
      const auto wanted = std::find_if(least.begin(), least.end(), [&](const auto& e) { return e.first == p.name; });
      if (wanted == least.end()) continue;
      const Comparison c = CompareWithCentralDifferences(model, loop, IpDerivatives(segmented), p);
      const std::string where = (segmented ? "segmented " : "circular ") + p.name;
      EXPECT_GE(c.compared, wanted->second) << where;
      EXPECT_LT(c.worst, kAgreement) << where << " at " << c.worstTime << " s";
    }
  }
}

}  // namespace
}  // namespace inversion

/*
 * Checks gate culling on small hand-made datasets. Dataset and LogDataset build the input, Kept
 * runs CullDatasetGates on a copy and names the surviving gates by their original index, and the
 * table tests compare those indices with the expected ones. Separate tests cover a dataset with an
 * empty sequence and the masking helper SelectMaskedValues.
 */
#include "engine/ipc/ipc_culling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace inversion {
namespace {

// A dataset whose gates open and close at the given centre times; gate i has dB/dt d[i] and relative error s[i].
DatasetRecord Dataset(const std::vector<double>& t, const std::vector<double>& d, std::vector<double> s = {}) {
  // Open and close times are equal, so the centre of each gate is exactly the given time. Without
  // s, each value of d gets a relative error of 0.03.
  DatasetRecord r;
  r.Time_Open = t;
  r.Time_Close = t;
  r.dBdt_Inp = d;
  r.Std_Inp = s.empty() ? std::vector<double>(d.size(), 0.03) : s;
  return r;
}

// Decades of time with log10 dB/dt given per gate: the log-log slope between gates is the difference.
DatasetRecord LogDataset(const std::vector<double>& log_d) {
  // Gate i sits at time 10^i, one unit apart in log time: {0, -1} gives times 1 and 10 with values
  // 1 and 0.1, a slope of -1.
  std::vector<double> t, d;
  for (size_t i = 0; i < log_d.size(); ++i) {
    t.push_back(std::pow(10.0, static_cast<double>(i)));
    d.push_back(std::pow(10.0, log_d[i]));
  }
  return Dataset(t, d);
}

// Relies on the default GateCulling having its filters off; the first case of FilterTable pins
// this, with negative, zero and NaN gates kept.
GateCulling Off() { return GateCulling{}; }

// The kept gates, named by their original index (the time decade of LogDataset, the open time of Dataset).
std::vector<int> Kept(DatasetRecord d, const GateCulling& c) {
  // Culling changes d in place, so the original times are saved first. The lookup below compares
  // them exactly, which needs distinct times within a dataset.
  const std::vector<double> open = d.Time_Open;
  const size_t n = CullDatasetGates(d, c);
  std::vector<int> kept;
  for (double t : d.Time_Open) {
    kept.push_back(static_cast<int>(std::find(open.begin(), open.end(), t) - open.begin()));
  }
  EXPECT_EQ(n, kept.size());
  EXPECT_EQ(d.dBdt_Inp.size(), n);
  EXPECT_EQ(d.Std_Inp.size(), n);
  EXPECT_EQ(d.Time_Close.size(), n);
  return kept;
}

TEST(CullDatasetGates, FilterTable) {
  const std::vector<double> t = {1, 2, 3, 4};
  GateCulling std_max = Off();
  std_max.std_max = 0.1;
  GateCulling min_dbdt = Off();
  min_dbdt.min_dbdt = 1e-12;
  GateCulling sign = Off();
  sign.sign_filter = true;
  GateCulling both = std_max;
  both.min_dbdt = 1e-12;
  GateCulling negative_off = Off();
  negative_off.std_max = -0.5;  // only -1 switches a filter off
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    DatasetRecord dataset;
    GateCulling culling;
    std::vector<int> kept;
  };
  // The limits cut a tail while the sign filter picks single gates. With errors 0.03, 0.05, 0.2,
  // 0.04 and limit 0.1, gate 2 fails and gate 3 goes with it although 0.04 passes. The sign filter
  // drops -1 and 0 but keeps the NaN behind them, as NaN is not below or equal to zero.
  const std::vector<Case> cases = {
      {"all off keeps every gate", Dataset(t, {1, -1, 0, nan}), Off(), {0, 1, 2, 3}},
      {"std_max cuts from the first offending gate",
       Dataset(t, {1, 1, 1, 1}, {0.03, 0.05, 0.2, 0.04}),
       std_max,
       {0, 1}},
      {"std_max at the limit stays", Dataset(t, {1, 1, 1, 1}, {0.1, 0.1, 0.1, 0.11}), std_max, {0, 1, 2}},
      {"min_dBdt cuts below, keeps equal", Dataset(t, {1e-9, 1e-12, -1e-13, 1e-9}), min_dbdt, {0, 1}},
      {"sign drops only non-positive gates", Dataset(t, {1, -1, 0, nan}), sign, {0, 3}},
      {"filters combine by and", Dataset(t, {1, 1e-13, 1, 1}, {0.03, 0.03, 0.03, 0.5}), both, {0}},
      {"a negative value other than -1 filters", Dataset(t, {1, 1, 1, 1}), negative_off, {}},
      {"entries past the shortest sequence go",
       Dataset(t, {1, 1, 1, 1, 1, 1}, {0.03, 0.03, 0.03, 0.03, 0.03}),
       Off(),
       {0, 1, 2, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(Kept(c.dataset, c.culling), c.kept) << c.name;
}

TEST(CullDatasetGates, EmptySequenceLeavesTheDatasetUnchanged) {
  DatasetRecord d = Dataset({1, 2, 3}, {1, 1, 1});
  d.Time_Close.clear();
  GateCulling c = Off();
  c.std_max = 0.01;
  // A return of 0 does not mean the sequences were emptied here. The limit 0.01 is below each
  // error of 0.03, so the three gates left show that no filter was applied.
  EXPECT_EQ(CullDatasetGates(d, c), 0u);
  EXPECT_EQ(d.dBdt_Inp.size(), 3u);
  EXPECT_EQ(d.Time_Open.size(), 3u);
}

TEST(CullDatasetGates, SmoothnessCutsAtTheFirstKink) {
  // log10 d: 0, -1, 1, 0 gives slopes -1, 2, -1 and kinks 3, 3.
  const std::vector<double> kinked = {0, -1, 1, 0};
  const auto smooth = [](double h, std::int64_t n_skip, std::int64_t n_back_step) {
    GateCulling c;
    c.smoothness_threshold = h;
    c.n_skip = n_skip;
    c.n_back_step = n_back_step;
    return c;
  };
  // The extreme values guard the index arithmetic: subtracting kMin from a small positive gate
  // count would overflow a signed 64-bit integer.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::vector<double> log_d;
    GateCulling culling;
    std::vector<int> kept;
  };
  // For the kinked data at threshold 2.5 the kept count is 1 - n_back_step, limited to 0..4: back
  // step -1 keeps two gates, 5 keeps none. In the six-gate cases the early test compares the kink
  // of 3 with twice the threshold: 1.0 gives 2 and drops three gates, 2.0 gives 4 and drops none,
  // and the later scan starts past both kinks.
  const std::vector<Case> cases = {
      {"three gates are never cut", {0, -1, 1}, smooth(0.1, 0, 0), {0, 1, 2}},
      {"kink below the threshold", kinked, smooth(3.5, 0, 0), {0, 1, 2, 3}},
      {"back step 0 keeps up to the kink's first gate", kinked, smooth(2.5, 0, 0), {0}},
      {"back step -1 keeps one more", kinked, smooth(2.5, 0, -1), {0, 1}},
      {"back step 1 keeps none", kinked, smooth(2.5, 0, 1), {}},
      {"back step 5 keeps none", kinked, smooth(2.5, 0, 5), {}},
      {"most negative back step keeps all", kinked, smooth(2.5, 0, kMin), {0, 1, 2, 3}},
      {"largest back step keeps none", kinked, smooth(2.5, 0, kMax), {}},
      // log10 d: 0, -1, 1, 0, -1, -2: kinks 3, 3, 0, 0. The early test drops gates 0-2, the scan from c[2] is calm.
      {"early kink drops the first n_skip gates", {0, -1, 1, 0, -1, -2}, smooth(1.0, 3, 0), {3, 4, 5}},
      {"early test needs twice the threshold", {0, -1, 1, 0, -1, -2}, smooth(2.0, 3, 0), {0, 1, 2, 3, 4, 5}},
      {"n_skip beyond the gates", {0, -1, 1, 0, -1, -2}, smooth(1.0, kMax, 0), {}},
      {"negative n_skip scans from gate 0", kinked, smooth(2.5, -7, 0), {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Kept(LogDataset(c.log_d), c.culling), c.kept) << c.name;
}

TEST(SelectMaskedValues, StopsAtTheShorterOfValuesAndMask) {
  // Value 4 has no mask entry and is left out; in the second check the surplus mask entries are
  // ignored.
  EXPECT_EQ(SelectMaskedValues({1, 2, 3, 4}, {true, false, true}), (std::vector<double>{1, 3}));
  EXPECT_EQ(SelectMaskedValues({1, 2}, {true, true, true, true}), (std::vector<double>{1, 2}));
}

}  // namespace
}  // namespace inversion

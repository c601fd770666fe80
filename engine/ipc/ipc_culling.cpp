/*
 * Drops unwanted gates from one dataset by giving each gate a keep bit. CullDatasetGates starts
 * with all bits set, ands in one mask per active filter, and only then applies the final mask to
 * the four sequences, so they end with equal lengths and index i still means the same gate in
 * each. Because the sequences are not touched until the masks are built, the order of the filters
 * does not change the outcome.
 */
#include "engine/ipc/ipc_culling.h"

#include <algorithm>
#include <cmath>

namespace inversion {

namespace {

// Each filter's mask is and-ed into the kept mask over the indexes both cover.
void KeepOnly(std::vector<bool>& kept, const std::vector<bool>& mask) {
  const std::size_t n = std::min(kept.size(), mask.size());
  for (std::size_t i = 0; i < n; ++i) kept[i] = kept[i] && mask[i];
}

// Set bits below the first index whose value offends, clear from there on.
template <class Offends>
std::vector<bool> CutAtFirst(const std::vector<double>& values, Offends offends) {
  std::vector<bool> mask(values.size(), true);
  const auto first = std::find_if(values.begin(), values.end(), offends);
  // When no value offends, first equals end() and the fill covers nothing.
  std::fill(mask.begin() + (first - values.begin()), mask.end(), false);
  return mask;
}

}  // namespace

std::vector<double> SelectMaskedValues(const std::vector<double>& values, const std::vector<bool>& mask) {
  const std::size_t n = std::min(values.size(), mask.size());
  std::vector<double> kept;
  kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (mask[i]) kept.push_back(values[i]);
  }
  return kept;
}

std::vector<bool> SmoothnessMask(const std::vector<double>& dbdt, const std::vector<double>& time_open,
                                 const std::vector<double>& time_close, double threshold, std::int64_t n_skip,
                                 std::int64_t n_back_step) {
  const std::size_t m = std::min({time_open.size(), time_close.size(), dbdt.size()});
  std::vector<bool> mask(m, true);
  // With fewer than four gates all are kept; the return also keeps the sizes m - 1 and m - 2 below
  // from wrapping.
  if (m < 4) return mask;

  std::vector<double> log_t(m), log_d(m);
  for (std::size_t i = 0; i < m; ++i) {
    log_t[i] = std::log10(std::max((time_open[i] + time_close[i]) * 0.5, 1e-300));
    // The floor keeps log10 finite: a reading of 0 gives -300 instead of minus infinity.
    log_d[i] = std::log10(std::max(std::abs(dbdt[i]), 1e-300));
  }
  std::vector<double> slope(m - 1);
  for (std::size_t i = 0; i + 1 < m; ++i) {
    const double dt = log_t[i + 1] - log_t[i];
    slope[i] = dt == 0 ? 0.0 : (log_d[i + 1] - log_d[i]) / dt;
  }
  // kink[i] compares the slopes on either side of gate i + 1, so it spans gates i to i + 2.
  std::vector<double> kink(m - 2);
  for (std::size_t i = 0; i + 2 < m; ++i) kink[i] = std::abs(slope[i + 1] - slope[i]);

  std::size_t scan_start = 0;
  if (n_skip > 0) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::int64_t>(n_skip, static_cast<std::int64_t>(m)));
    if (k >= 2) {
      // With n_skip 3 and enough gates, kinks 0 and 1 are tested here and the scan below starts at
      // kink 2, so no kink meets both thresholds.
      const std::size_t tested = std::min(k - 1, m - 2);
      if (std::any_of(kink.begin(), kink.begin() + tested, [&](double c) { return c > 2 * threshold; })) {
        std::fill(mask.begin(), mask.begin() + k, false);
      }
    }
    scan_start = k - 1;
  }
  for (std::size_t j = scan_start; j + 2 < m; ++j) {
    // The negated test means a NaN kink never cuts the curve.
    if (!(kink[j] > threshold)) continue;
    // cut = max(j + 1 - n_back_step, 0), kept within 0..m without overflowing for any n_back_step.
    const auto back = static_cast<std::int64_t>(j + 1);
    std::size_t cut = m;
    // For j = 4 and m = 10, back is 5: n_back_step 2 clears from gate 3, 7 from gate 0, -3 from
    // gate 8, and anything below -10 clears nothing.
    if (n_back_step >= back) {
      cut = 0;
    } else if (n_back_step >= -static_cast<std::int64_t>(m)) {
      cut = std::min(static_cast<std::size_t>(back - n_back_step), m);
    }
    std::fill(mask.begin() + cut, mask.end(), false);
    break;
  }
  return mask;
}

std::size_t CullDatasetGates(DatasetRecord& d, const GateCulling& c) {
  const std::size_t n = std::min({d.dBdt_Inp.size(), d.Std_Inp.size(), d.Time_Open.size(), d.Time_Close.size()});
  if (n == 0) return 0;
  std::vector<bool> kept(n, true);
  if (c.sign_filter) {
    std::vector<bool> sign(d.dBdt_Inp.size(), true);
    // A NaN reading is kept, since NaN <= 0 is false.
    for (std::size_t i = 0; i < sign.size(); ++i) sign[i] = !(d.dBdt_Inp[i] <= 0);
    KeepOnly(kept, sign);
  }
  if (c.std_max != -1.0) KeepOnly(kept, CutAtFirst(d.Std_Inp, [&](double s) { return s > c.std_max; }));
  if (c.min_dbdt != -1.0) {
    KeepOnly(kept, CutAtFirst(d.dBdt_Inp, [&](double v) { return std::abs(v) < c.min_dbdt; }));
  }
  if (c.smoothness_threshold != -1.0) {
    KeepOnly(kept,
             SmoothnessMask(d.dBdt_Inp, d.Time_Open, d.Time_Close, c.smoothness_threshold, c.n_skip, c.n_back_step));
  }
  d.dBdt_Inp = SelectMaskedValues(d.dBdt_Inp, kept);
  d.Std_Inp = SelectMaskedValues(d.Std_Inp, kept);
  d.Time_Open = SelectMaskedValues(d.Time_Open, kept);
  d.Time_Close = SelectMaskedValues(d.Time_Close, kept);
  return static_cast<std::size_t>(std::count(kept.begin(), kept.end(), true));
}

}  // namespace inversion

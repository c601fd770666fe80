/*
 * Converts pairs of sample indexes into raw gate times in µs, then lays logarithmically spaced,
 * overlapping gates over the same stretch in seconds. TapGateTimes runs GetGateCenterTime at its
 * default frequency and uses only the last raw close time from the result. It checks the gate
 * count while this is still a double and sizes its vectors only after that.
 */
#include "gui/App_functions/gate_times.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "gui/App_functions/checked_math.h"
#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/number_text.h"

namespace quarvel {

using wqb::protocol::ValueError;

RawGateTimes GetGateCenterTime(const std::vector<std::int64_t>& Index0, const std::vector<std::int64_t>& Index1,
                               double SampleFrequencyInMHz) {
  if (Index0.size() != Index1.size()) {
    throw ValueError("The gate index lists differ in length (" + std::to_string(Index0.size()) + " opening, " +
                     std::to_string(Index1.size()) + " closing indexes).");
  }
  RawGateTimes g;
  const size_t n = Index0.size();
  g.Center.resize(n);
  g.Open.resize(n);
  g.Close.resize(n);
  g.Width.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // Index 1 is time zero: at 4 MHz index 9 gives (9 - 1) / 4 = 2 µs.
    g.Open[i] = static_cast<double>(CheckedSub(Index0[i], 1, "gate opening index")) / SampleFrequencyInMHz;
    g.Close[i] = static_cast<double>(CheckedSub(Index1[i], 1, "gate closing index")) / SampleFrequencyInMHz;
    // Index 0 opens at -0.25 µs; with a positive close time the product would be negative and its
    // root NaN.
    g.Center[i] = g.Open[i] < 0 ? (g.Open[i] + g.Close[i]) / 2 : std::sqrt(g.Open[i] * g.Close[i]);
    g.Width[i] = g.Close[i] - g.Open[i];
  }
  return g;
}

TaperedGateTimes TapGateTimes(const std::vector<std::int64_t>& Index0, const std::vector<std::int64_t>& Index1,
                              std::int64_t OnTime, double TapStartTime, std::int64_t GPD, double Overlap) {
  const RawGateTimes raw = GetGateCenterTime(Index0, Index1);
  if (raw.Close.empty()) throw std::out_of_range("The moment has no raw gates to taper.");
  const double interval_start = TapStartTime;
  const double interval_end = raw.Close.back() - static_cast<double>(OnTime);
  // Length in decades: 10 to 1000 µs is 2, so a GPD of 8 gives 16 gates. A zero or negative end
  // gives an infinity or NaN, which the next check refuses.
  const double Ndeca = std::log10(interval_end) - std::log10(interval_start);
  const double gates = std::floor(Ndeca * static_cast<double>(GPD));
  if (!std::isfinite(gates)) {
    throw ValueError("The tapering interval from " + wqb::protocol::format_double(interval_start) + " to " +
                     wqb::protocol::format_double(interval_end) + " µs gives no gate count.");
  }
  if (gates < 0) throw ValueError("The tapering interval ends before it starts: a negative gate count.");
  if (gates > static_cast<double>(kMaxTaperedGates)) {
    throw ValueError("The tapering settings give more than " + std::to_string(kMaxTaperedGates) +
                     " gates in one moment.");
  }
  if (Overlap == 1) throw wqb::protocol::ZeroDivisionError("A gate overlap of 1 leaves no step between gates.");
  const auto Ngate = static_cast<size_t>(gates);
  // WnoOL is the step between gate openings and GWlog the full gate width, both in decades. The
  // overlap term makes the last gate close at interval_end: 2 decades, 16 gates and Overlap 0.5
  // give a step of 2 / 17 = 0.118 and a width of 0.235.
  const double WnoOL = Ndeca / (static_cast<double>(Ngate) + Overlap / (1 - Overlap));
  const double GWlog = WnoOL / (1 - Overlap);
  const double L = std::log10(interval_start);
  TaperedGateTimes t;
  t.open.resize(Ngate);
  t.close.resize(Ngate);
  t.center.resize(Ngate);
  for (size_t i = 0; i < Ngate; ++i) {
    const double open = std::pow(10.0, static_cast<double>(i) * WnoOL + L);
    const double close = std::pow(10.0, (static_cast<double>(i) * WnoOL + GWlog) + L);
    // The powers are in µs; the factor turns them into seconds.
    t.open[i] = open * 1e-06;
    t.close[i] = close * 1e-06;
    t.center[i] = std::pow(open * close, 0.5) * 1e-06;
  }
  return t;
}

}  // namespace quarvel

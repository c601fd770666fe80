/*
 * Gives every gate a relative deviation in two passes over the gates. The first pass adds the
 * relative noise and the uniform error in squares, and the second raises the result around sign
 * changes, so it can only increase what the first one gave.
 */
#include "gui/App_functions/noise_model.h"

#include <array>
#include <cmath>
#include <stdexcept>

#include "wqb_reader/file_readers/protocol/errors.h"

namespace quarvel {

namespace {

constexpr double kNoiseSlope = -0.5;
// Floors of the deviation by the distance in gates from a sign change.
constexpr std::array<double, 4> kStdOffsets = {0.3, 0.15, 0.1, 0.05};

int Sign(double v) { return (v > 0) - (v < 0); }

}  // namespace

std::pair<std::vector<double>, NoiseLine> calc_data_std(const std::vector<double>& dBdt,
                                                        const std::vector<double>& time, double Moment,
                                                        double StackSize, double UniStd, double NoiseLevel_single,
                                                        double Time_Noiselevel) {
  if (dBdt.size() != time.size()) {
    throw wqb::protocol::ValueError("The data (" + std::to_string(dBdt.size()) + " gates) and the gate times (" +
                                    std::to_string(time.size()) + ") differ in length.");
  }
  if (time.empty()) throw std::out_of_range("There are no gates to give a noise line.");
  const size_t n = dBdt.size();
  const double y0 = NoiseLevel_single / std::sqrt(StackSize);
  // The line's intercept, chosen so that the line meets y0 at Time_Noiselevel: a y0 of 2e-9 at
  // 0.001 s gives 1e-9 at 0.004 s.
  const double b = std::log(y0) - kNoiseSlope * std::log(Time_Noiselevel);
  std::vector<double> scaled(n), y_noise(n), tot_std(n);
  for (size_t k = 0; k < n; ++k) {
    scaled[k] = dBdt[k] * Moment;
    y_noise[k] = std::exp(kNoiseSlope * std::log(time[k]) + b);
    const double rel_std = y_noise[k] / scaled[k];
    tot_std[k] = std::pow(rel_std * rel_std + UniStd * UniStd, 0.5);
  }
  for (size_t k = 0; k + 1 < n; ++k) {
    // Zero is a sign of its own here, so one zero gate between positive ones counts as two
    // changes.
    if (Sign(scaled[k + 1]) == Sign(scaled[k])) continue;
    for (size_t d = 0; d < kStdOffsets.size(); ++d) {
      const double floor = kStdOffsets[d];
      // A change between gates 4 and 5 lifts both to at least 0.3, gates 3 and 6 to 0.15, and so
      // on out to 1 and 8 at 0.05; the index tests drop gates past either end.
      if (k >= d) tot_std[k - d] = std::max(tot_std[k - d], floor);
      if (k + 1 + d < n) tot_std[k + 1 + d] = std::max(tot_std[k + 1 + d], floor);
    }
  }
  NoiseLine line{{time.front(), time.back()}, {y_noise.front(), y_noise.back()}};
  return {std::move(tot_std), std::move(line)};
}

}  // namespace quarvel

// Relative data uncertainties of one moment: a noise line of slope -1/2 in
// log-log axes through NoiseLevel_single / sqrt(StackSize) at
// Time_Noiselevel, set against dB/dt x Moment and combined with a uniform
// relative error, raised to fixed floors next to each sign change of dB/dt.
#pragma once

#include <utility>
#include <vector>

#include "gui/App_functions/model_records.h"

namespace quarvel {

// Returns the relative standard deviation of every gate and the noise line's
// end points at the first and the last gate. Special values pass through as
// IEEE arithmetic gives them (a zero datum gives an infinite deviation).
// Throws std::out_of_range for an empty gate list and ValueError when dBdt
// and time differ in length.
std::pair<std::vector<double>, NoiseLine> calc_data_std(const std::vector<double>& dBdt,
                                                        const std::vector<double>& time, double Moment,
                                                        double StackSize, double UniStd, double NoiseLevel_single,
                                                        double Time_Noiselevel = 0.001);

}  // namespace quarvel

// Layered-model helpers of the inversion start model. A model of N layers is
// N resistivities (ohm-m, the last the half-space) and N-1 thicknesses (m).
#pragma once

#include <vector>

namespace quarvel {

// Nlayer-1 thicknesses growing logarithmically with depth, the first equal to
// thk_1layer and together MaxDepth, rounded to 0.01 m (half to even). Throws
// std::out_of_range for Nlayer 1 and ValueError below 1.
std::vector<double> Log_Thk_Mod(int Nlayer, double MaxDepth, double thk_1layer = 1.0);

// The layered model's resistivities at the centre depths of the layers of
// Thk_smooth (the half-space taken as thick as the last layer), linear in
// depth between the layered model's centres and clamped beyond them, then
// kept within 0.5 .. 1000 ohm-m. Throws std::out_of_range for an empty
// thickness list and ValueError when Res_layred is not one longer than
// Thk_layred.
std::vector<double> Start_model_from_layered_model(const std::vector<double>& Res_layred,
                                                   const std::vector<double>& Thk_layred,
                                                   const std::vector<double>& Thk_smooth);

// The thickness-weighted harmonic mean of the resistivities, each first kept
// within 0.5 .. 5000 ohm-m; the half-space weighs as the last layer. Throws
// as Start_model_from_layered_model.
double MeanRes_from_layredModel(const std::vector<double>& res, const std::vector<double>& thk);

}  // namespace quarvel

// Depth of investigation from summed layer sensitivities, and the fixed grid the DOI models are
// re-discretised onto. Pure functions on plain vectors; the appraisal sequence feeds them.
//
// Sensitivities S are position-major: S[p * L + l] is the summed |sensitivity| of layer l (0 = top,
// L - 1 = half-space) of position p. One thickness list t of the L - 1 finite layers serves all
// positions. Depths are in metres, rounded to whole metres (halves away from zero).
#pragma once

#include <cstddef>
#include <vector>

namespace inversion {

class SimpleLogger;

// m layer thicknesses summing to depth: the first is a quarter of the mean thickness, the others grow
// by the constant factor 10^(1/(m-1)) from layer to layer. Empty for m <= 0; {depth} for m = 1.
std::vector<double> DoiLayerThicknesses(int m, double depth);

// Values of a layered model (values per layer, bottom depths of its finite layers) on a grid given by
// its bottom depths. A grid layer inside one source layer takes that layer's value; one spanning
// several takes the thickness-weighted mean of conductivity (ip_mode off) or of the plain values
// (ip_mode on). One value per grid layer, half-space included; empty when values or grid are empty.
std::vector<double> DoiModelValues(const std::vector<double>& values, const std::vector<double>& source_bottoms,
                                   const std::vector<double>& grid_bottoms, bool ip_mode);

// Per position: the depth at which the sensitivity accumulated from the bottom up reaches threshold.
// A size mismatch between S and t logs an error and gives zeros. logger may be null.
std::vector<double> ComputeDoi(const std::vector<double>& sensitivities, const std::vector<double>& thicknesses,
                               std::size_t positions, double threshold, SimpleLogger* logger);

// As ComputeDoi, against the accumulated sensitivity relative to its total (threshold in (0, 1]).
std::vector<double> ComputeIpDoi(const std::vector<double>& sensitivities, const std::vector<double>& thicknesses,
                                 std::size_t positions, double relative_threshold, SimpleLogger* logger);

// Both rules with one thickness list per position (positions whose layerings differ); every list must
// have L - 1 values, L = the sensitivities per position.
std::vector<double> ComputeDoi(const std::vector<double>& sensitivities,
                               const std::vector<std::vector<double>>& thicknesses, double threshold,
                               SimpleLogger* logger);
std::vector<double> ComputeIpDoi(const std::vector<double>& sensitivities,
                                 const std::vector<std::vector<double>>& thicknesses, double relative_threshold,
                                 SimpleLogger* logger);

}  // namespace inversion

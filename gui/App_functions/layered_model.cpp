/*
 * Makes layer thicknesses that grow with depth, samples one model's resistivities at the layer
 * centres of another, and averages a model into one resistivity. A model has one more resistivity
 * than thicknesses, because the half-space below has none; where a thickness is needed for it, the
 * last layer's is used. That reads thk.back(), so empty lists are refused before any such step.
 */
#include "gui/App_functions/layered_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "wqb_reader/file_readers/protocol/errors.h"

namespace quarvel {

namespace {

// The sum in the order NumPy adds a contiguous array (eight running partial
// sums from eight values on), so rounded results match it to the bit.
double PairwiseSum(const double* a, size_t n) {
  if (n < 8) {
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) s += a[i];
    return s;
  }
  if (n <= 128) {
    double r[8];
    for (size_t k = 0; k < 8; ++k) r[k] = a[k];
    size_t i = 8;
    for (; i + 8 <= n; i += 8) {
      for (size_t k = 0; k < 8; ++k) r[k] += a[i + k];
    }
    // The grouping is part of the result: another order of additions can round differently.
    double s = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) s += a[i];
    return s;
  }
  size_t half = n / 2;
  // Keeps the left part a multiple of eight: 200 values split into 96 and 104.
  half -= half % 8;
  return PairwiseSum(a, half) + PairwiseSum(a + half, n - half);
}

// A start at or past the end gives 0.
double Sum(const std::vector<double>& v, size_t from = 0) {
  return from >= v.size() ? 0.0 : PairwiseSum(v.data() + from, v.size() - from);
}

void CheckModel(const std::vector<double>& res, const std::vector<double>& thk) {
  if (thk.empty()) throw std::out_of_range("A layered model needs at least one layer above the half-space.");
  if (res.size() != thk.size() + 1) {
    throw wqb::protocol::ValueError("A layered model of " + std::to_string(thk.size()) + " thicknesses needs " +
                                    std::to_string(thk.size() + 1) + " resistivities, not " +
                                    std::to_string(res.size()) + ".");
  }
}

// Centre depth of every layer, the half-space as thick as the last layer.
std::vector<double> CentreDepths(const std::vector<double>& thk) {
  std::vector<double> t = thk;
  t.push_back(thk.back());
  std::vector<double> centre(t.size());
  double top = 0.0;
  // Thicknesses 10 and 20 become 10, 20, 20 and give the centres 5, 20 and 40.
  for (size_t i = 0; i < t.size(); ++i) {
    top += t[i];
    centre[i] = top - t[i] / 2;
  }
  return centre;
}

// Piecewise-linear interpolation, clamped at both ends.
double Interp(double x, const std::vector<double>& xp, const std::vector<double>& fp) {
  // NaN fails every comparison below, so it is returned before the search.
  if (std::isnan(x)) return x;
  if (x <= xp.front()) return fp.front();
  if (x >= xp.back()) return fp.back();
  // Finds the interval holding x. The clamps above leave x strictly inside, so there are at least
  // two points and j + 1 stays valid.
  size_t j = 0;
  while (j + 2 < xp.size() && !(x < xp[j + 1])) ++j;
  if (x == xp[j]) return fp[j];
  const double slope = (fp[j + 1] - fp[j]) / (xp[j + 1] - xp[j]);
  return slope * (x - xp[j]) + fp[j];
}

}  // namespace

std::vector<double> Log_Thk_Mod(int Nlayer, double MaxDepth, double thk_1layer) {
  if (Nlayer < 1) throw wqb::protocol::ValueError("A model needs a non-negative number of thicknesses.");
  if (Nlayer == 1) throw std::out_of_range("A model of one layer has no first thickness.");
  const size_t N_thk = static_cast<size_t>(Nlayer) - 1;
  std::vector<double> thk(N_thk);
  // The exponents run from 0 to 1, so the raw thicknesses grow from 1 to 10; a single thickness
  // has no step.
  const double step = N_thk > 1 ? 1.0 / static_cast<double>(N_thk - 1) : 0.0;
  for (size_t i = 0; i < N_thk; ++i) thk[i] = std::pow(10.0, static_cast<double>(i) * step);
  if (N_thk > 1) thk.back() = 10.0;
  const double log_sum = Sum(thk);
  for (double& t : thk) t = t / log_sum * MaxDepth;
  // Shifting all layers sets the first to thk_1layer, and rescaling the others restores the total.
  // For three layers, depth 110 and first thickness 5: 1 and 10 scale to 10 and 100, shift to 5
  // and 95, and the second becomes 95 * 105 / 95 = 105.
  const double shift = thk[0] - thk_1layer;
  for (double& t : thk) t -= shift;
  const double rescale = (MaxDepth - thk_1layer) / Sum(thk, 1);
  for (size_t i = 1; i < N_thk; ++i) thk[i] *= rescale;
  // Rounds to two decimals, so the sum can differ slightly from MaxDepth.
  for (double& t : thk) t = std::nearbyint(t * 100) / 100;
  return thk;
}

std::vector<double> Start_model_from_layered_model(const std::vector<double>& Res_layred,
                                                   const std::vector<double>& Thk_layred,
                                                   const std::vector<double>& Thk_smooth) {
  CheckModel(Res_layred, Thk_layred);
  if (Thk_smooth.empty()) throw std::out_of_range("The new model needs at least one layer above the half-space.");
  const std::vector<double> layred_centre = CentreDepths(Thk_layred);
  const std::vector<double> smooth_centre = CentreDepths(Thk_smooth);
  std::vector<double> res(smooth_centre.size());
  for (size_t k = 0; k < res.size(); ++k) {
    // Centres above the first or below the last old centre take that end's resistivity; the result
    // is then held within 0.5 to 1000.
    res[k] = std::clamp(Interp(smooth_centre[k], layred_centre, Res_layred), 0.5, 1000.0);
  }
  return res;
}

double MeanRes_from_layredModel(const std::vector<double>& res, const std::vector<double>& thk) {
  CheckModel(res, thk);
  std::vector<double> weights = thk;
  weights.push_back(thk.back());
  std::vector<double> conductance(res.size());
  // A thickness-weighted harmonic mean, in which low resistivities dominate: 10 and 100 with equal
  // weights of 5 give 1 / (0.55 / 10) = 18.2. The lower clamp also prevents a division by zero.
  for (size_t i = 0; i < res.size(); ++i) conductance[i] = weights[i] * (1 / std::clamp(res[i], 0.5, 5000.0));
  return 1 / (Sum(conductance) / Sum(weights));
}

}  // namespace quarvel

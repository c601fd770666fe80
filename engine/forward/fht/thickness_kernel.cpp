/*
 * Computes the derivative of the layered response kernel with respect to the thickness of one
 * chosen layer. Each Stehfest term rebuilds the reflections from the half-space up to the air,
 * then carries the derivative from the chosen layer to the surface by the chain rule. The caller's
 * state supplies the model and the scratch tables, so concurrent calls must not share one.
 */
#include "engine/forward/fht/thickness_kernel.h"

#include <cmath>

namespace inversion {

void PrepareReflectionLayerState(ReflectionLayerState& state, const double* conductivities, const double* thicknesses,
                                 int n) {
  if (n <= 0) {
    state.conductivity.clear();
    state.thickness.clear();
    state.layerCount = 0;
    return;
  }
  state.conductivity.assign(n + 1, 0.0);
  state.thickness.assign(n + 1, 0.0);
  for (int j = 1; j <= n; ++j) state.conductivity[j] = conductivities[j - 1];
  for (int j = 1; j < n; ++j) state.thickness[j] = thicknesses[j - 1];
  for (auto* v : {&state.u, &state.reflection, &state.attenuation, &state.interface}) v->resize(n + 1);
  state.layerCount = n;
}

double ThicknessDerivativeKernel(double lambda, double t, const FhtKernelParams& params, int layer,
                                 ReflectionLayerState& state) {
  const int n = params.layerCount;
  if (!(t > 0.0) || n < 1 || layer < 0 || layer > n - 2) return 0.0;
  // Only the layer count is compared: moving to another model with the same count needs a new
  // PrepareReflectionLayerState call, or the old conductivities and thicknesses stay in use.
  if (state.layerCount != n) PrepareReflectionLayerState(state, params.conductivity, params.thickness, n);
  const int slot = layer + 1;
  const double* sigma = state.conductivity.data();
  const double* h = state.thickness.data();
  double* u = state.u.data();
  double* r = state.reflection.data();
  double* e = state.attenuation.data();
  double* q = state.interface.data();
  const auto& weights = StehfestWeights();
  const double lambda2 = lambda * lambda;
  double sum = 0.0;
  for (int k = 1; k <= kStehfestTerms; ++k) {
    const double s = k * kLn2 / t;
    const double beta = s * kMu0;
    for (int j = 0; j <= n; ++j) u[j] = std::sqrt(lambda2 + beta * sigma[j]);
    r[n] = 0.0;
    for (int j = n - 1; j >= 0; --j) {
      const double s2 = (u[j] + u[j + 1]) * (u[j] + u[j + 1]);
      q[j] = s2 > 0.0 ? beta * (sigma[j] - sigma[j + 1]) / s2 : 0.0;
      e[j] = ClampedExp(-2.0 * u[j] * h[j]);
      const double y = 1.0 + q[j] * r[j + 1];
      r[j] = y != 0.0 ? e[j] * (r[j + 1] + q[j]) / y : 0.0;
    }
    // Starts from dR_slot / dh_slot, since R_slot depends on its own thickness only through exp(-2
    // u h).
    double d = -2.0 * u[slot] * r[slot];
    // Multiplies by dR_j / dR_j+1 up to the air: layer 1 is slot 2 and takes the factors for j = 1
    // and j = 0. Once d is zero no later factor can change it.
    for (int j = slot - 1; j >= 0 && d != 0.0; --j) {
      const double y = 1.0 + q[j] * r[j + 1];
      d = y != 0.0 ? d * (1.0 - q[j] * q[j]) * e[j] / (y * y) : 0.0;
    }
    const double lowPass = params.cutoffs != nullptr ? LowPassFactor(s, *params.cutoffs) : 1.0;
    sum += weights[k - 1] * (-d * lowPass / s);
  }
  return sum * SourceReceiverFactor(lambda, t, params);
}

}  // namespace inversion

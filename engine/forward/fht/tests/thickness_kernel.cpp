/*
 * Computes the derivative of the layered response kernel with respect to the thickness of each
 * layer above the half-space, all in one call. For every Stehfest term an upward recursion fills
 * the reflection tables, a downward pass turns them into sensitivities at the surface, and the
 * weighted terms are summed. Evaluate repeats this per abscissa on one shared state, whose tables
 * must be sized before the recursion writes them.
 */
#include "engine/forward/fht/tests/thickness_kernel.h"

#include <algorithm>
#include <cmath>

#include "engine/forward/deterministic_exp.h"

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
  // Slot 0 keeps thickness 0, so e[0] = exp(0) = 1 and the reflection at the surface is not
  // attenuated.
  for (int j = 1; j < n; ++j) state.thickness[j] = thicknesses[j - 1];
  for (auto* v : {&state.u, &state.reflection, &state.attenuation, &state.interface, &state.chain, &state.derivative}) {
    v->resize(n + 1);
  }
  state.layerCount = n;
}

void ThicknessDerivativeKernel(double lambda, double t, const FhtKernelParams& params, ReflectionLayerState& state,
                               double* out) {
  const int n = params.layerCount;
  if (n < 2) return;
  std::fill(out, out + (n - 1), 0.0);
  // The zeros are already in place here; the negated test also turns away a NaN time before s
  // divides by t.
  if (!(t > 0.0)) return;
  if (state.layerCount != n) PrepareReflectionLayerState(state, params.conductivity, params.thickness, n);
  const double* sigma = state.conductivity.data();
  const double* h = state.thickness.data();
  double* u = state.u.data();
  double* r = state.reflection.data();
  double* e = state.attenuation.data();
  double* q = state.interface.data();
  double* chain = state.chain.data();
  const auto& weights = StehfestWeights();
  const double lambda2 = lambda * lambda;
  for (int k = 1; k <= kStehfestTerms; ++k) {
    const double s = k * kLn2 / t;
    const double beta = s * kMu0;
    for (int j = 0; j <= n; ++j) u[j] = std::sqrt(lambda2 + beta * sigma[j]);
    r[n] = 0.0;
    for (int j = n - 1; j >= 0; --j) {
      const double s2 = (u[j] + u[j + 1]) * (u[j] + u[j + 1]);
      // Equals (u_j - u_j+1) / (u_j + u_j+1), rewritten with u_j^2 - u_j+1^2 = beta * (sigma_j -
      // sigma_j+1) so that nearly equal roots do not cancel.
      q[j] = s2 > 0.0 ? beta * (sigma[j] - sigma[j + 1]) / s2 : 0.0;
      e[j] = DeterministicExp(-2.0 * u[j] * h[j]);
      const double y = 1.0 + q[j] * r[j + 1];
      r[j] = y != 0.0 ? e[j] * (r[j + 1] + q[j]) / y : 0.0;
    }
    // chain[L] = dR_0 / dR_L, the product of the factors (1 - r_j^2) E_j / Y_j^2 above slot L; a zero
    // Y_j stops the chain.
    chain[0] = 1.0;
    for (int j = 0; j + 1 < n; ++j) {
      const double y = 1.0 + q[j] * r[j + 1];
      chain[j + 1] = y != 0.0 ? chain[j] * (1.0 - q[j] * q[j]) * e[j] / (y * y) : 0.0;
    }
    // R_L carries exp(-2 h_L u_L), so dR_L / dh_L = -2 u_L R_L.
    const double lowPass = params.cutoffs != nullptr ? LowPassFactor(s, *params.cutoffs) : 1.0;
    const double weight = weights[k - 1] * lowPass / s;
    // Adds -dR_0 / dh_slot, hence the plus sign; with n = 3, slots 1 and 2 go to out[0] and
    // out[1].
    for (int slot = 1; slot < n; ++slot) out[slot - 1] += weight * (2.0 * u[slot] * r[slot] * chain[slot]);
  }
  const double factor = SourceReceiverFactor(lambda, t, params);
  for (int i = 0; i < n - 1; ++i) out[i] *= factor;
}

void ThicknessTransformKernel::Evaluate(const double* lambdas, int count, double t, double* out) {
  const int columns = Components();
  single_.resize(columns);
  for (int i = 0; i < count; ++i) {
    ThicknessDerivativeKernel(lambdas[i], t, params_, state_, single_.data());
    // Stored component by component: with count = 3, component 1 at abscissa 2 lands in out[5].
    for (int c = 0; c < columns; ++c) out[c * count + i] = single_[c];
  }
}

}  // namespace inversion

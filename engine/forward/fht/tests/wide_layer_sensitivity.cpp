#include "engine/forward/fht/tests/wide_layer_sensitivity.h"

#include <algorithm>
#include <cmath>

namespace inversion::testing {

void WideLayerSensitivityKernel(const double* lambdas, int v, double t, const FhtKernelParams& p, const double* chain,
                                double* out) {
  const int n = p.layerCount;
  if (v <= 0) return;
  std::fill(out, out + static_cast<std::size_t>(std::max(n, 0) + 1) * v, 0.0);
  if (!(t > 0.0) || n < 1) return;
  const StehfestTimeTerms terms = PrepareStehfestTimeTerms(t, p.cutoffs);
  // Slot 0 is the air, slots 1..n the layers; the air and the half-space have no thickness.
  std::vector<double> sigma(n + 1), h(n + 1, 0.0), u(n + 1), r(n + 1), e(n + 1), q(n + 1);
  for (int j = 1; j < n; ++j) h[j] = p.thickness[j - 1];
  // q_j = (u_j - u_j+1) / (u_j + u_j+1) in the form without cancellation; 0 for a zero denominator.
  auto ratio = [](double num, double sum) { return sum * sum > 0.0 ? num / (sum * sum) : 0.0; };
  for (int i = 0; i < v; ++i) {
    const double lambda = lambdas[i];
    for (int k = 0; k < kStehfestTerms; ++k) {
      const double beta = terms.beta[k];
      sigma[0] = 0.0;
      for (int j = 1; j <= n; ++j) {
        sigma[j] =
            p.termConductivity != nullptr ? p.termConductivity[(j - 1) * kStehfestTerms + k] : p.conductivity[j - 1];
      }
      for (int j = 0; j <= n; ++j) u[j] = std::sqrt(lambda * lambda + beta * sigma[j]);
      r[n] = 0.0;
      for (int j = n - 1; j >= 0; --j) {
        q[j] = ratio(beta * (sigma[j] - sigma[j + 1]), u[j] + u[j + 1]);
        e[j] = std::exp(-2.0 * u[j] * h[j]);
        const double y = 1.0 + q[j] * r[j + 1];
        r[j] = y != 0.0 ? e[j] * (r[j + 1] + q[j]) / y : 0.0;
      }
      out[i] += terms.weight[k] * r[0];
      // d r_j / d r_j+1 and d r_j / d q_j.
      auto viaBelow = [&](int j) {
        const double y = 1.0 + q[j] * r[j + 1];
        return y != 0.0 ? e[j] * (1.0 - q[j] * q[j]) / (y * y) : 0.0;
      };
      auto viaInterface = [&](int j) {
        const double y = 1.0 + q[j] * r[j + 1];
        return y != 0.0 ? e[j] * (1.0 - r[j + 1] * r[j + 1]) / (y * y) : 0.0;
      };
      for (int layer = 1; layer <= n; ++layer) {
        // u_layer enters q_layer-1, and for a layer above the half-space q_layer and E_layer.
        double dBelow = 0.0;  // d r_layer / d u_layer
        if (layer < n) {
          dBelow = viaInterface(layer) * ratio(2.0 * u[layer + 1], u[layer] + u[layer + 1]) - 2.0 * h[layer] * r[layer];
        }
        double g = viaBelow(layer - 1) * dBelow +
                   viaInterface(layer - 1) * ratio(-2.0 * u[layer - 1], u[layer - 1] + u[layer]);
        for (int j = layer - 2; j >= 0; --j) g *= viaBelow(j);
        // d u / d sigma = beta / (2 u).
        g = u[layer] != 0.0 ? g * beta / (2.0 * u[layer]) : 0.0;
        if (chain != nullptr) g *= chain[(layer - 1) * kStehfestTerms + k];
        out[layer * v + i] += terms.weight[k] * g;
      }
    }
    const double factor = SourceReceiverFactor(lambda, t, p);
    for (int row = 0; row <= n; ++row) out[row * v + i] *= factor;
  }
}

}  // namespace inversion::testing

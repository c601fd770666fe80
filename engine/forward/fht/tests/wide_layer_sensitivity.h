// The wide layer-sensitivity kernel, kept as a test oracle for the narrow (adjoint) kernel of the
// solver: for every Gaver-Stehfest term it runs the full upward recursion and then, layer by layer, a
// forward chain of factors from that layer up to the surface, O(n^2) per abscissa, in plain scalar
// arithmetic with std::exp and no depth cut.
#pragma once

#include <vector>

#include "engine/forward/fht/hankel_transform.h"

namespace inversion::testing {

// out[r * v + i] at lambdas[i]: r = 0 the response kernel, r = 1..n the derivative with respect to
// the conductivity of layer r (per S/m). With params.termConductivity the layers have the
// conductivities sigma_j(s_k) of every term; chain, when not null, then holds per layer j and term k
// (j * 16 + k - 1) the factor d sigma_j(s_k) / d p that turns row j + 1 into the derivative with
// respect to the layer's parameter p (for Cole-Cole IP: d sigma / d sigma0, m, tau or c). All zero
// for t <= 0 or no layers.
void WideLayerSensitivityKernel(const double* lambdas, int v, double t, const FhtKernelParams& params,
                                const double* chain, double* out);

// The oracle as a transform kernel with n + 1 components.
class WideSensitivityKernel final : public FhtKernel {
 public:
  explicit WideSensitivityKernel(const FhtKernelParams& params, const double* chain = nullptr)
      : params_(params), chain_(chain) {}
  int Components() const override { return params_.layerCount + 1; }
  void Evaluate(const double* lambdas, int count, double t, double* out) override {
    WideLayerSensitivityKernel(lambdas, count, t, params_, chain_, out);
  }

 private:
  FhtKernelParams params_;
  const double* chain_;
};

}  // namespace inversion::testing

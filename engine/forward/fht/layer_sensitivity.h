// Layered-earth kernel and its derivatives with respect to every layer conductivity, for a batch of
// abscissae: component 0 is the response kernel, component j (1..n) its derivative with respect to
// sigma_j (per S/m). The narrow kernel gets all derivatives from one reverse (adjoint) sweep over the
// layers; the wide kernel carries a forward chain of factors per layer. Both give the same values up
// to rounding.
#pragma once

#include <vector>

#include "engine/forward/fht/hankel_transform.h"

namespace inversion {

// Per-thread tables. Slot 0 is the air (sigma 0, thickness 0), slots 1..n the layers, slot n the
// half-space (thickness 0).
struct LayerSensitivityWorkspace {
  std::vector<double> conductivity;  // n + 1
  std::vector<double> thickness;     // n + 1
  std::vector<double> u, reflection, attenuation, interface;
  std::vector<double> adjointR, adjointU, adjointSigma;  // narrow kernel only
  int layerCount = 0;
};

void PrepareLayerSensitivityBuffers(LayerSensitivityWorkspace& workspace, const std::vector<double>& conductivities,
                                    const std::vector<double>& thicknesses);

// out[r * v + i]: component r at lambdas[i], r = 0..n. Invalid input (t <= 0, n < 1, v < 1, n not the
// prepared count) gives a zeroed block.
void LayerSensitivityKernel(const double* lambdas, int v, double t, int n, double* out,
                            LayerSensitivityWorkspace& workspace, const FhtKernelParams& params);
void WideLayerSensitivityKernel(const double* lambdas, int v, double t, int n, double* out,
                                LayerSensitivityWorkspace& workspace, const FhtKernelParams& params);

// The two kernels as transform kernels with n + 1 components.
class LayerSensitivityTransformKernel final : public FhtKernel {
 public:
  LayerSensitivityTransformKernel(const FhtKernelParams& params, bool wide);
  int Components() const override { return params_.layerCount + 1; }
  void Evaluate(const double* lambdas, int count, double t, double* out) override;

 private:
  FhtKernelParams params_;
  bool wide_;
  LayerSensitivityWorkspace workspace_;
};

}  // namespace inversion

// Test oracle for the thickness rows of the solver's adjoint sweep: the response kernel differentiated
// with respect to the thickness of each layer (the deeper interfaces move with it), one chain per layer.
#pragma once

#include <algorithm>
#include <vector>

#include "engine/forward/fht/hankel_transform.h"

namespace inversion {

// Tables of the kernel. Slot 0 is the air, slots 1..n the layers (slot n the half-space).
struct ReflectionLayerState {
  std::vector<double> conductivity;  // n + 1: 0, sigma_1..sigma_n
  std::vector<double> thickness;     // n + 1: 0, h_1..h_{n-1}, 0
  std::vector<double> u, reflection, attenuation, interface, chain, derivative;
  int layerCount = 0;
};

void PrepareReflectionLayerState(ReflectionLayerState& state, const double* conductivities, const double* thicknesses,
                                 int layerCount);

// out[i] = d(response kernel)/d(thickness of layer i) for the n - 1 layers above the half-space.
// All zero for t <= 0. The state is prepared here when its layer count differs from the model's;
// otherwise it must belong to the kernel's model.
void ThicknessDerivativeKernel(double lambda, double t, const FhtKernelParams& params, ReflectionLayerState& state,
                               double* out);

// The kernel as a transform kernel with one component per thickness.
class ThicknessTransformKernel final : public FhtKernel {
 public:
  explicit ThicknessTransformKernel(const FhtKernelParams& params) : params_(params) {
    PrepareReflectionLayerState(state_, params.conductivity, params.thickness, params.layerCount);
  }
  int Components() const override { return std::max(params_.layerCount - 1, 0); }
  void Evaluate(const double* lambdas, int count, double t, double* out) override;

 private:
  FhtKernelParams params_;
  ReflectionLayerState state_;
  std::vector<double> single_;
};

}  // namespace inversion

// Kernel of the analytic thickness columns: the response kernel differentiated with respect to the
// thickness of one layer (the deeper interfaces move with it).
#pragma once

#include <vector>

#include "engine/forward/fht/hankel_transform.h"

namespace inversion {

// Tables of the kernel. Slot 0 is the air, slots 1..n the layers (slot n the half-space).
struct ReflectionLayerState {
  std::vector<double> conductivity;  // n + 1: 0, sigma_1..sigma_n
  std::vector<double> thickness;     // n + 1: 0, h_1..h_{n-1}, 0
  std::vector<double> u, reflection, attenuation, interface;
  int layerCount = 0;
};

void PrepareReflectionLayerState(ReflectionLayerState& state, const double* conductivities, const double* thicknesses,
                                 int layerCount);

// d(response kernel)/d(thickness of layer), layer 0..n-2 counted from the top; 0 for t <= 0, no
// layers or a layer outside that range. The state must be prepared for the kernel's model.
double ThicknessDerivativeKernel(double lambda, double t, const FhtKernelParams& params, int layer,
                                 ReflectionLayerState& state);

class ThicknessTransformKernel final : public FhtKernel {
 public:
  ThicknessTransformKernel(const FhtKernelParams& params, int layer, ReflectionLayerState& state)
      : params_(params), layer_(layer), state_(state) {}
  void Evaluate(const double* lambdas, int count, double t, double* out) override {
    for (int i = 0; i < count; ++i) out[i] = ThicknessDerivativeKernel(lambdas[i], t, params_, layer_, state_);
  }

 private:
  FhtKernelParams params_;
  int layer_;
  ReflectionLayerState& state_;
};

}  // namespace inversion

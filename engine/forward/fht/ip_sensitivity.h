// The IP layer-sensitivity kernel of the analytic path with Cole-Cole IP: the response kernel and its
// derivatives with respect to every layer's sigma0, thickness, the loop height and every layer's m, tau
// and c, laid out by output column of the solve. It is the narrow (adjoint) kernel with its IP rows, so
// one upward and one reverse pass per Gaver-Stehfest term give every column.
#pragma once

#include <vector>

#include "engine/forward/fht/fht_setup.h"
#include "engine/forward/fht/hankel_transform.h"
#include "engine/forward/fht/layer_sensitivity.h"

namespace inversion {

// Output columns of the kernel: 0 the response, k >= 1 the solve's derivative column k - 1. A start of
// -1 means the group is absent. The RxTxDist column, when present, lies between the TxHeight column and
// chargeabilityStart and stays 0.
struct IpColumnLayout {
  int columnCount = 0;  // totalColumns + 1
  int conductivityStart = 1;
  int thicknessStart = -1;
  int txHeightIndex = -1;
  int chargeabilityStart = 0;
  int timeConstantStart = 0;
  int exponentStart = 0;
};

IpColumnLayout BuildIpColumnLayout(const DerivativeColumnLayout& layout);

// Per-thread tables: the narrow kernel's workspace with the model's IP vectors, and its rows of one batch.
struct IpSensitivityWorkspace {
  LayerSensitivityWorkspace layers;
  std::vector<double> rows;
};

// From the set-up's conductivities and thicknesses and the model's IP vectors (shorter vectors count as
// 0 for the missing layers).
void PrepareIpSensitivityBuffers(IpSensitivityWorkspace& workspace, const std::vector<double>& conductivities,
                                 const std::vector<double>& thicknesses, const EarthModel& model);

struct IpKernelContext {
  const FhtSetup* setup = nullptr;
  IpColumnLayout layout;
  IpSensitivityWorkspace* workspace = nullptr;
};

// out[k * v + i]: column k at lambdas[i] (v <= 16), every column of the layout overwritten. The
// conductivity columns are derivatives with respect to sigma0 (per S/m), the TxHeight column the one
// for transmitter and receiver raised together. Invalid input (t <= 0, no layers, v < 1) gives zeros.
void IpLayerSensitivityKernel(const IpKernelContext& context, const double* lambdas, int v, double t, double* out);

// The kernel as a transform kernel with columnCount components. Every column takes part in ending the
// filter tails; for a model without chargeability the IP columns ride along with the truncation of the
// others instead, so that it gives the numbers of the road without IP.
class IpSensitivityTransformKernel final : public FhtKernel {
 public:
  IpSensitivityTransformKernel(const FhtSetup& setup, const IpColumnLayout& layout);
  IpSensitivityTransformKernel(const IpSensitivityTransformKernel&) = delete;  // the context points at the workspace
  IpSensitivityTransformKernel& operator=(const IpSensitivityTransformKernel&) = delete;
  int Components() const override { return context_.layout.columnCount; }
  int ConvergenceComponents() const override { return converging_; }
  void Evaluate(const double* lambdas, int count, double t, double* out) override {
    IpLayerSensitivityKernel(context_, lambdas, count, t, out);
  }

 private:
  IpSensitivityWorkspace workspace_;
  IpKernelContext context_;
  int converging_ = 0;
};

}  // namespace inversion

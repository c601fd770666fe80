// Layered-earth kernel and its derivatives with respect to every layer conductivity, for a batch of
// abscissae: component 0 is the response kernel, component j (1..n) its derivative with respect to
// sigma_j (per S/m). The kernel gets all derivatives from one reverse (adjoint) sweep over the
// layers, with the Gaver-Stehfest terms side by side in lanes; the same sweep can add the thickness
// rows (n + 1 .. 2n - 1: d/dh of layers 1..n-1, deeper interfaces moving along) and the TxHeight row
// (transmitter and receiver raised together). With Cole-Cole IP the kernel forms every
// layer's conductivity per Gaver-Stehfest term and carries its conductivity derivative on to sigma0,
// m, tau and c by the chain rule (rows after the TxHeight row: n each for m, tau, c).
#pragma once

#include <vector>

#include "engine/forward/fht/hankel_transform.h"
#include "engine/forward/forward_records.h"

namespace inversion {

// Per-thread tables. Slot 0 is the air (sigma 0, thickness 0), slots 1..n the layers, slot n the
// half-space (thickness 0).
struct LayerSensitivityWorkspace {
  std::vector<double> conductivity;                             // n + 1
  std::vector<double> thickness;                                // n + 1
  std::vector<double> termU, termE, termR, termInvD, rowTerms;  // 16 terms per slot or row
  // sigma_j(s_k) per slot and term, and with IP d sigma_j(s_k) / d (sigma0, m, tau, c) at (4 slot + p).
  std::vector<double> termSigma, termChain;
  std::vector<double> ipCharge, ipTau, ipPower;  // n + 1 with IP, else empty
  double chainTime = 0.0;                        // time of termSigma and termChain with IP
  StehfestTimeTerms terms;
  int layerCount = 0;
};

// The rows the kernel adds after the conductivity rows.
struct SensitivityRows {
  bool thickness = false;
  bool txHeight = false;
  bool ip = false;  // the model's IP vectors, sigma0 rows by the chain rule and the m, tau, c rows
};

// n + 1, plus n - 1 thickness rows, plus one TxHeight row, plus 3 n IP rows.
int SensitivityRowCount(int n, SensitivityRows rows);

// ipModel: the model whose IP vectors the kernel uses (missing entries 0); null without IP.
void PrepareLayerSensitivityBuffers(LayerSensitivityWorkspace& workspace, const std::vector<double>& conductivities,
                                    const std::vector<double>& thicknesses, const EarthModel* ipModel = nullptr);

// out[r * v + i]: component r at lambdas[i], r = 0..n (then the added rows). Invalid input (t <= 0,
// n < 1, v < 1, n not the prepared count) gives a zeroed block. Layers below the negligible depth of an
// abscissa (StehfestBlockStarts) get zero there, as their effect is below rounding.
void LayerSensitivityKernel(const double* lambdas, int v, double t, int n, double* out,
                            LayerSensitivityWorkspace& workspace, const FhtKernelParams& params,
                            SensitivityRows rows = {});

// The kernel without IP as a transform kernel with n + 1 components and the added rows; with IP see
// IpSensitivityTransformKernel.
class LayerSensitivityTransformKernel final : public FhtKernel {
 public:
  explicit LayerSensitivityTransformKernel(const FhtKernelParams& params, SensitivityRows rows = {});
  int Components() const override { return SensitivityRowCount(params_.layerCount, rows_); }
  void Evaluate(const double* lambdas, int count, double t, double* out) override;

 private:
  FhtKernelParams params_;
  SensitivityRows rows_;
  LayerSensitivityWorkspace workspace_;
};

}  // namespace inversion

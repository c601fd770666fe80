/*
 * Maps the solve's derivative columns to kernel columns and fills them from the adjoint layer
 * kernel. The adjoint kernel writes a compact block of rows into the workspace, and these rows are
 * then copied to the columns the layout assigns. The transform wrapper owns the workspace and
 * decides how many leading columns control the filter tails.
 */
#include "engine/forward/fht/ip_sensitivity.h"

#include <algorithm>

#include "engine/forward/fht/ip_conductivity.h"

namespace inversion {

// For three layers with 3 resistivity, 2 thickness and 1 TxHeight columns, no RxTxDist and 3
// columns for each IP parameter, the starts are 1, 4, 6, 7, 10 and 13.
IpColumnLayout BuildIpColumnLayout(const DerivativeColumnLayout& l) {
  IpColumnLayout c;
  c.columnCount = l.totalColumns + 1;
  c.conductivityStart = 1;
  c.thicknessStart = l.thicknessColumns < 1 ? -1 : l.resistivityColumns + 1;
  c.txHeightIndex = l.txHeightColumn < 1 ? -1 : l.resistivityColumns + l.thicknessColumns + 1;
  c.chargeabilityStart = l.resistivityColumns + l.thicknessColumns + l.txHeightColumn + l.rxTxDistColumn + 1;
  c.timeConstantStart = c.chargeabilityStart + l.ipChargeColumns;
  c.exponentStart = c.timeConstantStart + l.ipTauColumns;
  return c;
}

void PrepareIpSensitivityBuffers(IpSensitivityWorkspace& workspace, const std::vector<double>& conductivities,
                                 const std::vector<double>& thicknesses, const EarthModel& model) {
  PrepareLayerSensitivityBuffers(workspace.layers, conductivities, thicknesses, &model);
}

void IpLayerSensitivityKernel(const IpKernelContext& context, const double* lambdas, int v, double t, double* out) {
  const IpColumnLayout& layout = context.layout;
  IpSensitivityWorkspace& w = *context.workspace;
  const int n = w.layers.layerCount;
  if (v < 1 || layout.columnCount < 1) return;
  // Clearing first gives the zeros for invalid input and for columns that receive no row, such as
  // RxTxDist.
  std::fill(out, out + static_cast<std::size_t>(layout.columnCount) * v, 0.0);
  if (!(t > 0.0) || n < 1) return;
  const SensitivityRows rows{layout.thicknessStart >= 0 && n >= 2, layout.txHeightIndex >= 0, true};
  w.rows.resize(static_cast<std::size_t>(SensitivityRowCount(n, rows)) * v);
  LayerSensitivityKernel(lambdas, v, t, n, w.rows.data(), w.layers, KernelParams(*context.setup), rows);
  // The narrow kernel's rows: response, n conductivities, n - 1 thicknesses, TxHeight, then n each of
  // m, tau and c.
  int row = 0;
  // The source row advances across calls, so the calls below must follow the kernel's row order
  // and must skip exactly the groups left out of rows.
  auto place = [&](int column, int count) {
    for (int r = 0; r < count; ++r, ++row) {
      std::copy_n(w.rows.data() + static_cast<std::size_t>(row) * v, v, out + static_cast<std::size_t>(column + r) * v);
    }
  };
  place(0, 1);
  place(layout.conductivityStart, n);
  if (rows.thickness) place(layout.thicknessStart, n - 1);
  if (rows.txHeight) place(layout.txHeightIndex, 1);
  place(layout.chargeabilityStart, n);
  place(layout.timeConstantStart, n);
  place(layout.exponentStart, n);
}

IpSensitivityTransformKernel::IpSensitivityTransformKernel(const FhtSetup& setup, const IpColumnLayout& layout) {
  PrepareIpSensitivityBuffers(workspace_, setup.conductivity, setup.thickness, *setup.model);
  context_.setup = &setup;
  context_.layout = layout;
  context_.workspace = &workspace_;
  bool chargeable = false;
  // With m = 0 the tau and c derivatives vanish, but the m derivative is sigma0 d and need not, so
  // counting it could lengthen the tails. The IP columns come last, which lets a leading count
  // leave them out.
  for (int j = 0; j < setup.layerCount; ++j) chargeable = chargeable || IpValue(setup.model->ipCharge, j) != 0.0;
  converging_ = chargeable ? layout.columnCount : layout.chargeabilityStart;
}

}  // namespace inversion

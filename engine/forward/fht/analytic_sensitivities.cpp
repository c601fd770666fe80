#include "engine/forward/fht/analytic_sensitivities.h"

#include <algorithm>
#include <memory>

#include <omp.h>

#include "engine/forward/fht/finite_difference.h"
#include "engine/forward/fht/layer_sensitivity.h"
#include "engine/forward/fht/parallel_errors.h"
#include "engine/forward/fht/thickness_kernel.h"

namespace inversion {
namespace {

constexpr int kParallelTimeThreshold = 5;
constexpr double kTransformTolerance = 1e-4;

// Transform of every component of a kernel for the loop kind of the set-up at time t: single point
// for a circular loop (15 per decade), range plus segment integration for a segmented loop (10 per
// decade); out[c] for component c.
void LoopTransform(const FhtSetup& setup, FhtForwardWorkspace& workspace, LogInterpolationTable& table,
                   FhtResponseBuffer& result, FhtKernel& kernel, double t, int lambdaPower, double* out) {
  const int components = kernel.Components();
  if (setup.segmented) {
    const SegmentedLoopGeometry& g = setup.segmentedGeometry;
    if (g.pointDistance.empty()) {
      std::fill(out, out + components, 0.0);
      return;
    }
    FHT(workspace, "J1", 10, g.minDistance, g.maxDistance, kernel, t, lambdaPower, kTransformTolerance, result);
    BuildLogInterpolationTablesForColumns(result, table, g, components, out);
    return;
  }
  const bool offset = setup.offsetReceiver;
  FHT(workspace, offset ? "J0" : "J1", 15, offset ? setup.rxOffset : setup.loopRadius, -1.0, kernel, t, lambdaPower,
      kTransformTolerance, result);
  for (int c = 0; c < components; ++c) out[c] = result.count >= 1 ? result.values[c * result.count] : 0.0;
}

// One pass over the time samples: the response and the columns of the kernel's rows.
void AnalyticPass(const FhtSetup& setup, FhtDerivativeColumns& columns, std::vector<double>& response, bool wide,
                  SensitivityRows rows) {
  const int n = setup.layerCount;
  const DerivativeColumnLayout& layout = columns.layout;
  const FhtKernelParams params = KernelParams(setup);
  const SegmentedLoopGeometry& geometry = setup.segmentedGeometry;
  const int count = setup.timeCount;
  const int ipColumn =
      layout.resistivityColumns + layout.thicknessColumns + layout.txHeightColumn + layout.rxTxDistColumn;
  ParallelErrors errors;
  // The IP road never opens a region inside an active one.
#pragma omp parallel if (count >= kParallelTimeThreshold && !(rows.ip && omp_in_parallel()))
  {
    std::unique_ptr<LayerSensitivityTransformKernel> kernel;
    FhtForwardWorkspace workspace;
    FhtResponseBuffer result;
    LogInterpolationTable table;
    std::vector<double> s;
    errors.Run([&] {
      kernel = std::make_unique<LayerSensitivityTransformKernel>(params, wide, rows, setup.model);
      s.assign(kernel->Components(), 0.0);
      if (setup.segmented) SizeLogInterpolationTable(table, geometry);
    });
#pragma omp for schedule(dynamic, 1)
    for (int k = 0; k < count; ++k) {
      errors.Run([&] {
        const double t = setup.times[k];
        const int components = kernel->Components();
        if (setup.segmented) {
          ComputeSegmentedLoopTransient(workspace, "J1", 10, geometry.minDistance, geometry.maxDistance, *kernel, t,
                                        wide ? 64 : 16, result, kTransformTolerance);
          BuildLogInterpolationTablesForColumns(result, table, geometry, components, s.data());
        } else {
          const bool offset = setup.offsetReceiver;
          ComputeCircularLoopTransient(workspace, offset ? "J0" : "J1", offset ? setup.rxOffset : setup.loopRadius,
                                       *kernel, t, wide ? 64 : 16, s.data(), kTransformTolerance);
        }
        response[k] = s[0];
        for (int j = 1; j <= n; ++j) columns.columns[j - 1][k] = s[j];
        int row = n + 1;
        if (rows.thickness) {
          for (int i = 0; i < layout.thicknessColumns; ++i)
            columns.columns[layout.resistivityColumns + i][k] = s[row++];
        }
        if (rows.txHeight) columns.columns[layout.resistivityColumns + layout.thicknessColumns][k] = s[row++];
        if (rows.ip) {
          for (int i = 0; i < 3 * n; ++i) columns.columns[ipColumn + i][k] = s[row++];
        }
      });
    }
  }
  errors.Rethrow();
}

}  // namespace

bool FhtAnalyticSensitivities(const FhtSetup& setup, FhtDerivativeColumns& columns, std::vector<double>& response) {
  const ForwardOptions& o = *setup.options;
  if (o.wantDerivatives <= 0 || o.numericalDerivatives != 0 || columns.layout.resistivityColumns <= 0) return true;
  const bool wide = setup.directSensitivityMode != 0;
  // The narrow kernel's adjoint sweep also yields the thickness and TxHeight rows.
  SensitivityRows rows;
  if (!wide) {
    rows.thickness = columns.layout.thicknessColumns > 0;
    rows.txHeight = columns.layout.txHeightColumn == 1;
  }
  AnalyticPass(setup, columns, response, wide, rows);
  return true;
}

bool FhtAnalyticSensitivitiesIp(const FhtSetup& setup, FhtDerivativeColumns& columns, std::vector<double>& response) {
  const ForwardOptions& o = *setup.options;
  const DerivativeColumnLayout& layout = columns.layout;
  if (o.wantDerivatives <= 0 || o.ipActive == 0 || o.numericalDerivatives != 0 || setup.model == nullptr ||
      layout.totalColumns <= 0 || setup.layerCount <= 0) {
    return true;
  }
  SensitivityRows rows;
  rows.thickness = layout.thicknessColumns > 0;
  rows.txHeight = layout.txHeightColumn == 1;
  rows.ip = true;
  AnalyticPass(setup, columns, response, false, rows);
  return layout.rxTxDistColumn <= 0 || FhtRxTxDistFiniteDifference(setup, columns, response);
}

bool FhtAnalyticThicknessAndHeightColumns(const FhtSetup& setup, FhtDerivativeColumns& columns) {
  // The narrow kernel already gave these columns in the conductivity pass.
  if (setup.directSensitivityMode == 0) return true;
  const DerivativeColumnLayout& layout = columns.layout;
  const int thicknessColumns = layout.thicknessColumns;
  const bool txHeight = layout.txHeightColumn == 1;
  if (thicknessColumns <= 0 && !txHeight) return true;
  const FhtKernelParams params = KernelParams(setup);
  const int count = setup.timeCount;
  ParallelErrors errors;
#pragma omp parallel if (count >= kParallelTimeThreshold)
  {
    FhtForwardWorkspace workspace;
    FhtResponseBuffer result;
    LogInterpolationTable table;
    std::unique_ptr<ThicknessTransformKernel> thickness;
    std::vector<double> values;
    errors.Run([&] {
      thickness = std::make_unique<ThicknessTransformKernel>(params);
      values.resize(std::max(thickness->Components(), 1));
      if (setup.segmented) SizeLogInterpolationTable(table, setup.segmentedGeometry);
    });
    ResponseKernel response(params);
#pragma omp for schedule(dynamic, 1)
    for (int k = 0; k < count; ++k) {
      errors.Run([&] {
        const double t = setup.times[k];
        if (thicknessColumns > 0) {
          // One transform per time serves all layers; each column keeps its own truncation.
          LoopTransform(setup, workspace, table, result, *thickness, t, 0, values.data());
          for (int i = 0; i < thicknessColumns; ++i) columns.columns[layout.resistivityColumns + i][k] = values[i];
        }
        if (txHeight) {
          // Every height term is exp(-lambda (z_tx + z_rx)): raising both by dz changes it by
          // -2 lambda dz.
          LoopTransform(setup, workspace, table, result, response, t, 1, values.data());
          columns.columns[layout.resistivityColumns + thicknessColumns][k] = -2.0 * values[0];
        }
      });
    }
  }
  errors.Rethrow();
  return true;
}

}  // namespace inversion

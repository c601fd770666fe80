#include "engine/forward/fht/analytic_sensitivities.h"

#include <algorithm>
#include <memory>

#include "engine/forward/fht/layer_sensitivity.h"
#include "engine/forward/fht/parallel_errors.h"
#include "engine/forward/fht/thickness_kernel.h"

namespace inversion {
namespace {

constexpr int kParallelTimeThreshold = 5;
constexpr int kParallelColumnThreshold = 3;
constexpr double kTransformTolerance = 1e-4;

// Transform of a one-component kernel for the loop kind of the set-up at time t: single point for a
// circular loop (15 per decade), range plus segment integration for a segmented loop (10 per decade).
double LoopTransform(const FhtSetup& setup, FhtForwardWorkspace& workspace, LogInterpolationTable& table,
                     FhtResponseBuffer& result, FhtKernel& kernel, double t, int lambdaPower) {
  if (setup.segmented) {
    const SegmentedLoopGeometry& g = setup.segmentedGeometry;
    if (g.pointDistance.empty()) return 0.0;
    FHT(workspace, "J1", 10, g.minDistance, g.maxDistance, kernel, t, lambdaPower, kTransformTolerance, result);
    return BuildLogInterpolationTableFromRecord(result, table, g);
  }
  const bool offset = setup.offsetReceiver;
  FHT(workspace, offset ? "J0" : "J1", 15, offset ? setup.rxOffset : setup.loopRadius, -1.0, kernel, t, lambdaPower,
      kTransformTolerance, result);
  return result.count >= 1 ? result.values[0] : 0.0;
}

}  // namespace

bool FhtAnalyticSensitivities(const FhtSetup& setup, FhtDerivativeColumns& columns, std::vector<double>& response) {
  const ForwardOptions& o = *setup.options;
  if (o.want_derivatives <= 0 || o.numerical_derivatives != 0 || columns.layout.resistivityColumns <= 0) return true;
  const int n = setup.layerCount;
  const bool wide = setup.directSensitivityMode != 0;
  const FhtKernelParams params = KernelParams(setup);
  const SegmentedLoopGeometry& geometry = setup.segmentedGeometry;
  const int count = setup.timeCount;
  ParallelErrors errors;
#pragma omp parallel if (count >= kParallelTimeThreshold)
  {
    std::unique_ptr<LayerSensitivityTransformKernel> kernel;
    FhtForwardWorkspace workspace;
    FhtResponseBuffer result;
    LogInterpolationTable table;
    std::vector<double> s;
    errors.Run([&] {
      kernel = std::make_unique<LayerSensitivityTransformKernel>(params, wide);
      s.assign(n + 1, 0.0);
      if (setup.segmented) SizeLogInterpolationTable(table, geometry);
    });
#pragma omp for schedule(dynamic, 1)
    for (int k = 0; k < count; ++k) {
      errors.Run([&] {
        const double t = setup.times[k];
        if (setup.segmented) {
          ComputeSegmentedLoopTransient(workspace, "J1", 10, geometry.minDistance, geometry.maxDistance, *kernel, t,
                                        wide ? 64 : 16, result, kTransformTolerance);
          BuildLogInterpolationTablesForColumns(result, table, geometry, n + 1, s.data());
        } else {
          const bool offset = setup.offsetReceiver;
          ComputeCircularLoopTransient(workspace, offset ? "J0" : "J1", offset ? setup.rxOffset : setup.loopRadius,
                                       *kernel, t, wide ? 64 : 16, s.data(), kTransformTolerance);
        }
        response[k] = s[0];
        for (int j = 1; j <= n; ++j) columns.columns[j - 1][k] = s[j];
      });
    }
  }
  errors.Rethrow();
  return true;
}

bool FhtAnalyticThicknessAndHeightColumns(const FhtSetup& setup, FhtDerivativeColumns& columns) {
  const DerivativeColumnLayout& layout = columns.layout;
  const FhtKernelParams params = KernelParams(setup);
  const int count = setup.timeCount;
  const int thicknessColumns = layout.thicknessColumns;
  ParallelErrors errors;
#pragma omp parallel if (thicknessColumns >= kParallelColumnThreshold)
  {
    FhtForwardWorkspace workspace;
    FhtResponseBuffer result;
    LogInterpolationTable table;
    ReflectionLayerState state;
    errors.Run([&] {
      PrepareReflectionLayerState(state, params.conductivity, params.thickness, params.layerCount);
      if (setup.segmented) SizeLogInterpolationTable(table, setup.segmentedGeometry);
    });
#pragma omp for schedule(dynamic, 1)
    for (int layer = 0; layer < thicknessColumns; ++layer) {
      errors.Run([&] {
        std::vector<double>& column = columns.columns[layout.resistivityColumns + layer];
        ThicknessTransformKernel kernel(params, layer, state);
        for (int k = 0; k < count; ++k) {
          column[k] = LoopTransform(setup, workspace, table, result, kernel, setup.times[k], 0);
        }
      });
    }
  }
  errors.Rethrow();

  if (layout.txHeightColumn == 1) {
    FhtForwardWorkspace workspace;
    FhtResponseBuffer result;
    LogInterpolationTable table;
    if (setup.segmented) SizeLogInterpolationTable(table, setup.segmentedGeometry);
    ResponseKernel kernel(params);
    std::vector<double>& column = columns.columns[layout.resistivityColumns + layout.thicknessColumns];
    // Every height term is exp(-lambda (z_tx + z_rx)): raising both by dz changes it by -2 lambda dz.
    for (int k = 0; k < count; ++k) {
      column[k] = -2.0 * LoopTransform(setup, workspace, table, result, kernel, setup.times[k], 1);
    }
  }
  return true;
}

}  // namespace inversion

#include "engine/forward/fht/analytic_sensitivities.h"

#include <algorithm>
#include <memory>

#include <omp.h>

#include "engine/forward/fht/finite_difference.h"
#include "engine/forward/fht/ip_sensitivity.h"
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

// One pass over the time samples: the response (component 0) and derivative column c (component c + 1)
// of the kernel that make() creates on every thread. The IP road never opens a region inside an active
// one.
template <class MakeKernel>
void AnalyticPass(const FhtSetup& setup, FhtDerivativeColumns& columns, std::vector<double>& response, bool ip,
                  int batchSize, MakeKernel make) {
  const SegmentedLoopGeometry& geometry = setup.segmentedGeometry;
  const int count = setup.timeCount;
  ParallelErrors errors;
#pragma omp parallel if (count >= kParallelTimeThreshold && !(ip && omp_in_parallel()))
  {
    std::unique_ptr<FhtKernel> kernel;
    FhtForwardWorkspace workspace;
    FhtResponseBuffer result;
    LogInterpolationTable table;
    std::vector<double> s;
    errors.Run([&] {
      kernel = make();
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
                                        batchSize, result, kTransformTolerance);
          BuildLogInterpolationTablesForColumns(result, table, geometry, components, s.data());
        } else {
          const bool offset = setup.offsetReceiver;
          ComputeCircularLoopTransient(workspace, offset ? "J0" : "J1", offset ? setup.rxOffset : setup.loopRadius,
                                       *kernel, t, batchSize, s.data(), kTransformTolerance);
        }
        response[k] = s[0];
        for (int c = 1; c < components; ++c) columns.columns[c - 1][k] = s[c];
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
  // The narrow kernel's rows follow the column order: conductivities, thicknesses, TxHeight.
  const FhtKernelParams params = KernelParams(setup);
  AnalyticPass(setup, columns, response, false, wide ? 64 : 16,
               [&] { return std::make_unique<LayerSensitivityTransformKernel>(params, wide, rows); });
  return true;
}

bool FhtAnalyticSensitivitiesIp(const FhtSetup& setup, FhtDerivativeColumns& columns, std::vector<double>& response) {
  const ForwardOptions& o = *setup.options;
  const DerivativeColumnLayout& layout = columns.layout;
  if (o.wantDerivatives <= 0 || o.ipActive == 0 || o.numericalDerivatives != 0 || setup.model == nullptr ||
      layout.totalColumns <= 0 || setup.layerCount <= 0) {
    return true;
  }
  const IpColumnLayout ipLayout = BuildIpColumnLayout(layout);
  AnalyticPass(setup, columns, response, true, 16,
               [&] { return std::make_unique<IpSensitivityTransformKernel>(setup, ipLayout); });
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

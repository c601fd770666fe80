#include "engine/forward/fht/analytic_sensitivities.h"

#include <algorithm>
#include <memory>

#include "engine/forward/fht/finite_difference.h"
#include "engine/forward/fht/ip_sensitivity.h"
#include "engine/forward/fht/layer_sensitivity.h"
#include "engine/forward/fht/parallel_errors.h"
#include "engine/forward/solver_threads.h"

namespace inversion {
namespace {

constexpr int kParallelTimeThreshold = 5;
constexpr double kTransformTolerance = 1e-4;
constexpr int kBatchSize = 16;

// One pass over the time samples, on the solve's threads: the response (component 0) and derivative
// column c (component c + 1) of the kernel that make() creates on every thread.
template <class MakeKernel>
void AnalyticPass(const FhtSetup& setup, FhtDerivativeColumns& columns, std::vector<double>& response,
                  int batchSize, MakeKernel make) {
  const SegmentedLoopGeometry& geometry = setup.segmentedGeometry;
  const int count = setup.timeCount;
  const int threads = LoopThreads(*setup.options, count, kParallelTimeThreshold);
  ParallelErrors errors;
#pragma omp parallel num_threads(threads)
  {
    std::unique_ptr<FhtKernel> kernel;
    // Kept by the thread from solve to solve: its kernel store (every component of every grid index) is
    // allocated and cleared once, not in every region.
    thread_local FhtForwardWorkspace workspace;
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
  // The adjoint sweep also yields the thickness and TxHeight rows, in the column order:
  // conductivities, thicknesses, TxHeight.
  SensitivityRows rows;
  rows.thickness = columns.layout.thicknessColumns > 0;
  rows.txHeight = columns.layout.txHeightColumn == 1;
  const FhtKernelParams params = KernelParams(setup);
  AnalyticPass(setup, columns, response, kBatchSize,
               [&] { return std::make_unique<LayerSensitivityTransformKernel>(params, rows); });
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
  AnalyticPass(setup, columns, response, kBatchSize,
               [&] { return std::make_unique<IpSensitivityTransformKernel>(setup, ipLayout); });
  return layout.rxTxDistColumn <= 0 || FhtRxTxDistFiniteDifference(setup, columns, response);
}

}  // namespace inversion

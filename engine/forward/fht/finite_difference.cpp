#include "engine/forward/fht/finite_difference.h"

#include <atomic>
#include <cmath>

#include "engine/forward/fht/analytic_sensitivities.h"
#include "engine/forward/fht/fht_solver.h"
#include "engine/forward/fht/parallel_errors.h"

namespace inversion {
namespace {

constexpr int kParallelColumnThreshold = 3;

void StoreQuotient(const std::vector<double>& perturbed, const std::vector<double>& base, double step,
                   std::vector<double>& column) {
  const double inverse = 1.0 / step;
  for (std::size_t k = 0; k < base.size(); ++k) column[k] = (perturbed[k] - base[k]) * inverse;
}

// Runs one group of model columns (in parallel when there are at least three); perturb(i, copy)
// changes the copy for column i and returns the step. False when any column failed.
template <class Perturb>
bool ModelColumnGroup(const FhtSetup& setup, FhtDerivativeColumns& columns, int first, int count,
                      const std::vector<double>& base, Perturb perturb) {
  std::atomic<bool> failed{false};
  ParallelErrors errors;
#pragma omp parallel if (count >= kParallelColumnThreshold)
  {
    std::vector<double> perturbed;
    errors.Run([&] { perturbed.assign(base.size(), 0.0); });
#pragma omp for schedule(dynamic, 1)
    for (int i = 0; i < count; ++i) {
      errors.Run([&] {
        if (failed.load()) return;
        EarthModel copy = *setup.model;
        const double step = perturb(i, copy);
        if (!SolvePerturbedFhtModel(*setup.requestedTimes, *setup.lowPass, *setup.options, copy, *setup.geometry,
                                    perturbed)) {
          failed.store(true);
          return;
        }
        StoreQuotient(perturbed, base, step, columns.columns[first + i]);
      });
    }
  }
  errors.Rethrow();
  return !failed.load();
}

bool GeometryColumn(const FhtSetup& setup, const LoopGeometry& copy, double step, const std::vector<double>& base,
                    std::vector<double>& column) {
  std::vector<double> perturbed(base.size(), 0.0);
  if (!SolvePerturbedFhtModel(*setup.requestedTimes, *setup.lowPass, *setup.options, *setup.model, copy, perturbed)) {
    return false;
  }
  StoreQuotient(perturbed, base, step, column);
  return true;
}

}  // namespace

bool SolvePerturbedFhtModel(const RequestedTimes& requestedTimes, const FilterRepetitionConfig& lowPass,
                            const ForwardOptions& options, const EarthModel& modelCopy, const LoopGeometry& geometry,
                            std::vector<double>& perturbed) {
  ForwardOptions changed = options;
  changed.output_mode = 0;
  changed.want_derivatives = 0;
  changed.numerical_derivatives = 0;
  changed.txheight_column = 0;
  ForwardSolverOutput output;
  SolveFhtForward(modelCopy, geometry, requestedTimes, lowPass, changed, output);
  if (output.sampleCount < 1 || output.response.size() != perturbed.size()) return false;
  perturbed = output.response;
  return true;
}

bool FhtFiniteDifferenceSensitivities(const FhtSetup& setup, FhtDerivativeColumns& columns,
                                      const std::vector<double>& base) {
  const ForwardOptions& o = *setup.options;
  const DerivativeColumnLayout& layout = columns.layout;
  if (o.want_derivatives <= 0 || layout.totalColumns <= 0) return true;
  if (o.ip_active == 0 && o.numerical_derivatives == 0 && layout.rxTxDistColumn == 0) {
    return FhtAnalyticThicknessAndHeightColumns(setup, columns);
  }

  // Conductivity columns: a relative step of 2e-4 with an absolute floor.
  const bool resistivityOk =
      ModelColumnGroup(setup, columns, 0, layout.resistivityColumns, base, [&](int i, EarthModel& copy) {
        const double sigma = setup.conductivity[i];
        const double step = std::max(1e-9, 2e-4 * std::fabs(sigma));
        const double perturbed = sigma + step;
        copy.resistivity[i] = perturbed > 0.0 ? 1.0 / perturbed : 1.0 / step;
        return step;
      });
  if (!resistivityOk) return false;

  // Thickness columns: layer i becomes thicker and every deeper interface moves with it, which is
  // the derivative with respect to that layer's thickness.
  const bool thicknessOk = ModelColumnGroup(setup, columns, layout.resistivityColumns, layout.thicknessColumns, base,
                                            [&](int i, EarthModel& copy) {
                                              const double step = std::max(1e-6, 2e-4 * std::fabs(setup.thickness[i]));
                                              for (int j = i + 1; j < setup.layerCount; ++j) copy.top_depth[j] += step;
                                              return step;
                                            });
  if (!thicknessOk) return false;

  const int txHeightIndex = layout.resistivityColumns + layout.thicknessColumns;
  if (layout.txHeightColumn == 1) {
    // The loop height moves transmitter and receiver together, as the forward pass places them.
    LoopGeometry copy = *setup.geometry;
    const double step = std::max(1e-4, 2e-4 * std::fabs(copy.tx_height[0]));
    for (int k = 0; k < 2; ++k) {
      copy.tx_height[k] += step;
      copy.rx_height[k] += step;
    }
    if (!GeometryColumn(setup, copy, step, base, columns.columns[txHeightIndex])) return false;
  }

  if (layout.rxTxDistColumn == 1) {
    LoopGeometry copy = *setup.geometry;
    const double r = copy.rx_offset;
    const double step = std::max(1e-4, 2e-4 * std::fabs(r));
    const double moved = std::max(0.0, r) + step;
    const double length = std::hypot(copy.rx_dx, copy.rx_dy);
    if (length > 1e-12) {
      copy.rx_dx *= moved / length;
      copy.rx_dy *= moved / length;
    } else {
      copy.rx_dx = moved;
      copy.rx_dy = 0.0;
    }
    copy.rx_offset = moved;
    if (!GeometryColumn(setup, copy, step, base, columns.columns[txHeightIndex + layout.txHeightColumn])) return false;
  }
  return true;
}

}  // namespace inversion

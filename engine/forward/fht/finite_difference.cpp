#include "engine/forward/fht/finite_difference.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/forward/fht/fht_solver.h"
#include "engine/forward/fht/ip_conductivity.h"
#include "engine/forward/fht/parallel_errors.h"
#include "engine/forward/solver_threads.h"

namespace inversion {
namespace {

constexpr int kParallelColumnThreshold = 3;
// With IP the continuous parameters take relative steps of 3 % and the difference is divided by
// ln 1.03 times the parameter (a logarithmic secant).
constexpr double kIpStep = 0.03;
constexpr double kLn103 = 0.0295588022415444;

void StoreQuotient(const std::vector<double>& perturbed, const std::vector<double>& base, double step,
                   std::vector<double>& column) {
  const double inverse = 1.0 / step;
  for (std::size_t k = 0; k < base.size(); ++k) column[k] = (perturbed[k] - base[k]) * inverse;
}

// Runs one group of model columns (on the solve's threads when there are at least three and parallel
// is set); perturb(i, copy) changes the copy for column i and returns the step. False when any column
// failed.
template <class Perturb>
bool ModelColumnGroup(const FhtSetup& setup, FhtDerivativeColumns& columns, int first, int count,
                      const std::vector<double>& base, bool parallel, Perturb perturb) {
  std::atomic<bool> failed{false};
  ParallelErrors errors;
  const int threads = parallel ? LoopThreads(*setup.options, count, kParallelColumnThreshold) : 1;
#pragma omp parallel num_threads(threads)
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

// The geometry with the receiver offset moved by its step (without IP 2e-4 relative with a floor of
// 1e-4 m, with IP 3 % with a floor of 0.03 m); returns the divisor of the difference.
double MoveReceiverOffset(LoopGeometry& copy, bool ip) {
  const double r = copy.rxOffset;
  const double step = ip ? std::max(0.03, kIpStep * std::fabs(r)) : std::max(1e-4, 2e-4 * std::fabs(r));
  const double moved = std::max(0.0, r) + step;
  const double length = std::hypot(copy.rxX, copy.rxY);
  if (length > 1e-12) {
    copy.rxX *= moved / length;
    copy.rxY *= moved / length;
  } else {
    copy.rxX = moved;
    copy.rxY = 0.0;
  }
  copy.rxOffset = moved;
  return ip ? std::max(0.03, kLn103 * std::fabs(r)) : step;
}

// Entry i of an IP vector of the copy, the vector first grown to the layer count with zeros.
double& IpEntry(std::vector<double>& values, int layerCount, int i) {
  if (values.size() < static_cast<std::size_t>(layerCount)) values.resize(layerCount, 0.0);
  return values[i];
}

// The IP steps of the model columns: m and c +0.01, tau 3 %.
bool IpColumnGroups(const FhtSetup& setup, FhtDerivativeColumns& columns, const std::vector<double>& base) {
  const DerivativeColumnLayout& layout = columns.layout;
  const int n = setup.layerCount;
  int first = layout.resistivityColumns + layout.thicknessColumns + layout.txHeightColumn + layout.rxTxDistColumn;
  const bool chargeOk =
      ModelColumnGroup(setup, columns, first, layout.ipChargeColumns, base, false, [&](int i, EarthModel& copy) {
        IpEntry(copy.ipCharge, n, i) += 0.01;
        return 0.01;
      });
  if (!chargeOk) return false;
  first += layout.ipChargeColumns;
  const bool tauOk =
      ModelColumnGroup(setup, columns, first, layout.ipTauColumns, base, false, [&](int i, EarthModel& copy) {
        const double tau = std::max(1e-12, IpValue(setup.model->ipTau, i));
        IpEntry(copy.ipTau, n, i) = tau + std::max(1e-12, kIpStep * tau);
        return std::max(1e-12, kLn103 * tau);
      });
  if (!tauOk) return false;
  first += layout.ipTauColumns;
  return ModelColumnGroup(setup, columns, first, layout.ipPowerColumns, base, false, [&](int i, EarthModel& copy) {
    IpEntry(copy.ipPower, n, i) += 0.01;
    return 0.01;
  });
}

}  // namespace

bool SolvePerturbedFhtModel(const RequestedTimes& requestedTimes, const ReceiverLowPass& lowPass,
                            const ForwardOptions& options, const EarthModel& modelCopy, const LoopGeometry& geometry,
                            std::vector<double>& perturbed) {
  ForwardOptions changed = options;
  changed.outputMode = 0;
  changed.wantDerivatives = 0;
  changed.numericalDerivatives = 0;
  changed.txHeightColumn = 0;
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
  if (o.wantDerivatives <= 0 || layout.totalColumns <= 0) return true;
  // The analytic pass already gave every column.
  if (o.ipActive == 0 && o.numericalDerivatives == 0 && layout.rxTxDistColumn == 0) return true;

  const bool ip = o.ipActive != 0;
  // Conductivity columns: without IP a relative step of 2e-4 on the conductivity with an absolute
  // floor; with IP 3 % on the resistivity. Both are derivatives with respect to conductivity, and a
  // very resistive layer is a legitimate column.
  const bool resistivityOk =
      ModelColumnGroup(setup, columns, 0, layout.resistivityColumns, base, !ip, [&](int i, EarthModel& copy) {
        if (ip) {
          const double rho = std::max(1e-12, setup.model->resistivity[i]);
          copy.resistivity[i] = rho + std::max(1e-9, kIpStep * rho);
          return -kLn103 / rho;
        }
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
                                            !ip, [&](int i, EarthModel& copy) {
                                              const double h = std::fabs(setup.thickness[i]);
                                              const double step = std::max(1e-6, (ip ? kIpStep : 2e-4) * h);
                                              for (int j = i + 1; j < setup.layerCount; ++j) copy.topDepth[j] += step;
                                              return ip ? std::max(1e-6, kLn103 * h) : step;
                                            });
  if (!thicknessOk) return false;

  const int txHeightIndex = layout.resistivityColumns + layout.thicknessColumns;
  if (layout.txHeightColumn == 1) {
    // The loop height moves transmitter and receiver together, as the forward pass places them.
    LoopGeometry copy = *setup.geometry;
    const double h = std::fabs(copy.txHeight[0]);
    const double step = std::max(1e-4, (ip ? kIpStep : 2e-4) * h);
    for (int k = 0; k < 2; ++k) {
      copy.txHeight[k] += step;
      copy.rxHeight[k] += step;
    }
    const double divisor = ip ? std::max(1e-4, kLn103 * h) : step;
    if (!GeometryColumn(setup, copy, divisor, base, columns.columns[txHeightIndex])) return false;
  }

  if (layout.rxTxDistColumn == 1) {
    LoopGeometry copy = *setup.geometry;
    const double divisor = MoveReceiverOffset(copy, ip);
    if (!GeometryColumn(setup, copy, divisor, base, columns.columns[txHeightIndex + layout.txHeightColumn])) {
      return false;
    }
  }
  return !ip || IpColumnGroups(setup, columns, base);
}

bool FhtRxTxDistFiniteDifference(const FhtSetup& setup, FhtDerivativeColumns& columns,
                                 const std::vector<double>& base) {
  const DerivativeColumnLayout& layout = columns.layout;
  if (setup.options->wantDerivatives <= 0 || layout.rxTxDistColumn <= 0) return true;
  LoopGeometry copy = *setup.geometry;
  const double divisor = MoveReceiverOffset(copy, true);
  return GeometryColumn(setup, copy, divisor, base,
                        columns.columns[layout.resistivityColumns + layout.thicknessColumns + layout.txHeightColumn]);
}

}  // namespace inversion

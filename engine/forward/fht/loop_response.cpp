/*
 * Computes the loop response at each time of the grid, spreading the times over threads. A
 * circular loop needs the transform at one radius, while a polygon needs it over a range of radii,
 * which is then interpolated and integrated along the edges. Both go through one time loop that
 * gives each thread its own kernels and work buffers and passes exceptions on after the region.
 * The geometry must be prepared first: the receiver placement selects the circular transform, and
 * the polygon points set the range of radii.
 */
#include "engine/forward/fht/loop_response.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/forward/fht/ip_response.h"
#include "engine/forward/fht/parallel_errors.h"
#include "engine/forward/solver_threads.h"

namespace inversion {
namespace {

constexpr double kInvTwoPi = 0.15915494309189535;
// Time loops run serially below this many samples.
constexpr int kParallelTimeThreshold = 5;
// Sub-segments of an edge are no longer than a tenth of the slant distance from the receiver; the
// distance is floored and the count capped so a receiver on the wire stays finite and bounded.
constexpr double kMinSlantDistance = 1e-3;
constexpr int kMaxEdgeSegments = 10000;

// Complete elliptic integrals K and E by Abramowitz and Stegun 17.3.34 and 17.3.36 in m1 = 1 - m.
void EllipticKE(double m1, double& k, double& e) {
  // K grows without bound as m1 goes to 0; the floor limits the logarithm to about 36.8, so K
  // stays near 19.8 at most.
  const double logTerm = -std::log(std::max(m1, 1e-16));
  k = (1.38629436112 + m1 * (0.09666344259 + m1 * (0.03590092383 + m1 * (0.03742563713 + m1 * 0.01451196212)))) +
      (0.5 + m1 * (0.12498593597 + m1 * (0.06880248576 + m1 * (0.03328355346 + m1 * 0.00441787012)))) * logTerm;
  e = (1.0 + m1 * (0.44325141463 + m1 * (0.06260601220 + m1 * (0.04757383546 + m1 * 0.01736506451)))) +
      (m1 * (0.24998368310 + m1 * (0.09200180037 + m1 * (0.04069697526 + m1 * 0.00526449639)))) * logTerm;
}

// The time loop of a road, with the IP or the non-IP response kernel, on the solve's threads.
template <class Body>
void TimeLoop(const FhtSetup& setup, bool ip, Body body) {
  const FhtKernelParams params = KernelParams(setup);
  const int threads = LoopThreads(*setup.options, setup.timeCount, kParallelTimeThreshold);
  ParallelErrors errors;
#pragma omp parallel num_threads(threads)
  {
    // Built inside the region so that each thread has its own pair of kernels.
    ResponseKernel plain(params);
    IpResponseKernel withIp(params, *setup.model);
    // The cast gives both branches the base type as a reference, so the chosen kernel is passed on
    // without a copy.
    body(errors, ip ? static_cast<FhtKernel&>(withIp) : plain);
  }
  // An exception may not leave an OpenMP region, so it is thrown again here, on the calling
  // thread.
  errors.Rethrow();
}

void CircularLoopResponse(const FhtSetup& setup, bool ip, std::vector<double>& response) {
  const bool offset = setup.offsetReceiver;
  const char* ftype = offset ? "J0" : "J1";
  // An offset receiver uses J0 at its own distance; a central one uses J1 at the loop radius.
  const double r = offset ? setup.rxOffset : setup.loopRadius;
  TimeLoop(setup, ip, [&](ParallelErrors& errors, FhtKernel& kernel) {
    FhtForwardWorkspace workspace;
    FhtResponseBuffer result;
#pragma omp for schedule(dynamic, 1)
    // Shares out the iterations among the threads of the region opened in TimeLoop. Each item
    // writes its own response[i], so no lock is needed, but response must already hold timeCount
    // entries.
    for (int i = 0; i < setup.timeCount; ++i) {
      errors.Run([&] {
        const double t = setup.times[i];
        if (setup.directTransform != 0) {
          FHT(workspace, ftype, 15, r, -1.0, kernel, t, 0, 1e-4, result);
          response[i] = result.count > 0 ? result.values[0] : 0.0;
        } else {
          ComputeCircularLoopTransient(workspace, ftype, r, kernel, t, 16, &response[i], 1e-4);
        }
      });
    }
  });
}

void SegmentedLoopResponse(const FhtSetup& setup, bool ip, std::vector<double>& response) {
  const SegmentedLoopGeometry& geometry = setup.segmentedGeometry;
  TimeLoop(setup, ip, [&](ParallelErrors& errors, FhtKernel& kernel) {
    FhtForwardWorkspace workspace;
    LogInterpolationTable table;
    FhtResponseBuffer result;
    // Sized through Run because an allocation failure here must not escape the region either; the
    // time items are then skipped.
    errors.Run([&] { SizeLogInterpolationTable(table, geometry); });
#pragma omp for schedule(dynamic, 1)
    for (int i = 0; i < setup.timeCount; ++i) {
      errors.Run([&] {
        const double t = setup.times[i];
        if (setup.directTransform != 0) {
          // The range spans the nearest and farthest loop points, since points outside the node
          // range count as 0 in the interpolation.
          FHT(workspace, "J1", 10, geometry.minDistance, geometry.maxDistance, kernel, t, 0, 1e-4, result);
        } else {
          ComputeSegmentedLoopTransient(workspace, "J1", 15, geometry.minDistance, geometry.maxDistance, kernel, t, 16,
                                        result, 1e-4);
        }
        response[i] = geometry.area == 0.0 ? 0.0 : BuildLogInterpolationTableFromRecord(result, table, geometry);
      });
    }
  });
}

}  // namespace

double CircularLoopFreeSpaceHz(double a, double rho, double z) {
  const double den = (a + rho) * (a + rho) + z * z;
  const double m = den > 0.0 ? 4.0 * a * rho / den : 0.0;
  // Rounding can push m slightly past 1 near the wire, hence the clamp.
  const double m1 = std::clamp(1.0 - m, 0.0, 1.0);
  double k, e;
  EllipticKE(m1, k, e);
  // At the centre with z = 0, K = E = pi / 2 and the bracket is pi, which gives the known 1 / (2
  // a): 0.05 for a = 10.
  return (k - e + 2.0 * a * (a - rho) * e / ((a - rho) * (a - rho) + z * z)) * kInvTwoPi / std::sqrt(den);
}

double ZeroCoupledRadius(double a, double z) {
  // Two steps in each of 500 rounds cover a distance of |z| beyond the wire: z = 2 gives steps of
  // 0.002 and a search up to a + 2.
  const double step = 0.001 * std::max(1e-6, std::fabs(z));
  double rho0 = a;
  double f0 = CircularLoopFreeSpaceHz(a, rho0, z);
  for (int round = 0; round < 500; ++round) {
    const double rho1 = rho0 + step;
    const double f1 = CircularLoopFreeSpaceHz(a, rho1, z);
    // Zero of the straight line through both samples: fields 1 at 20 and -1 at 20.002 give 20.001.
    if (f1 * f0 <= 0.0) return (rho0 * f1 - rho1 * f0) / (f1 - f0);
    const double rho2 = rho1 + step;
    const double f2 = CircularLoopFreeSpaceHz(a, rho2, z);
    if (f2 * f1 <= 0.0) return (rho1 * f2 - rho2 * f1) / (f2 - f1);
    rho0 = rho2;
    f0 = f2;
  }
  return a;
}

void PrepareCircularLoopGeometry(FhtSetup& setup) {
  setup.rxOffset = setup.geometry->rxOffset;
  setup.offsetReceiver = setup.rxOffset >= 0.01 && setup.options->centralReceiverLock != 1;
  // A real offset takes precedence over zero coupling, whereas the central-receiver lock does not
  // prevent it.
  if (setup.geometry->zeroCoupled == 0 || setup.offsetReceiver) return;
  // The null of the primary field depends on the vertical separation of transmitter and receiver.
  const double z = std::fabs(setup.rxHeight[0] - setup.txHeight[0]);
  setup.rxOffset = ZeroCoupledRadius(setup.loopRadius, z);
  setup.offsetReceiver = true;
}

void FhtCircularLoopResponse(const FhtSetup& setup, std::vector<double>& response) {
  CircularLoopResponse(setup, false, response);
}

void FhtCircularLoopResponseIp(const FhtSetup& setup, std::vector<double>& response) {
  CircularLoopResponse(setup, true, response);
}

bool BuildSegmentedLoopGeometry(const LoopGeometry& loop, SegmentedLoopGeometry& geometry) {
  geometry = SegmentedLoopGeometry{};
  const std::size_t n = loop.cornersX.size();
  if (n < 3 || loop.cornersY.size() != n) return false;
  geometry.minDistance = std::numeric_limits<double>::max();
  geometry.maxDistance = 0.0;
  geometry.edgeSegments.resize(n);
  geometry.edgeStep.resize(n);
  std::vector<double> x(loop.cornersX), y(loop.cornersY);
  // Repeating the first corner closes the polygon, so edge j always runs from j to j + 1.
  x.push_back(x.front());
  y.push_back(y.front());

  const double tx1 = loop.txHeight[0], tx2 = loop.txHeight[1];
  const double rx1 = loop.rxHeight[0], rx2 = loop.rxHeight[1];
  // The smallest vertical gap between any transmitter and receiver height gives the finest, most
  // cautious subdivision.
  const double dz = std::min({std::fabs(tx2 - rx1), std::fabs(rx1 - tx1), std::fabs(rx2 - tx1), std::fabs(rx2 - tx2)});
  const double f = dz * dz;
  const double px = loop.rxX, py = loop.rxY;

  double area = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double ex = x[j + 1] - x[j], ey = y[j + 1] - y[j];
    const double length = std::hypot(ex, ey);
    const double length2 = ex * ex + ey * ey;
    // Position of the edge point nearest to the receiver as a fraction of the edge; a zero-length
    // edge uses its corner.
    double u = length2 > 0.0 ? ((px - x[j]) * ex + (py - y[j]) * ey) / length2 : 0.0;
    u = std::clamp(u, 0.0, 1.0);
    const double d = std::hypot(px - (x[j] + u * ex), py - (y[j] + u * ey));
    const double slant = std::max(std::sqrt(d * d + f), kMinSlantDistance);
    // A 20 m edge seen from 10 m with no height gap gives 20 pieces, hence 21 segments. On the
    // wire the floor would give 200000, which is capped at 10000.
    double pieces = std::trunc(length / (0.1 * slant));
    // Also catches NaN, whose conversion to int would be undefined.
    if (!(pieces >= 0.0)) pieces = 0.0;
    const int segments = static_cast<int>(std::min(pieces, double{kMaxEdgeSegments - 1})) + 1;
    geometry.edgeSegments[j] = segments;
    geometry.edgeStep[j] = length / segments;
    // Shoelace sum, twice the signed area: a counter-clockwise square of side 20 gives 800.
    area += x[j] * y[j + 1] - x[j + 1] * y[j];
  }
  geometry.area = 0.5 * area;
  if (geometry.area == 0.0) {
    geometry = SegmentedLoopGeometry{};
    return false;
  }
  for (std::size_t j = 0; j < n; ++j) {
    const double ex = x[j + 1] - x[j], ey = y[j + 1] - y[j];
    const double length = std::hypot(ex, ey);
    const double ux = length > 0.0 ? ex / length : 0.0;
    const double uy = length > 0.0 ? ey / length : 0.0;
    const double qx = px - x[j], qy = py - y[j];
    // Cross product of edge direction and corner-to-receiver vector. For the edge (10, -10) to
    // (10, 10) and a receiver at the origin it is 10, positive on the left.
    const double perpendicular = ux * qy - uy * qx;
    const double along = ux * qx + uy * qy;
    // Both ends are included, so a shared corner appears in two edges; the edge integration relies
    // on these N + 1 points per edge.
    for (int k = 0; k <= geometry.edgeSegments[j]; ++k) {
      const double s = along - k * geometry.edgeStep[j];
      const double rho = std::sqrt(perpendicular * perpendicular + s * s);
      geometry.pointDistance.push_back(rho);
      // A point at the receiver gets minus infinity, which falls below any finite node and so is
      // left out by the interpolation.
      geometry.pointLogDistance.push_back(std::log(rho));
      geometry.pointPerpendicular.push_back(perpendicular);
      if (!std::isnan(rho)) {
        geometry.minDistance = std::min(geometry.minDistance, rho);
        geometry.maxDistance = std::max(geometry.maxDistance, rho);
      }
    }
  }
  return !geometry.pointDistance.empty();
}

void FhtSegmentedLoopResponse(const FhtSetup& setup, std::vector<double>& response) {
  SegmentedLoopResponse(setup, false, response);
}

void FhtSegmentedLoopResponseIp(const FhtSetup& setup, std::vector<double>& response) {
  SegmentedLoopResponse(setup, true, response);
}

}  // namespace inversion

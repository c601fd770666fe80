/*
 * Runs one solve on state held per thread and decides whether tables from the preceding solve may
 * be reused. Solve prepares the workspace, calls the response or Jacobian routine, and then either
 * remembers the inputs or forgets everything. The cache of last successful inputs guards the
 * transform's memo, whose own key covers time, radii and component but not the model. Threads
 * therefore share neither cache nor workspace, while consecutive solves on one thread do.
 */
#include "engine/forward/laplace/laplace_workspace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "engine/forward/laplace/laplace_loop.h"

namespace inversion {
namespace {

// Absolute tolerance 1e-9 up to magnitude 1, relative beyond it: 1000 and 1000.0000005 count as
// equal.
bool Near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)}); }

bool VectorsNear(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!Near(a[i], b[i])) return false;
  }
  return true;
}

// Holds inputs only, no results; one instance per thread, so access needs no lock.
LaplaceSolveCache& ThreadSolveCache() {
  thread_local LaplaceSolveCache cache;
  return cache;
}

// Weights and filter in place, memo dropped unless the inputs equal the last successful solve's.
void PrepareSolve(const LaplaceEarthModel& model, const LaplaceForwardConfig& config, LaplaceWorkspace& ws) {
  const LaplaceSolveCache& cache = ThreadSolveCache();
  // Sample times are not compared, since the transform's memo checks the time itself. A change in
  // any input listed here must drop the memo, or tables of another earth or loop could be returned
  // for a matching time and radius range.
  const bool unchanged = cache.valid && LaplaceModelEquals(model, cache.model) &&
                         LaplaceSourceEquals(config.source, cache.source) && LaplaceReceiverEquals(cache, config) &&
                         VectorsNear(config.cutoffs, cache.cutoffs);
  if (!unchanged) ResetLaplaceMemo(ws);
  // Every solve starts from the same window, so that its numbers depend on its inputs alone and
  // not on what the thread solved before.
  ws.windowLow = -63;
  ws.windowHigh = -8;
  InitGaverStehfest(ws.stehfest, kLaplaceStehfestTerms);  // computes the weights on first use only
  if (ws.filter == nullptr) ws.filter = &SharedLaplaceHankelFilter();
  ws.termCount = kLaplaceStehfestTerms;
  // The flag belongs to the even term count, one entry per pair of terms, so the weights are
  // copied once per workspace. Weights are numbered from 1 at the source and stored from 0.
  if (ws.weightsCopied[kLaplaceStehfestTerms / 2 - 1] == 0) {
    for (int k = 1; k <= kLaplaceStehfestTerms; ++k) ws.weights[k - 1] = GaverStehfestWeight(ws.stehfest, k);
    ws.weightsCopied[kLaplaceStehfestTerms / 2 - 1] = 1;
  }
}

// Called only after a success, so the cached inputs describe the solve that left the current
// tables.
void Remember(const LaplaceEarthModel& model, const LaplaceForwardConfig& config) {
  LaplaceSolveCache& cache = ThreadSolveCache();
  cache.valid = true;
  cache.model = model;
  cache.source = config.source;
  cache.rxX = config.rxX;
  cache.rxY = config.rxY;
  cache.rxZ = config.rxZ;
  cache.fieldComponent = config.fieldComponent;
  cache.cutoffs = config.cutoffs;
}

// A failed solve leaves nothing behind that a later solve could take for a result.
void Forget(LaplaceWorkspace& ws) {
  // Clearing the cache makes the next PrepareSolve see changed inputs; resetting the memo also
  // discards tables finished before the failure.
  ThreadSolveCache().valid = false;
  ResetLaplaceMemo(ws);
}

// With a null jacobian only the response is computed. Outputs are cleared first, so a caller that
// ignores a failure does not find the values of an earlier solve.
bool Solve(const LaplaceEarthModel& model, const LaplaceForwardConfig& config, LaplaceForwardResult& result,
           std::vector<double>* jacobian) {
  result = LaplaceForwardResult{};
  if (jacobian != nullptr) jacobian->clear();
  const char* name =
      jacobian != nullptr ? "ComputeTEMResponse_Laplace_ConductivityDerivatives" : "ComputeTEMResponse_Laplace";
  LaplaceWorkspace& ws = ThreadLaplaceWorkspace();
  int count = 0, code = 0;
  std::vector<double> response;
  // Exceptions, such as a failed allocation, are turned into code -1 and take the same path as a
  // reported error.
  try {
    PrepareSolve(model, config, ws);
    if (jacobian != nullptr) {
      ComputeTEMResponse_Laplace_ConductivityDerivatives(model, config, ws, config.times, response, *jacobian, count,
                                                         code);
    } else {
      ComputeTEMResponse_Laplace(model, config, ws, config.times, response, count, code);
    }
  } catch (const std::exception& e) {
    WriteLaplaceError(std::string("Error: ") + e.what() + "\n");
    code = -1;
  } catch (...) {
    WriteLaplaceError("Error: unknown failure in the Laplace-domain solve\n");
    code = -1;
  }
  // A solve that reports no error but yields no samples is also treated as failed.
  if (code != 0 || count == 0) {
    Forget(ws);
    // The routine may have written part of the matrix before it failed.
    if (jacobian != nullptr) jacobian->clear();
    result.message = std::string(name) + " failed with error code " + std::to_string(code);
    return false;
  }
  Remember(model, config);
  result.times = config.times;
  result.response = std::move(response);
  result.sampleCount = count;
  result.success = true;
  result.message =
      jacobian != nullptr ? "Forward modeling with conductivity Jacobian complete" : "Forward modeling complete";
  return true;
}

}  // namespace

void InitLaplaceWorkspace(LaplaceWorkspace& workspace) {
  workspace = LaplaceWorkspace{};
  ResetLaplaceMemo(workspace);
}

// Clearing the flags is what disables the memo; the -1 values merely replace stale keys. Allocated
// tables are kept for reuse.
void ResetLaplaceMemo(LaplaceWorkspace& ws) {
  ws.memoValid = false;
  ws.derivativesValid = false;
  ws.radiiLogarithmic = false;
  ws.lastTime = ws.lastLow = ws.lastHigh = -1.0;
  ws.lastComponent = -1;
  ws.windowLow = -63;
  ws.windowHigh = -8;
}

// The initializer runs once per thread, on first use. The reference stays valid until the thread
// ends, but the next solve on that thread overwrites the contents.
LaplaceWorkspace& ThreadLaplaceWorkspace() {
  thread_local LaplaceWorkspace workspace = [] {
    LaplaceWorkspace w;
    InitLaplaceWorkspace(w);
    return w;
  }();
  return workspace;
}

void WriteLaplaceError(const std::string& text) {
  // Writes by length, so the text needs no terminator and is not read as a format string.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Resistivity and conductivity are both compared because the layer arrays may draw on either.
bool LaplaceModelEquals(const LaplaceEarthModel& a, const LaplaceEarthModel& b) {
  return a.layerCount == b.layerCount && VectorsNear(a.resistivity, b.resistivity) &&
         VectorsNear(a.thickness, b.thickness) && VectorsNear(a.conductivity, b.conductivity) &&
         VectorsNear(a.layerFactor, b.layerFactor);
}

bool LaplacePointsEqual(double ax, double ay, double az, double bx, double by, double bz) {
  return Near(ax, bx) && Near(ay, by) && Near(az, bz);
}

// Order matters: the same polygon started at another corner counts as different, which costs only
// a recomputation.
bool LaplaceSegmentsEqual(const std::vector<WireSegment>& a, const std::vector<WireSegment>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!LaplacePointsEqual(a[i].startX, a[i].startY, a[i].startZ, b[i].startX, b[i].startY, b[i].startZ) ||
        !LaplacePointsEqual(a[i].endX, a[i].endY, a[i].endZ, b[i].endX, b[i].endY, b[i].endZ)) {
      return false;
    }
  }
  return true;
}

bool LaplaceSourceEquals(const LaplaceTxSource& a, const LaplaceTxSource& b) {
  return a.sourceType == b.sourceType && LaplacePointsEqual(a.x, a.y, a.z, b.x, b.y, b.z) &&
         LaplaceSegmentsEqual(a.segments, b.segments);
}

// The cache keeps the receiver as separate fields, so it is compared with the configuration
// directly.
bool LaplaceReceiverEquals(const LaplaceSolveCache& cache, const LaplaceForwardConfig& config) {
  return LaplacePointsEqual(cache.rxX, cache.rxY, cache.rxZ, config.rxX, config.rxY, config.rxZ) &&
         cache.fieldComponent == config.fieldComponent;
}

bool ForwardModelLaplace(const LaplaceEarthModel& model, const LaplaceForwardConfig& config,
                         LaplaceForwardResult& result) {
  return Solve(model, config, result, nullptr);
}

// The jacobian is left empty when this returns false.
bool ForwardModelLaplaceJacobian(const LaplaceEarthModel& model, const LaplaceForwardConfig& config,
                                 LaplaceForwardResult& result, std::vector<double>& jacobian) {
  return Solve(model, config, result, &jacobian);
}

}  // namespace inversion

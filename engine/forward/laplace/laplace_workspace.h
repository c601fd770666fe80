// The per-thread state of the Laplace-domain solve and its two entry points. Each thread keeps one
// workspace (weights, the shared filter, kernel tables, memo, scratch) and one cache of the model,
// transmitter, receiver and cut-offs of its last successful solve; the kernel memo survives only
// while all four stay the same, and is dropped after every failure.
#pragma once

#include <array>
#include <vector>

#include "engine/forward/laplace/gaver_stehfest.h"
#include "engine/forward/laplace/laplace_filter.h"
#include "engine/forward/laplace/laplace_records.h"

namespace inversion {

inline constexpr int kLaplaceStehfestTerms = 12;
inline constexpr int kKernelCacheTerms = 24;

struct LaplaceWorkspace {
  double time = 0.0;  // current sample time, s

  GaverStehfestTable stehfest;
  std::array<double, kMaxStehfestTerms> weights{};  // V_1..V_N in use
  int termCount = kLaplaceStehfestTerms;
  std::array<unsigned char, kMaxStehfestTerms / 2> weightsCopied{};

  const LaplaceHankelFilter* filter = nullptr;  // the shared read-only filter once set
  std::vector<double> cutoffs;                  // Hz, of the current solve

  // Radius table of the last transform: grid indices, radii (or their log10), values and the
  // layer-major conductivity derivatives.
  int firstGrid = 0, lastGrid = 0;
  std::vector<double> radii, values, derivatives;
  int derivativeLayers = 0;

  // Per-layer arrays of the kernel.
  std::vector<double> sigma, factor, sigmaFactor, thickness, contrast;

  // Wavenumbers lambda_k, lambda_k^2 for tap indices -200..130 (entry k + 200).
  std::array<double, kLaplaceTapCount> lambda{}, lambda2{};
  double firstRadius = 0.0, ratio = 0.0;
  bool wavenumbersValid = false;

  // Kernel cache: K at [term * 331 + k + 200], dK/dsigma_j at ([term * 331 + k + 200] * n + j).
  std::vector<double> kernel;
  std::vector<unsigned char> kernelComputed;
  std::vector<double> kernelDerivatives;
  std::vector<double> adjointScratch;  // per-layer arrays of the derivative kernel

  // Adaptive wavenumber window and memo of the last transform.
  int windowLow = -63, windowHigh = -8;
  bool memoValid = false, derivativesValid = false, radiiLogarithmic = false;
  double lastTime = -1.0, lastLow = -1.0, lastHigh = -1.0;
  int lastComponent = -1;
};

struct LaplaceSolveCache {
  bool valid = false;
  LaplaceEarthModel model;
  LaplaceTxSource source;
  double rxX = 0.0, rxY = 0.0, rxZ = 0.0;
  int fieldComponent = 0;
  std::vector<double> cutoffs;
};

void InitLaplaceWorkspace(LaplaceWorkspace& workspace);

// Clears the kernel memo (flags false, keys -1) and restarts the wavenumber window.
void ResetLaplaceMemo(LaplaceWorkspace& workspace);

// Agreement within 1e-9 * max(1, |a|, |b|) of every value; vectors must have equal lengths.
bool LaplaceModelEquals(const LaplaceEarthModel& a, const LaplaceEarthModel& b);
bool LaplacePointsEqual(double ax, double ay, double az, double bx, double by, double bz);
bool LaplaceSegmentsEqual(const std::vector<WireSegment>& a, const std::vector<WireSegment>& b);
bool LaplaceSourceEquals(const LaplaceTxSource& a, const LaplaceTxSource& b);
bool LaplaceReceiverEquals(const LaplaceSolveCache& cache, const LaplaceForwardConfig& config);

// The solve on the calling thread's workspace. Never throws: a failure (an error code of the
// response, or an exception of the segment integration) writes one "Error" line to stderr, resets
// the memo and the cache and returns false with the reason in result.message.
bool ForwardModelLaplace(const LaplaceEarthModel& model, const LaplaceForwardConfig& config,
                         LaplaceForwardResult& result);

// The same with the conductivity Jacobian, layer-major (block j: d response / d sigma_j at all times).
bool ForwardModelLaplaceJacobian(const LaplaceEarthModel& model, const LaplaceForwardConfig& config,
                                 LaplaceForwardResult& result, std::vector<double>& jacobian);

// The calling thread's workspace (created on first use).
LaplaceWorkspace& ThreadLaplaceWorkspace();

// Writes text to stderr in one call, so lines of parallel threads stay whole.
void WriteLaplaceError(const std::string& text);

}  // namespace inversion

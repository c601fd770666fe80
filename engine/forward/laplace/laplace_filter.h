// The J1 digital filter of the Laplace-domain solver: 331 taps at 10 per decade, tap indices -200 to
// 130, from the analytic filter design of the FHT solver run with its own parameter set (window
// scale 1/(2 pi c A), narrower regime limits and shorter sums). Applied as
//   integral_0^inf K(lambda) J1(lambda r) d lambda = (1/r) sum_n tap(n) K(10^(n/nDec) / r).
#pragma once

#include <vector>

#include "engine/forward/fht/hankel_filter.h"

namespace inversion {

struct LaplaceHankelFilter {
  int nDec = 0;              // taps per decade
  int firstIndex = 0;        // -200
  int lastIndex = 0;         // 130
  std::vector<double> taps;  // tap index n at taps[n - firstIndex]
  int tapCount = 0;          // 0 until generated
};

// The design state of one generation.
using LaplaceFilterDesign = HankelFilterDesign;

inline constexpr int kLaplaceFirstTap = -200;
inline constexpr int kLaplaceLastTap = 130;
inline constexpr int kLaplaceTapCount = kLaplaceLastTap - kLaplaceFirstTap + 1;

// Sets the design's parameters for Bessel order, kernel power, window parameter c and density and
// samples its tables.
void PrepareLaplaceFilterDesign(LaplaceFilterDesign& design, int order, double power, double c, int nDec);

// Fills filter with the 331 taps of the design for (order, power, c, nDec).
void GenerateLaplaceHankelFilter(LaplaceFilterDesign& design, int order, double power, double c, int nDec,
                                 LaplaceHankelFilter& filter);

// GenerateLaplaceHankelFilter with a fresh design.
void InitLaplaceHankelFilter(int order, double power, double c, int nDec, LaplaceHankelFilter& filter);

// The solver's filter (order 1, power 0, c = 0.5, 10 per decade), built once per process on first
// use and shared read-only by all threads.
const LaplaceHankelFilter& SharedLaplaceHankelFilter();

}  // namespace inversion

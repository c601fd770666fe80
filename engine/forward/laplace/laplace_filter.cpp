/*
 * Evaluates the filter taps one by one from a design object: the parameters are set first,
 * PrepareHankelFilterDesign then builds on them, and FilterCoefficient is sampled at evenly spaced
 * abscissas. The design is needed only while the taps are generated; the solver's own filter is
 * kept in a function-local static.
 */
#include "engine/forward/laplace/laplace_filter.h"

#include <cmath>
#include <memory>

namespace inversion {
namespace {

constexpr double kLn2 = 0.6931471805599453;

}  // namespace

void PrepareLaplaceFilterDesign(LaplaceFilterDesign& d, int order, double power, double c, int nDec) {
  d = LaplaceFilterDesign{};
  d.nu = order;
  d.mu = power;
  // The factor is 1/(2 ln 10), so spacing becomes ln 10 / nDec, or 0.2303 for nDec = 10; nDec = 0
  // gives 0.5 instead of a division by zero.
  d.nyquist = nDec == 0 ? 1.0 : nDec * 0.21714724095162588;
  d.spacing = 0.5 / d.nyquist;
  d.windowScale = 0.3183098861837907 / ((c + c) * d.nyquist);
  d.windowWidth = 6.283185307179586 * d.nyquist * d.windowScale;
  d.kappa = 19.739208802178716 / d.windowWidth;
  d.tolerance = 1e-20;
  d.pow2Mu = std::exp(power * kLn2);
  d.pow2MinusNu = std::exp(-order * kLn2);
  d.gammaNuPlusOne = std::tgamma(order + 1.0);
  d.seriesLimit = kLn2 - d.spacing;
  d.asymptoticLimit = 0.1 * d.nyquist + 4.0 + d.spacing;
  // Truncating both limits to whole taps makes the period a multiple of the spacing: nDec = 10
  // gives 19 - 2 = 17 taps.
  const int periodTaps = static_cast<int>(std::trunc(d.asymptoticLimit / d.spacing)) -
                         static_cast<int>(std::trunc(d.seriesLimit / d.spacing));
  d.period = periodTaps * d.spacing;
  d.frequencyStep = 1.0 / d.period;
  d.sampleCount = static_cast<int>(std::trunc((d.windowScale * 11.729719305872688 + 1.0) * d.nyquist * d.period)) + 1;
  d.seriesTerms = 15;
  d.lowerPoleTerms = 15;
  d.upperPoleTerms = 25;
  d.spectrumTerms = 200;
  PrepareHankelFilterDesign(d);
}

void GenerateLaplaceHankelFilter(LaplaceFilterDesign& design, int order, double power, double c, int nDec,
                                 LaplaceHankelFilter& filter) {
  PrepareLaplaceFilterDesign(design, order, power, c, nDec);
  filter.taps.assign(kLaplaceTapCount, 0.0);
  for (int k = 0; k < kLaplaceTapCount; ++k) {
    filter.taps[k] = FilterCoefficient(design, (k + kLaplaceFirstTap) * design.spacing);
  }
  filter.nDec = nDec;
  filter.firstIndex = kLaplaceFirstTap;
  filter.lastIndex = kLaplaceLastTap;
  filter.tapCount = kLaplaceTapCount;
}

void InitLaplaceHankelFilter(int order, double power, double c, int nDec, LaplaceHankelFilter& filter) {
  auto design = std::make_unique<LaplaceFilterDesign>();
  GenerateLaplaceHankelFilter(*design, order, power, c, nDec, filter);
}

const LaplaceHankelFilter& SharedLaplaceHankelFilter() {
  // C++ runs this initialiser once even when several threads arrive together; the others wait for
  // it.
  static const LaplaceHankelFilter filter = [] {
    LaplaceHankelFilter f;
    InitLaplaceHankelFilter(1, 0.0, 0.5, 10, f);
    return f;
  }();
  return filter;
}

}  // namespace inversion

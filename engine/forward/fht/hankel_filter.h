// Digital-filter taps for J0/J1 Hankel transforms, computed analytically.
//
// A filter of density n (taps per decade), Bessel order nu and kernel power mu has tap m at the
// abscissa x_m = m * ln(10) / n. Applied as F(r) = (1/r) * sum_m f(exp(x_m) / r) * c_m, the taps give
// F(r) = integral_0^inf f(lambda) J_nu(lambda r) d lambda. Each tap is the log-space kernel
// exp((1+mu) x) J_nu(exp(x)) convolved with a smooth low-pass window, evaluated by a power series with
// residues (left), a Fourier inversion with its periodic images removed (middle) or an asymptotic
// residue sum (right).
#pragma once

#include <array>
#include <complex>
#include <vector>

namespace inversion {

// State of one filter generation; BuildHankelFilter overwrites every field.
struct HankelFilterDesign {
  double nu = 0.0;               // Bessel order
  double mu = 0.0;               // kernel power
  double nyquist = 0.0;          // A = n / (2 ln 10)
  double windowScale = 0.0;      // B = 1 / (2 pi A)
  double tolerance = 1e-16;      // relative stopping tolerance of every sum
  double windowWidth = 1.0;      // W = (2 pi A) B
  double kappa = 0.0;            // window steepness 2 pi^2 / W
  double spacing = 0.0;          // h = ln(10) / n
  double frequencyStep = 0.0;    // hs = 1 / L, L the period of the middle regime
  double period = 0.0;           // L
  double pow2Mu = 1.0;           // 2^mu
  double pow2MinusNu = 1.0;      // 2^-nu
  double gammaNuPlusOne = 1.0;   // Gamma(nu + 1)
  int sampleCount = 0;           // M, frequency samples of the middle regime
  double seriesLimit = 2.0;      // xLow
  double asymptoticLimit = 0.0;  // xHigh
  // Term limits of the power series, the lower and upper pole sums and the middle regime's
  // spectrum sum (at most the sizes of the arrays below).
  int seriesTerms = 30;
  int lowerPoleTerms = 30;
  int upperPoleTerms = 80;
  int spectrumTerms = 800;
  std::array<double, 30> seriesCoeff{};
  std::array<double, 800> windowWeight{};
  std::array<std::complex<double>, 30> lowerPole{};
  std::array<std::complex<double>, 80> upperPole{};
  std::complex<double> centre{};
  std::array<std::complex<double>, 799> spectrum{};
};

// Fills design for (n, nu, mu) and writes taps first..last into taps (taps[m - first]).
// Throws std::length_error when last < first - 1.
void BuildHankelFilter(HankelFilterDesign& design, int n, double nu, double mu, int first, int last,
                       std::vector<double>& taps);

// Samples the window and spectrum tables of a design whose parameters (nu ... asymptoticLimit and
// the term limits) are set; BuildHankelFilter runs it with the FHT parameter set.
void PrepareHankelFilterDesign(HankelFilterDesign& design);

// Complex log-gamma with the imaginary part in (-pi, pi].
std::complex<double> ComplexLogGamma(std::complex<double> z);

// log Phi(u) = logGamma((nu+1+mu)/2 - i pi u) - logGamma((nu+1-mu)/2 + i pi u), imaginary part in (-pi, pi].
std::complex<double> HankelKernelSpectrum(std::complex<double> u, double nu, double mu);

// Tap value at abscissa x by the regime that covers it, and the two outer regimes on their own
// (each is accurate only inside its own range).
double FilterCoefficient(const HankelFilterDesign& design, double x);
double FilterCoefficientSeries(const HankelFilterDesign& design, double x);
double FilterCoefficientAsymptotic(const HankelFilterDesign& design, double x);
double FilterCoefficientMiddle(const HankelFilterDesign& design, double x);

// The J0 and J1 tables of one density, taps -600..300 (tap k at k + 600), kernel power 0.
struct HankelFilterTables {
  static constexpr int kFirstTap = -600;
  static constexpr int kLastTap = 300;
  static constexpr int kTapCount = kLastTap - kFirstTap + 1;
  int density = 0;
  std::vector<double> j0;
  std::vector<double> j1;
};

// Tables of the given density (not positive means 15), built once per process on first use and
// shared read-only by all threads afterwards.
const HankelFilterTables& SharedHankelFilterTables(int density);

}  // namespace inversion

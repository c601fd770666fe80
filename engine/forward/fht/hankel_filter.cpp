/*
 * Turns a filter density, Bessel order and kernel power into a table of taps. BuildHankelFilter
 * derives the scalar parameters, PrepareHankelFilterDesign tabulates window and spectrum from
 * them, and FilterCoefficient then evaluates each abscissa with one of three formulas that only
 * read the design. The order matters, because the tables depend on the spacing, window width and
 * sample count. Spectrum values are kept as complex logarithms and exponentiated inside the sums.
 * Finished J0 and J1 tables are cached per density behind a mutex.
 */
#include "engine/forward/fht/hankel_filter.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace inversion {
namespace {

using cplx = std::complex<double>;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kHalfLog2Pi = 0.9189385332046727;

// Stirling coefficients B_2k / (2k (2k - 1)).
constexpr double kStirling[9] = {1.0 / 12.0,        -1.0 / 360.0, 1.0 / 1260.0,       -1.0 / 1680.0,     1.0 / 1188.0,
                                 -691.0 / 360360.0, 1.0 / 156.0,  -3617.0 / 122400.0, 43867.0 / 244188.0};

// Wraps an angle into (-pi, pi]. The floor step removes whole turns at once, leaving the loops at
// most a final correction: 4 becomes 4 - 2 pi = -2.28. NaN passes through, since both comparisons
// fail.
double ReduceAngle(double d) {
  d -= kTwoPi * std::floor(d / kTwoPi);
  while (d > kPi) d -= kTwoPi;
  while (d <= -kPi) d += kTwoPi;
  return d;
}

cplx Log(cplx w) { return {std::log(std::abs(w)), std::atan2(w.imag(), w.real())}; }

// 1 / w by Smith's scaling through the larger part; NaN for zero or non-finite w.
cplx Reciprocal(cplx w) {
  const double a = w.real(), b = w.imag();
  if (!std::isfinite(a) || !std::isfinite(b) || (a == 0.0 && b == 0.0)) return {NAN, NAN};
  // Dividing by the larger part keeps |r| <= 1 and avoids forming a * a + b * b, which could
  // overflow.
  if (std::fabs(a) >= std::fabs(b)) {
    const double r = b / a, den = a + b * r;
    return {1.0 / den, -r / den};
  }
  const double r = a / b, den = a * r + b;
  return {r / den, -1.0 / den};
}

// Relative size |term / sum|; NaN when the division is undefined, which ends the caller's loop.
double RelativeSize(cplx term, cplx sum) { return std::abs(term * Reciprocal(sum)); }

// Stirling's series for log Gamma(w).
cplx HankelFilterGammaHelper(cplx w) {
  // The series is accurate only for large |w|, so ComplexLogGamma shifts its argument before
  // calling.
  const cplx w2 = w * w;
  if (!std::isfinite(w2.real()) || !std::isfinite(w2.imag()) || (w2.real() == 0.0 && w2.imag() == 0.0)) {
    return {NAN, NAN};
  }
  const cplx inv = Reciprocal(w);
  const cplx inv2 = Reciprocal(w2);
  cplx power = inv;
  cplx series = 0.0;
  for (double c : kStirling) {
    series += c * power;
    power *= inv2;
  }
  return (w - 0.5) * Log(w) - w + kHalfLog2Pi + series;
}

double RealStirling(double t) {
  double sum = (t - 0.5) * std::log(t) - t + kHalfLog2Pi;
  double power = 1.0 / t;
  const double inv2 = power * power;
  for (int k = 0; k < 8; ++k) {
    sum += kStirling[k] * power;
    power *= inv2;
  }
  return sum;
}

// Gamma(nu + 1) by Stirling's series after an upward shift, with reflection for nu + 1 < 0.5.
double GammaNuPlusOne(double nu) {
  const bool reflect = 1.0 + nu < 0.5;
  // Reflection uses Gamma(1 + nu) = pi / (Gamma(-nu) sin(pi (1 + nu))), so t is -nu in that case
  // and at least 0.5 either way.
  const double t = reflect ? -nu : 1.0 + nu;
  double g;
  if (t >= 8.0) {
    g = std::exp(RealStirling(t));
  } else {
    // The shift lifts the Stirling argument into (8, 9], and the product t (t + 1) ... (t + p)
    // undoes it. For nu = 0, t is 1 and p is 7: Gamma(9) = 40320 divided by 8! gives 1.
    const int p = static_cast<int>(std::floor(8.0 - t));
    double product = 1.0;
    for (int i = 0; i <= p; ++i) product *= t + i;
    g = std::exp(RealStirling(t + p + 1)) / product;
  }
  if (reflect) g = kPi / (g * std::sin(kPi * (1.0 + nu)));
  return g;
}

}  // namespace

void PrepareHankelFilterDesign(HankelFilterDesign& d) {
  const double h = d.spacing;
  const double a = d.nyquist;
  const double w = d.windowWidth;
  const double q = std::exp(-kPi / d.windowScale);
  const double f = (1.0 - q * q) * h;
  const double nuMuOne = d.nu + 1.0 + d.mu;
  double b = f;
  for (int k = 0; k < d.seriesTerms; ++k) {
    // The recurrence builds f (-1)^k / (k! (nu + 1) ... (nu + k)), the power-series coefficients
    // of the Bessel function without their common factor.
    if (k > 0) b = -b / (k * (d.nu + k));
    // The divisor is the denominator of windowWeight continued to the imaginary frequency
    // belonging to power k, so series and spectrum sum use the same window.
    d.seriesCoeff[k] = b / (1.0 + q * q + 2.0 * q * std::cos(d.kappa * (nuMuOne / kTwoPi + k / kPi)));
  }
  // The window's denominator vanishes at nyquist -/+ i (j + 0.5) W / pi; the residue sums need the
  // log spectrum at these points.
  for (int j = 0; j < d.lowerPoleTerms; ++j)
    d.lowerPole[j] = HankelKernelSpectrum({a, -(j + 0.5) * w / kPi}, d.nu, d.mu);
  for (int j = 0; j < d.upperPoleTerms; ++j)
    d.upperPole[j] = HankelKernelSpectrum({a, (j + 0.5) * w / kPi}, d.nu, d.mu);
  if (d.sampleCount > 0) {
    const double fw = (1.0 - std::exp(-kTwoPi / d.windowScale)) * h;
    const int count = std::min(d.sampleCount, d.spectrumTerms);
    for (int k = 0; k < count; ++k) {
      const double u = k * d.frequencyStep;
      d.windowWeight[k] = fw / ((std::exp((u - a) * d.kappa) + 1.0) * (std::exp(-(a + u) * d.kappa) + 1.0));
    }
    if (d.sampleCount != 1) {
      // Frequency k is stored at k - 1, because k = 0 is held separately in centre.
      for (int k = 1; k < count; ++k) d.spectrum[k - 1] = HankelKernelSpectrum(k * d.frequencyStep, d.nu, d.mu);
    }
  }
  // At nu + 1 - mu = 0 the dividing gamma function has a pole and the spectrum is zero; exp(-1e35)
  // reproduces that zero without an infinite logarithm.
  d.centre = (1.0 + d.nu - d.mu < 1e-12) ? cplx(-1e35, 0.0) : HankelKernelSpectrum(0.0, d.nu, d.mu);
}

namespace {

cplx PhaseFactor(const HankelFilterDesign& d, double dx) {
  const double arg = kTwoPi * d.nyquist * dx;
  return {std::cos(arg), std::sin(arg)};
}

}  // namespace

cplx ComplexLogGamma(cplx z) {
  const double x = z.real(), y = z.imag();
  int shift = 0;
  // A large imaginary part already makes |z| big enough for Stirling's series. Otherwise the real
  // part is raised above 7.9: z = 0.5 gets shift 8, so the series runs at 8.5 and the logs of 0.5
  // to 7.5 are subtracted.
  if (std::fabs(y) >= 7.9) {
    shift = std::fabs(x) < 1.0 ? 2 : 0;
  } else if (x < 7.9) {
    shift = static_cast<int>(std::floor(7.9 - x)) + 1;
  }
  cplx sum = 0.0;
  for (int i = 0; i < shift; ++i) sum += Log(z + static_cast<double>(i));
  const cplx result = HankelFilterGammaHelper(z + static_cast<double>(shift)) - sum;
  return {result.real(), ReduceAngle(result.imag())};
}

cplx HankelKernelSpectrum(cplx u, double nu, double mu) {
  const cplx iPiU = cplx(0.0, kPi) * u;
  const cplx z1 = (nu + 1.0 - mu) / 2.0 + iPiU;
  const cplx z2 = (nu + 1.0 + mu) / 2.0 - iPiU;
  const cplx g1 = ComplexLogGamma(z1);
  const cplx g2 = ComplexLogGamma(z2);
  // The difference of two wrapped angles can span almost two full turns, so it is wrapped again.
  return {g2.real() - g1.real(), ReduceAngle(g2.imag() - g1.imag())};
}

double FilterCoefficientSeries(const HankelFilterDesign& d, double x) {
  const double dx = x - kLn2;
  // e is (exp(x) / 2)^2, the argument of the Bessel power series. Its alternating terms grow with
  // x: at x = 2 and nu = 0, e is 13.65 and term 3 is about 71 times the first, so cancellation
  // costs digits further right.
  const double e = std::exp(2.0 * dx);
  double s1 = d.seriesCoeff[0];
  double power = 1.0;
  for (int k = 1; k < d.seriesTerms; ++k) {
    power *= e;
    const double term = d.seriesCoeff[k] * power;
    s1 += term;
    // The negated comparison also stops on NaN, which a plain "<=" test would let run on.
    if (!(std::fabs(term / s1) > d.tolerance)) break;
  }
  cplx s2 = 0.0;
  for (int j = 0; j < d.lowerPoleTerms; ++j) {
    const cplx term = std::exp(d.lowerPole[j] + j * 2.0 * d.windowWidth * dx);
    s2 += term;
    if (!(RelativeSize(term, s2) > d.tolerance)) break;
  }
  return std::exp(x * (d.nu + 1.0 + d.mu)) * d.pow2MinusNu * s1 / d.gammaNuPlusOne -
         std::exp(dx * d.windowWidth) * d.pow2Mu * 2.0 * d.windowScale * (s2 * PhaseFactor(d, dx)).imag();
}

double FilterCoefficientAsymptotic(const HankelFilterDesign& d, double x) {
  const double dx = x - kLn2;
  cplx s3 = 0.0;
  // Successive terms carry an extra exp(-2 W dx), so this sum suits large x, where the power
  // series fails.
  for (int j = 0; j < d.upperPoleTerms; ++j) {
    const cplx term = std::exp(d.upperPole[j] - j * 2.0 * d.windowWidth * dx);
    s3 += term;
    if (!(RelativeSize(term, s3) > d.tolerance)) break;
  }
  return std::exp(-dx * d.windowWidth) * d.pow2Mu * 2.0 * d.windowScale * (s3 * PhaseFactor(d, dx)).imag();
}

double FilterCoefficientMiddle(const HankelFilterDesign& d, double x) {
  const double dx = x - kLn2;
  const double hs = d.frequencyStep;
  const double l = d.period;
  const double w = d.windowWidth;
  const double nuMuOne = d.nu + 1.0 + d.mu;
  const cplx c = PhaseFactor(d, dx);

  // Trapezoidal Fourier inversion: the tap summed over all shifts x + j L.
  const int r = static_cast<int>(std::floor(d.nyquist / hs));
  const int kMax = std::min(std::max(d.sampleCount, 1), d.spectrumTerms) - 1;
  cplx s = 0.0;
  for (int k = 1; k <= kMax; ++k) {
    const cplx term = d.windowWeight[k] * std::exp(d.spectrum[k - 1] + cplx(0.0, kTwoPi * k * hs * dx));
    s += term;
    // The stopping test starts only at k = r + 2, beyond the window edge at nyquist; a small term
    // before that says nothing about the later ones.
    if (k + 1 > r + 2 && !(RelativeSize(term, s) > d.tolerance)) break;
  }
  // Negative frequencies are complex conjugates of the positive ones, hence twice the real part
  // plus the single k = 0 term.
  const double total = hs * d.pow2Mu * (d.windowWeight[0] * std::exp(d.centre).real() + 2.0 * s.real());

  // Images j != 0 in closed form: power series at x - jL, poles at x -/+ jL.
  const double a = std::exp(-nuMuOne * l);
  double aImg = d.seriesCoeff[0] / (1.0 - a);
  for (int k = 1; k < d.seriesTerms; ++k) {
    const double term = d.seriesCoeff[k] * std::exp(2.0 * k * (dx - l)) / (1.0 - a * std::exp(-2.0 * k * l));
    aImg += term;
    if (!(std::fabs(term / aImg) > d.tolerance)) break;
  }
  const double i1 = std::exp(nuMuOne * (x - l)) * aImg * d.pow2MinusNu / d.gammaNuPlusOne;

  const double rr = std::exp(-2.0 * w / hs);
  // rho is the damping and phase of one period's shift to the left, sigma below the same to the
  // right; rj adds the extra damping of pole j.
  const cplx rho = std::exp(cplx(-l * w, -l * kTwoPi * d.nyquist));
  cplx lower = 0.0;
  double rj = 1.0;
  for (int j = 0; j < d.lowerPoleTerms; ++j) {
    const cplx term = std::exp(d.lowerPole[j] + j * 2.0 * w * (dx - l)) / (1.0 - rho * rj);
    lower += term;
    rj *= rr;
    if (!(RelativeSize(term, lower) > d.tolerance)) break;
  }
  const double p = (c * rho * lower).imag();

  const cplx sigma = std::exp(cplx(-l * w, l * kTwoPi * d.nyquist));
  cplx upper = 0.0;
  rj = 1.0;
  for (int j = 0; j < d.upperPoleTerms; ++j) {
    const cplx term = std::exp(d.upperPole[j] - j * 2.0 * w * (l + dx)) / (1.0 - sigma * rj);
    upper += term;
    rj *= rr;
    if (!(RelativeSize(term, upper) > d.tolerance)) break;
  }
  const double qv = (sigma * c * upper).imag();

  const double scale = d.windowScale * d.pow2Mu;
  // Left images follow the series formula, i1 minus its pole part, and right images the asymptotic
  // one. Subtracting both gives p a plus sign and qv a minus sign.
  return total - i1 + 2.0 * (std::exp(w * dx) * scale * p - std::exp(-w * dx) * scale * qv);
}

double FilterCoefficient(const HankelFilterDesign& d, double x) {
  if (d.seriesLimit >= x) return FilterCoefficientSeries(d, x);
  if (x >= d.asymptoticLimit) return FilterCoefficientAsymptotic(d, x);
  return FilterCoefficientMiddle(d, x);
}

void BuildHankelFilter(HankelFilterDesign& d, int n, double nu, double mu, int first, int last,
                       std::vector<double>& taps) {
  // The reset also discards any tolerance or term limits the caller had set in d.
  d = HankelFilterDesign{};
  d.nu = nu;
  d.mu = mu;
  d.nyquist = n == 0 ? 0.0 : n * 0.21714724095162588;
  d.windowScale = 0.15915494309189535 / d.nyquist;
  d.windowWidth = (kTwoPi * d.nyquist) * d.windowScale;
  d.kappa = 19.739208802178716 / d.windowWidth;
  d.spacing = 0.5 / d.nyquist;
  d.pow2Mu = std::exp(mu * kLn2);
  d.pow2MinusNu = std::exp(-nu * kLn2);
  d.gammaNuPlusOne = GammaNuPlusOne(nu);
  d.seriesLimit = 2.0;
  d.asymptoticLimit = 5.08 * std::pow(d.nyquist, 0.0625);
  const double invH = 1.0 / d.spacing;
  // The period exceeds asymptoticLimit - 2 by more than one spacing, so from the middle range
  // every image lands in an outer regime, as the closed forms require. For n = 15 it is (35 - 13 +
  // 2) * 0.1535 = 3.68 against 3.47, giving 22 frequency samples.
  d.period = (std::trunc(d.asymptoticLimit * invH) - std::trunc(invH * 2.0) + 2.0) * d.spacing;
  d.frequencyStep = 1.0 / d.period;
  d.sampleCount = static_cast<int>(std::trunc((d.windowScale * 15.915494309189535 + 1.0) * d.nyquist * d.period)) + 1;
  PrepareHankelFilterDesign(d);

  // last = first - 1 is accepted and yields an empty table.
  const long size = static_cast<long>(last) - first + 1;
  if (size < 0) throw std::length_error("BuildHankelFilter: the tap range ends before it begins.");
  taps.assign(static_cast<std::size_t>(size), 0.0);
  for (int m = first; m <= last; ++m) taps[m - first] = FilterCoefficient(d, m * d.spacing);
}

const HankelFilterTables& SharedHankelFilterTables(int density) {
  if (density <= 0) density = 15;
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<const HankelFilterTables>> cache;
  // The lock is held while building, so a first request for one density also delays callers asking
  // for others.
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = cache[density];
  if (!slot) {
    auto tables = std::make_unique<HankelFilterTables>();
    tables->density = density;
    // The design is about 21 kB of arrays, kept off the stack and reused for both orders.
    auto design = std::make_unique<HankelFilterDesign>();
    BuildHankelFilter(*design, density, 0.0, 0.0, HankelFilterTables::kFirstTap, HankelFilterTables::kLastTap,
                      tables->j0);
    BuildHankelFilter(*design, density, 1.0, 0.0, HankelFilterTables::kFirstTap, HankelFilterTables::kLastTap,
                      tables->j1);
    // Publishing comes last: if a build throws, the slot stays empty and the next call retries.
    // Entries are never erased, so returned references stay valid after the lock is released.
    slot = std::move(tables);
  }
  return *slot;
}

}  // namespace inversion

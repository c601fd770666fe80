/*
 * Evaluates the Cole-Cole model with its analytic derivatives for one layer and one Laplace value,
 * and tabulates the conductivity alone for a stack of layers at the Gaver-Stehfest terms of one
 * time.
 */
#include "engine/forward/fht/ip_conductivity.h"

#include <cmath>

namespace inversion {

ColeColeConductivity ColeCole(double sigma0, double m, double tau, double c, double s) {
  const double x = s * tau;
  double power = 0.0, e = 1.0, logX = 0.0;
  if (tau > 0.0 && c > 0.0 && x > 0.0) {
    logX = std::log(x);
    power = std::pow(x, c);
    e = 1.0 / (1.0 + power);
  }
  // d is (s tau)^c / (1 + (s tau)^c), and 0 without dispersion. For s tau = 1 and m = 0.5, e = d =
  // 0.5, g = 0.75 and sigma = sigma0 / 0.75.
  const double d = 1.0 - e;
  const double g = 1.0 - d * m;
  ColeColeConductivity r;
  // The negated comparison also sends a NaN g this way; the derivatives keep their zero defaults.
  if (!(g > kColeColeFloor)) {
    r.sigma = sigma0 * 1e12;
    return r;
  }
  const double inverse = 1.0 / g;
  const double g2 = g * g;
  r.sigma = sigma0 * inverse;
  r.dSigma0 = inverse;
  r.dCharge = sigma0 * d / g2;
  r.dTau = tau > 0.0 ? sigma0 * m * c * power * e * e / (tau * g2) : 0.0;
  r.dPower = sigma0 * m * power * e * e * logX / g2;
  return r;
}

double IpValue(const std::vector<double>& values, int i) {
  return i >= 0 && static_cast<std::size_t>(i) < values.size() ? values[i] : 0.0;
}

void FillIpConductivityTable(IpConductivityTable& table, const double* conductivity, int layerCount,
                             const EarthModel& model, const StehfestTimeTerms& terms) {
  table.t = terms.t;
  table.sigma.fill(0.0);
  // Also leaves for a NaN time, with the table already zeroed.
  if (!(terms.t > 0.0)) return;
  for (int j = 0; j < layerCount && j < MAX_LAYERS; ++j) {
    const double m = IpValue(model.ipCharge, j), tau = IpValue(model.ipTau, j), c = IpValue(model.ipPower, j);
    for (int k = 0; k < kStehfestTerms; ++k) {
      table.sigma[j * kStehfestTerms + k] = ColeCole(conductivity[j], m, tau, c, terms.s[k]).sigma;
    }
  }
}

}  // namespace inversion

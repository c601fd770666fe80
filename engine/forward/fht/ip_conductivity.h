// Cole-Cole induced polarisation of a layer in the Laplace domain: rho(s) = rho0 (1 - m (1 - 1 / (1 +
// (s tau)^c))) for real s, sigma(s) = 1 / rho(s), and its partial derivatives, tabulated for the 16
// Gaver-Stehfest values of one time.
#pragma once

#include <array>

#include "engine/forward/fht/fht_kernel.h"
#include "engine/forward/forward_records.h"

namespace inversion {

// Below this the denominator G = 1 - m (1 - 1 / (1 + (s tau)^c)) is taken as 1e-12.
inline constexpr double kColeColeFloor = 1e-12;

// sigma(s) of one layer and its derivatives with respect to sigma0, m, tau and c.
struct ColeColeConductivity {
  double sigma = 0.0;
  double dSigma0 = 0.0;
  double dCharge = 0.0;
  double dTau = 0.0;
  double dPower = 0.0;
};

// No dispersion unless tau > 0, c > 0 and s tau > 0. G <= 1e-12 (or NaN) gives sigma = 1e12 sigma0
// and zero derivatives; m = 0 gives sigma0 exactly.
ColeColeConductivity ColeCole(double sigma0, double m, double tau, double c, double s);

// Entry i of an IP vector of the model, 0 where the vector is shorter.
double IpValue(const std::vector<double>& values, int i);

// Conductivities of every layer at the Laplace values s_k = k ln2 / t, k = 1..16: layer j, term k at
// j * 16 + k - 1 (the term-lane layout of the kernels).
struct IpConductivityTable {
  double t = 0.0;
  std::array<double, MAX_LAYERS * kStehfestTerms> sigma{};
};

// Fills the table for time t from the DC conductivities (layerCount of them) and the model's IP
// vectors; all zero for t <= 0.
void FillIpConductivityTable(IpConductivityTable& table, const double* conductivity, int layerCount,
                             const EarthModel& model, const StehfestTimeTerms& terms);

}  // namespace inversion

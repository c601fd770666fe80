/*
 * Computes the layered-earth response and its layer derivatives by an adjoint method. For each
 * abscissa a forward recursion stores u, the attenuations, the reflections R_j and the inverse
 * denominators; a sweep from the top interface downward then carries the sensitivity of R0 through
 * these tables and yields the layer rows together. The sixteen term values of a row are summed and
 * scaled by the source-receiver factor. The workspace must be prepared for the layers first; it
 * caches the terms and the Cole-Cole tables per time, so it is mutable state that concurrent calls
 * must not share.
 */
#include "engine/forward/fht/layer_sensitivity.h"

#include <algorithm>
#include <cmath>

#include "engine/forward/fht/ip_conductivity.h"
#include "engine/forward/fht/reflection_recursion.h"

namespace inversion {
namespace {

// Half of mu0 = 4 pi 1e-7, for the chain factor du/dsigma = mu0 s / (2 u).
constexpr double kHalfMu0 = 6.283185307179585e-7;

// Rejects a NaN time too, and a layer count other than the one the workspace was prepared for. On
// failure it clears just the response and conductivity rows; the caller clears the full set.
bool ValidInput(const double* lambdas, int v, double t, int n, double* out, const LayerSensitivityWorkspace& w) {
  (void)lambdas;
  if (t > 0.0 && n >= 1 && v >= 1 && w.layerCount >= 1 && w.layerCount == n) return true;
  if (v > 0 && n >= 0) std::fill(out, out + static_cast<std::size_t>(n + 1) * v, 0.0);
  return false;
}

// The recursion of one abscissa into the workspace tables, R_j and the inverse denominators included;
// bottom[b] receives the slot where block b starts with R = 0.
void LaneForward(LayerSensitivityWorkspace& w, double lambda, const Lanes* beta, int* bottom) {
  const std::size_t slots = w.conductivity.size() * kStehfestTerms;
  for (auto* v : {&w.termU, &w.termE, &w.termR, &w.termInvD}) v->resize(slots);
  double* sigma = w.termSigma.data();
  // The tables point into the workspace vectors, so they are set after the resizing, which may
  // move the storage.
  ReflectionTables tables;
  tables.u = w.termU.data();
  tables.attenuation = w.termE.data();
  tables.reflection = w.termR.data();
  tables.inverseDenominator = w.termInvD.data();
  Lanes r0[kTermGroups] = {};
  const auto sigmaLanes = [&](int j, int g) { return LoadLanes(TermSlot(sigma, j, g)); };
  // The second function gives u_j^2 - u_(j+1)^2 straight from the conductivities, which avoids the
  // cancellation of subtracting nearly equal u. Divided by (u_j + u_(j+1))^2 it is the interface
  // coefficient: u = 3 over u = 1 gives 8 / 16 = 0.5, the same as 2 / 4.
  ReflectionRecursion(
      lambda, w.thickness.data(), w.layerCount, [&](int j, int g) { return beta[g] * sigmaLanes(j, g); },
      [&](int j, int g) { return beta[g] * (sigmaLanes(j, g) - sigmaLanes(j + 1, g)); }, tables, r0);
  for (int b = 0; b < kStehfestBlocks; ++b) bottom[b] = tables.start[b];
}

void LoadBeta(const StehfestTimeTerms& terms, Lanes* beta) {
  for (int g = 0; g < kTermGroups; ++g) beta[g] = LoadLanes(&terms.beta[g * kLaneCount]);
}

// The Cole-Cole conductivities and chain factors of every layer for the terms of the time; the
// powers and logarithms are formed once per layer and term, not per abscissa.
void FillIpTermTables(LayerSensitivityWorkspace& w) {
  if (w.chainTime == w.terms.t) return;
  w.chainTime = w.terms.t;
  const int n = w.layerCount;
  // Factor p of layer j starts at (4 j + p) * 16, so the m factor of layer 2 starts at 144. The
  // block of slot 0 stays zero.
  w.termChain.assign(static_cast<std::size_t>(4 * (n + 1)) * kStehfestTerms, 0.0);
  for (int j = 1; j <= n; ++j) {
    for (int k = 0; k < kStehfestTerms; ++k) {
      const ColeColeConductivity c =
          ColeCole(w.conductivity[j], IpValue(w.ipCharge, j), IpValue(w.ipTau, j), IpValue(w.ipPower, j), w.terms.s[k]);
      // Replaces the DC value stored by the preparation. Without IP vectors the parameters read as
      // 0, so sigma stays sigma0 and the factors are 1, 0, 0, 0.
      w.termSigma[j * kStehfestTerms + k] = c.sigma;
      const double chain[4] = {c.dSigma0, c.dCharge, c.dTau, c.dPower};
      for (int p = 0; p < 4; ++p) w.termChain[(4 * j + p) * kStehfestTerms + k] = chain[p];
    }
  }
}

}  // namespace

void PrepareLayerSensitivityBuffers(LayerSensitivityWorkspace& w, const std::vector<double>& conductivities,
                                    const std::vector<double>& thicknesses, const EarthModel* ipModel) {
  const int n = static_cast<int>(conductivities.size());
  for (auto* v : {&w.ipCharge, &w.ipTau, &w.ipPower, &w.termChain}) v->clear();
  // A valid time is positive, so 0 matches none: the next IP call rebuilds the tables for the new
  // layers even at an unchanged time.
  w.chainTime = 0.0;
  if (n <= 0) {
    w.layerCount = 0;
    w.conductivity.clear();
    w.thickness.clear();
    return;
  }
  // Layers count from 1. Slot 0 is the half-space above them, with zero conductivity and zero
  // thickness; the last layer's thickness also stays 0, so thicknesses needs n - 1 entries.
  w.conductivity.assign(n + 1, 0.0);
  w.thickness.assign(n + 1, 0.0);
  for (int j = 1; j <= n; ++j) w.conductivity[j] = conductivities[j - 1];
  for (int j = 1; j < n; ++j) w.thickness[j] = thicknesses[j - 1];
  w.termSigma.assign(static_cast<std::size_t>(n + 1) * kStehfestTerms, 0.0);
  // Without IP the conductivity is the same in all sixteen terms, which lets the sweep read one
  // table in both cases.
  for (int j = 1; j <= n; ++j) std::fill_n(w.termSigma.begin() + j * kStehfestTerms, kStehfestTerms, w.conductivity[j]);
  if (ipModel != nullptr) {
    for (auto* v : {&w.ipCharge, &w.ipTau, &w.ipPower}) v->assign(n + 1, 0.0);
    for (int j = 1; j <= n; ++j) {
      w.ipCharge[j] = IpValue(ipModel->ipCharge, j - 1);
      w.ipTau[j] = IpValue(ipModel->ipTau, j - 1);
      w.ipPower[j] = IpValue(ipModel->ipPower, j - 1);
    }
  }
  w.terms = StehfestTimeTerms{};
  w.layerCount = n;
}

int SensitivityRowCount(int n, SensitivityRows rows) {
  // Three layers with all groups take 4 + 2 + 1 + 9 = 16 rows.
  return n + 1 + (rows.thickness ? std::max(n - 1, 0) : 0) + (rows.txHeight ? 1 : 0) + (rows.ip ? 3 * n : 0);
}

// Conductivities and thicknesses come from the workspace; params supplies the cutoffs and the
// inputs of the source-receiver factor. Output row r of abscissa i goes to out[r * v + i].
void LayerSensitivityKernel(const double* lambdas, int v, double t, int n, double* out, LayerSensitivityWorkspace& w,
                            const FhtKernelParams& params, SensitivityRows rows) {
  const int rowCount = SensitivityRowCount(n, rows);
  if (!ValidInput(lambdas, v, t, n, out, w)) {
    if (v > 0 && n >= 0) std::fill(out, out + static_cast<std::size_t>(rowCount) * v, 0.0);
    return;
  }
  // Must precede the IP tables, which are formed from the Laplace values in w.terms and keyed by
  // its time.
  if (w.terms.t != t) w.terms = PrepareStehfestTimeTerms(t, params.cutoffs);
  const StehfestTimeTerms& terms = w.terms;
  if (rows.ip) FillIpTermTables(w);
  w.rowTerms.resize(static_cast<std::size_t>(rowCount) * kStehfestTerms);
  double* sigma = w.termSigma.data();
  const double* h = w.thickness.data();
  double* rowTerms = w.rowTerms.data();
  // With three layers and all groups, thickness takes rows 4 and 5, TxHeight row 6 and the IP
  // parameters rows 7 to 15.
  const int thicknessRow = n + 1;
  const int txHeightRow = thicknessRow + (rows.thickness ? n - 1 : 0);
  const int ipRow = txHeightRow + (rows.txHeight ? 1 : 0);
  Lanes beta[kTermGroups], weight[kTermGroups], halfMu0S[kTermGroups];
  LoadBeta(terms, beta);
  for (int g = 0; g < kTermGroups; ++g) {
    weight[g] = LoadLanes(&terms.weight[g * kLaneCount]);
    halfMu0S[g] = LoadLanes(&terms.s[g * kLaneCount]) * kHalfMu0;
  }
  for (int i = 0; i < v; ++i) {
    const double lambda = lambdas[i];
    // Per block of terms, the slot below which nothing reaches R0; R there is taken as 0.
    int bottoms[kStehfestBlocks];
    LaneForward(w, lambda, beta, bottoms);
    double* U = w.termU.data();
    double* R = w.termR.data();
    double* invD = w.termInvD.data();
    // Downward adjoint sweep of rho_j = w_k dR0/dR_j. With q = a / d and Y = D / d, the factors
    // E (1 - q^2) / Y^2, E (1 - R^2) / Y^2 and dq/du = -2 q / sum need no further division.
    for (int g = 0; g < kTermGroups; ++g) {
      const int bottom = bottoms[BlockOfGroup(g)];
      Lanes rho = weight[g];
      // Each interface touches two layers. The carries hold what the interface above contributes
      // to the current layer, directly through sigma and through u.
      Lanes carryS{}, carryU{};
      StoreLanes(rowTerms + g * kLaneCount, rho * LoadLanes(TermSlot(R, 0, g)));
      for (int j = 0; j < bottom; ++j) {
        const Lanes uj = LoadLanes(TermSlot(U, j, g));
        const Lanes sum = uj + LoadLanes(TermSlot(U, j + 1, g));
        const Lanes d = sum * sum;
        const Lanes a = beta[g] * (LoadLanes(TermSlot(sigma, j, g)) - LoadLanes(TermSlot(sigma, j + 1, g)));
        const Lanes below = LoadLanes(TermSlot(R, j + 1, g));
        const Lanes inv = LoadLanes(TermSlot(invD, j, g));
        const Lanes t1 = LoadLanes(TermSlot(w.termE.data(), j, g)) * rho * inv * inv;
        const Lanes g1 = t1 * (1.0 - below * below);
        // Sigma enters q = a / sum^2 twice: directly through a, which gives c, and through u in
        // the sum, which gives du. Keeping the shares apart lets one division by u convert the
        // whole u part at the end.
        const Lanes c = beta[g] * g1 * d;
        const Lanes du = -2.0 * a * g1 * sum;
        const Lanes rj = LoadLanes(TermSlot(R, j, g));
        // R_j carries exp(-2 h_j u_j): dR_j/du_j adds -2 h_j R_j, dR_j/dh_j is -2 u_j R_j.
        const Lanes aS = carryS + c;
        const Lanes aU = carryU - 2.0 * h[j] * rho * rj + du;
        // Slot 0 is no layer parameter, and row 0 already holds the response.
        if (j >= 1) {
          StoreLanes(rowTerms + j * kStehfestTerms + g * kLaneCount, aS + GuardedQuotient(halfMu0S[g] * aU, uj));
          if (rows.thickness && j < n) {
            StoreLanes(rowTerms + (thicknessRow + j - 1) * kStehfestTerms + g * kLaneCount, -2.0 * uj * rj * rho);
          }
        }
        // The layer below enters a with the opposite sign but the sum with the same sign, so c
        // changes sign and du does not.
        carryS = Lanes{} - c;
        carryU = du;
        // This is rho times dR_j/dR_(j+1), so the next pass starts with the sensitivity of R0 to
        // R_(j+1). It has to follow the uses of the old rho above.
        rho = t1 * (d * d - a * a);
      }
      // The slot where the recursion starts: only its interface above acts on it.
      if (bottom >= 1) {
        const Lanes ub = LoadLanes(TermSlot(U, bottom, g));
        StoreLanes(rowTerms + bottom * kStehfestTerms + g * kLaneCount,
                   carryS + GuardedQuotient(halfMu0S[g] * carryU, ub));
        // R is 0 in this slot, so its thickness has no effect on the response.
        if (rows.thickness && bottom < n) {
          StoreLanes(rowTerms + (thicknessRow + bottom - 1) * kStehfestTerms + g * kLaneCount, Lanes{});
        }
      }
      // rowTerms is reused for the next abscissa, whose recursion may start at another slot, so
      // the unreached layers need explicit zeros to replace old values.
      for (int j = bottom + 1; j <= n; ++j) {
        StoreLanes(rowTerms + j * kStehfestTerms + g * kLaneCount, Lanes{});
        if (rows.thickness && j < n)
          StoreLanes(rowTerms + (thicknessRow + j - 1) * kStehfestTerms + g * kLaneCount, Lanes{});
      }
    }
    // With IP the conductivity rows hold d/d sigma_j(s_k), which the chain rule carries to the layer
    // parameters.
    if (rows.ip) {
      for (int j = 1; j <= n; ++j) {
        double* kappa = rowTerms + j * kStehfestTerms;
        const double* chain = w.termChain.data() + 4 * j * kStehfestTerms;
        // The m, tau and c rows need the unscaled kappa, so they are formed before kappa itself
        // becomes the sigma0 derivative. With three layers and ipRow = 7, tau of layer 3 goes to
        // row 7 + 3 + 3 - 1 = 12.
        for (int p = 1; p < 4; ++p) {
          double* row = rowTerms + (ipRow + (p - 1) * n + j - 1) * kStehfestTerms;
          for (int k = 0; k < kStehfestTerms; ++k) row[k] = kappa[k] * chain[p * kStehfestTerms + k];
        }
        for (int k = 0; k < kStehfestTerms; ++k) kappa[k] *= chain[k];
      }
    }
    const double factor = SourceReceiverFactor(lambda, t, params);
    for (int row = 0; row < rowCount; ++row) {
      // This row has no term values in rowTerms; it is derived below from the finished response in
      // row 0.
      if (rows.txHeight && row == txHeightRow) continue;
      const double* terms16 = rowTerms + row * kStehfestTerms;
      double total = 0.0;
      // Adding term by term rather than lane by lane keeps the rounding independent of the lane
      // width.
      for (int k = 0; k < kStehfestTerms; ++k) total += terms16[k];
      out[row * v + i] = total * factor;
    }
    // Every height term is exp(-lambda (z_tx + z_rx)): raising both by dz changes it by -2 lambda dz.
    if (rows.txHeight) out[txHeightRow * v + i] = -2.0 * lambda * out[i];
  }
}

LayerSensitivityTransformKernel::LayerSensitivityTransformKernel(const FhtKernelParams& params, SensitivityRows rows)
    : params_(params), rows_(rows) {
  // The layer values are copied into the workspace here, so later changes to the arrays behind
  // params do not reach its conductivities and thicknesses. No IP model is passed.
  std::vector<double> sigma(params.conductivity, params.conductivity + params.layerCount);
  std::vector<double> thick(params.thickness, params.thickness + std::max(params.layerCount - 1, 0));
  PrepareLayerSensitivityBuffers(workspace_, sigma, thick);
}

void LayerSensitivityTransformKernel::Evaluate(const double* lambdas, int count, double t, double* out) {
  LayerSensitivityKernel(lambdas, count, t, params_.layerCount, out, workspace_, params_, rows_);
}

}  // namespace inversion

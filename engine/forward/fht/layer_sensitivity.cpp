#include "engine/forward/fht/layer_sensitivity.h"

#include <algorithm>
#include <cmath>

#include "engine/forward/deterministic_exp.h"

namespace inversion {
namespace {

constexpr double kHalfMu0 = 6.283185307179585e-7;

// Upward recursion of one Gaver-Stehfest term for one abscissa; fills the slot tables.
void Recursion(LayerSensitivityWorkspace& w, int n, double lambda2, double beta) {
  const double* sigma = w.conductivity.data();
  const double* h = w.thickness.data();
  double* u = w.u.data();
  double* r = w.reflection.data();
  double* e = w.attenuation.data();
  double* q = w.interface.data();  // q[j]: interface between slots j and j + 1
  u[n] = std::sqrt(lambda2 + beta * sigma[n]);
  r[n] = 0.0;
  e[n] = 1.0;
  for (int j = n - 1; j >= 0; --j) {
    u[j] = std::sqrt(lambda2 + beta * sigma[j]);
    const double s2 = (u[j] + u[j + 1]) * (u[j] + u[j + 1]);
    q[j] = s2 > 0.0 ? beta * (sigma[j] - sigma[j + 1]) / s2 : 0.0;
    e[j] = DeterministicExp(-2.0 * h[j] * u[j]);
    const double y = 1.0 + q[j] * r[j + 1];
    r[j] = y != 0.0 ? e[j] * (q[j] + r[j + 1]) / y : 0.0;
  }
}

bool ValidInput(const double* lambdas, int v, double t, int n, double* out, const LayerSensitivityWorkspace& w) {
  (void)lambdas;
  if (t > 0.0 && n >= 1 && v >= 1 && w.layerCount >= 1 && w.layerCount == n) return true;
  if (v > 0 && n >= 0) std::fill(out, out + static_cast<std::size_t>(n + 1) * v, 0.0);
  return false;
}

void ApplySourceReceiverFactor(const double* lambdas, int v, double t, int n, double* out,
                               const FhtKernelParams& params) {
  for (int i = 0; i < v; ++i) {
    const double factor = SourceReceiverFactor(lambdas[i], t, params);
    for (int row = 0; row <= n; ++row) out[row * v + i] *= factor;
  }
}

}  // namespace

void PrepareLayerSensitivityBuffers(LayerSensitivityWorkspace& w, const std::vector<double>& conductivities,
                                    const std::vector<double>& thicknesses) {
  const int n = static_cast<int>(conductivities.size());
  if (n <= 0) {
    w.layerCount = 0;
    w.conductivity.clear();
    w.thickness.clear();
    return;
  }
  w.conductivity.assign(n + 1, 0.0);
  w.thickness.assign(n + 1, 0.0);
  for (int j = 1; j <= n; ++j) w.conductivity[j] = conductivities[j - 1];
  for (int j = 1; j < n; ++j) w.thickness[j] = thicknesses[j - 1];
  for (auto* v : {&w.u, &w.reflection, &w.attenuation, &w.interface, &w.adjointR, &w.adjointU, &w.adjointSigma}) {
    v->assign(n + 1, 0.0);
  }
  w.layerCount = n;
}

void LayerSensitivityKernel(const double* lambdas, int v, double t, int n, double* out, LayerSensitivityWorkspace& w,
                            const FhtKernelParams& params) {
  if (!ValidInput(lambdas, v, t, n, out, w)) return;
  std::fill(out, out + static_cast<std::size_t>(n + 1) * v, 0.0);
  const auto& weights = StehfestWeights();
  const double* h = w.thickness.data();
  double* u = w.u.data();
  double* r = w.reflection.data();
  double* e = w.attenuation.data();
  double* q = w.interface.data();
  double* aR = w.adjointR.data();
  double* aU = w.adjointU.data();
  double* aS = w.adjointSigma.data();
  for (int k = 1; k <= kStehfestTerms; ++k) {
    const double s = k * kLn2 / t;
    const double beta = s * kMu0;
    const double lowPass = params.cutoffs != nullptr ? LowPassFactor(s, *params.cutoffs) : 1.0;
    const double wk = -weights[k - 1] * lowPass / s;
    for (int i = 0; i < v; ++i) {
      Recursion(w, n, lambdas[i] * lambdas[i], beta);
      out[i] += wk * r[0];
      std::fill(aR, aR + n + 1, 0.0);
      std::fill(aU, aU + n + 1, 0.0);
      std::fill(aS, aS + n + 1, 0.0);
      aR[0] = wk;
      for (int j = 0; j < n; ++j) {
        const double rho = aR[j];
        if (rho == 0.0) continue;
        const double y = 1.0 + q[j] * r[j + 1];
        if (y == 0.0) continue;
        const double invY = 1.0 / y;
        const double b = e[j] * rho * invY * invY;
        aR[j + 1] += b * (1.0 - q[j] * q[j]);
        aU[j] -= 2.0 * h[j] * rho * r[j];  // R_j carries exp(-2 h_j u_j)
        const double sum = u[j] + u[j + 1];
        if (!(sum * sum > 0.0)) continue;
        const double invSum = 1.0 / sum;
        const double g = b * (1.0 - r[j + 1] * r[j + 1]);
        const double c = beta * g * invSum * invSum;
        aS[j] += c;
        aS[j + 1] -= c;
        const double d = -2.0 * q[j] * g * invSum;
        aU[j] += d;
        aU[j + 1] += d;
      }
      for (int j = 1; j <= n; ++j) {
        double value = aS[j];
        if (u[j] != 0.0) value += kHalfMu0 * s * aU[j] / u[j];
        out[j * v + i] += value;
      }
    }
  }
  ApplySourceReceiverFactor(lambdas, v, t, n, out, params);
}

void WideLayerSensitivityKernel(const double* lambdas, int v, double t, int n, double* out,
                                LayerSensitivityWorkspace& w, const FhtKernelParams& params) {
  if (!ValidInput(lambdas, v, t, n, out, w)) return;
  std::fill(out, out + static_cast<std::size_t>(n + 1) * v, 0.0);
  const auto& weights = StehfestWeights();
  const double* h = w.thickness.data();
  double* u = w.u.data();
  double* r = w.reflection.data();
  double* e = w.attenuation.data();
  double* q = w.interface.data();
  auto ratio = [](double num, double s) { return s * s > 0.0 ? num / (s * s) : 0.0; };
  for (int k = 1; k <= kStehfestTerms; ++k) {
    const double s = k * kLn2 / t;
    const double beta = s * kMu0;
    const double lowPass = params.cutoffs != nullptr ? LowPassFactor(s, *params.cutoffs) : 1.0;
    const double wk = -weights[k - 1] * lowPass / s;
    for (int i = 0; i < v; ++i) {
      Recursion(w, n, lambdas[i] * lambdas[i], beta);
      out[i] += wk * r[0];
      for (int layer = 1; layer <= n; ++layer) {
        // Derivative of R_{layer-1} with respect to u_layer.
        const double qUp = ratio(-2.0 * u[layer - 1], u[layer - 1] + u[layer]);
        const double yUp = 1.0 + q[layer - 1] * r[layer];
        double g;
        if (layer < n) {
          const double p = ratio(2.0 * u[layer + 1], u[layer] + u[layer + 1]);
          const double y = 1.0 + q[layer] * r[layer + 1];
          const double dR = (y != 0.0 ? e[layer] * (1.0 - r[layer + 1] * r[layer + 1]) * p / (y * y) : 0.0) -
                            2.0 * h[layer] * r[layer];
          g = yUp != 0.0
                  ? e[layer - 1] * ((1.0 - q[layer - 1] * q[layer - 1]) * dR + (1.0 - r[layer] * r[layer]) * qUp) /
                        (yUp * yUp)
                  : 0.0;
        } else {
          g = e[n - 1] * qUp;
        }
        for (int j = layer - 2; j >= 0; --j) {
          const double y = 1.0 + q[j] * r[j + 1];
          g = y != 0.0 ? g * (1.0 - q[j] * q[j]) * e[j] / (y * y) : 0.0;
        }
        g = u[layer] != 0.0 ? g * kHalfMu0 * s / u[layer] : 0.0;
        out[layer * v + i] += wk * g;
      }
    }
  }
  ApplySourceReceiverFactor(lambdas, v, t, n, out, params);
}

LayerSensitivityTransformKernel::LayerSensitivityTransformKernel(const FhtKernelParams& params, bool wide)
    : params_(params), wide_(wide) {
  std::vector<double> sigma(params.conductivity, params.conductivity + params.layerCount);
  std::vector<double> thick(params.thickness, params.thickness + std::max(params.layerCount - 1, 0));
  PrepareLayerSensitivityBuffers(workspace_, sigma, thick);
}

void LayerSensitivityTransformKernel::Evaluate(const double* lambdas, int count, double t, double* out) {
  if (wide_) {
    WideLayerSensitivityKernel(lambdas, count, t, params_.layerCount, out, workspace_, params_);
  } else {
    LayerSensitivityKernel(lambdas, count, t, params_.layerCount, out, workspace_, params_);
  }
}

}  // namespace inversion

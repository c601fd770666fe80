/*
 * Turns constraint factors and parameter ranges into numeric weights. A factor f becomes a
 * tolerance u, which is ln f for log-scaled parameters and (f - 1) times a scale for linear ones,
 * and the weight is 1 / u^2. BasicConstraintWeight does this for one factor; ComputePriorWeights
 * does it along the vectors of BuildPriorFactorVector and BuildLinearParameterScale, which must
 * share the numbering position * P + offset + k. The lateral helpers add distance scaling, the
 * gamma per iteration and the depth overlap of layers.
 */
#include "engine/inversion/constraints/constraint_weights.h"

#include <algorithm>
#include <cmath>

#include "engine/input/parameter_types.h"
#include "engine/inversion/parameter_layout.h"

namespace inversion {
namespace {

constexpr double kNoPrior = 99.0;
constexpr double kTiny = 1e-12;

// 99 and above means no constraint. A factor of exactly 1 passes here, but gives u = 0 and is
// dropped by the callers.
bool UsableFactor(double f) { return std::isfinite(f) && f > 0.0 && f < kNoPrior; }

const std::vector<double>& PriorFactors(const ModelPositionRecord& p, int type) {
  // Static, because the default case returns a reference that must outlive the call.
  static const std::vector<double> none;
  switch (type) {
    case ParameterType::Res:
      return p.PCon_Res;
    case ParameterType::Thk:
      return p.PCon_Thk;
    case ParameterType::IP_Cha:
      return p.PCon_IP_Cha;
    case ParameterType::IP_Tau:
      return p.PCon_IP_Tau;
    case ParameterType::IP_Pow:
      return p.PCon_IP_Pow;
    case ParameterType::TxHeight:
      return p.PCon_TxHeight;
    case ParameterType::RxTxDist:
      return p.PCon_RxTxDist;
    default:
      return none;
  }
}

}  // namespace

// The range arrays run parallel to ParTypes, and the first match counts: limits 10 and 50 give 20.
// A result of 0 means no usable range, and the weight functions then put their own scale in its
// place.
double HalfParameterRange(const EngineSettings& settings, int type) {
  const auto it = std::find(settings.ParTypes.begin(), settings.ParTypes.end(), type);
  if (it == settings.ParTypes.end()) return 0.0;
  const auto i = static_cast<size_t>(it - settings.ParTypes.begin());
  if (i >= settings.ParMin.size() || i >= settings.ParMax.size()) return 0.0;
  const double d = settings.ParMax[i] - settings.ParMin[i];
  return std::isfinite(d) && d > 0.0 ? d / 2.0 : 0.0;
}

// Gives one more interval than there are thicknesses, closing the last layer at twice the last
// thickness: {10, 20} becomes {0, 10, 30, 70}. The {0, 0} for empty input is an interval of zero
// thickness, which DepthOverlapPartners skips.
std::vector<double> CumulativeLayerDepths(const std::vector<double>& thicknesses) {
  if (thicknesses.empty()) return {0.0, 0.0};
  std::vector<double> b{0.0};
  b.reserve(thicknesses.size() + 2);
  for (double t : thicknesses) b.push_back(b.back() + t);
  b.push_back(b.back() + 2.0 * thicknesses.back());
  return b;
}

// Log-scaled, factors 2 and 0.5 both give u^2 = 0.480 and a weight of about 2.08. Linear, factor
// 1.2 with half range 20 gives u = 4 and a weight of 0.0625.
std::optional<double> BasicConstraintWeight(double factor, bool log_scaled, double half_range) {
  if (!UsableFactor(factor)) return std::nullopt;
  double u = 0.0;
  if (log_scaled) {
    u = std::log(factor);
    if (!std::isfinite(u)) return std::nullopt;
  } else {
    const double s = std::isfinite(half_range) && half_range > 0.0 ? half_range : 1.0;
    u = (factor - 1.0) * s;
  }
  // A factor of 1 would otherwise divide by zero; it yields no constraint instead of an infinitely
  // stiff one.
  if (std::abs(u) < kTiny) return std::nullopt;
  const double w = 1.0 / (u * u);
  // Reached when u * u overflows to infinity and the weight becomes 0.
  if (!(w > 0.0)) return std::nullopt;
  return w;
}

LateralWeightSettings LateralSettingsFor(const EngineSettings& settings, bool smooth_model, int type, bool sci_mode) {
  LateralWeightSettings s;
  // The mode changes only the reference distance; the other settings are common to both.
  s.reference_distance = sci_mode ? settings.SCI_RefDistance : settings.LC_RefDistance;
  s.auto_scale_power = settings.LC_AutoScalePower;
  s.auto_scale = settings.LC_AutoScale;
  s.elevation_ref = settings.LC_ElevationRef;
  s.smooth_model = smooth_model;
  s.norm_type = settings.NormType_LateralCon;
  s.gamma_init = settings.Norm_Lateral_GammaInit;
  s.gamma_min = settings.Norm_Lateral_GammaMin;
  s.half_range = HalfParameterRange(settings, type);
  return s;
}

// With auto scaling, reference 50, power 0.5 and distance 200 the factor is 4^0.5 = 2. Distances
// up to the reference give 1, so close pairs are not scaled.
double LateralDistanceFactor(const LateralWeightSettings& s, double distance) {
  const double l = s.reference_distance > 0.0 ? s.reference_distance : 1.0;
  if (s.auto_scale && distance > l) return std::pow(distance / l, s.auto_scale_power);
  return 1.0;
}

// Starts at gamma_init for iteration 0 and falls tenfold per iteration down to the floor: 1 with a
// floor of 0.01 gives 1, 0.1, 0.01, 0.01.
double LateralGamma(const LateralWeightSettings& s, int iteration) {
  return std::max(s.gamma_init * std::pow(10.0, -static_cast<double>(iteration)), s.gamma_min);
}

std::vector<OverlapPartner> DepthOverlapPartners(const std::vector<double>& p_boundaries,
                                                 const std::vector<double>& u_boundaries, double elevation_shift,
                                                 int layer) {
  std::vector<OverlapPartner> partners;
  const auto i = static_cast<size_t>(layer);
  if (layer < 0 || i + 1 >= p_boundaries.size() || u_boundaries.size() < 2) return partners;
  const double top = p_boundaries[i];
  const double bottom = p_boundaries[i + 1];
  const double thickness = bottom - top;
  if (!(thickness > 0.0)) return partners;
  for (size_t k = 0; k + 1 < u_boundaries.size(); ++k) {
    // The shift moves the second position's depths into the frame of the first before they are
    // compared.
    const double u_top = u_boundaries[k] + elevation_shift;
    const double u_bottom = u_boundaries[k + 1] + elevation_shift;
    const double u_thickness = u_bottom - u_top;
    if (!(u_thickness > 0.0) || top >= u_bottom || u_top >= bottom) continue;
    const double overlap = std::min(u_bottom, bottom) - std::max(u_top, top);
    if (overlap > 0.0) {
      // Mean of the overlap's shares in both layers, 1 for identical intervals. Layer 10 to 20
      // against 0 to 15 overlaps by 5 and gives (5/15 + 5/10) / 2 = 0.417.
      partners.push_back({static_cast<int>(k), (overlap / u_thickness + overlap / thickness) / 2.0});
    }
  }
  return partners;
}

Eigen::VectorXd BuildPriorFactorVector(const InputModel& input, const std::vector<ParameterLayoutEntry>& layout) {
  const Eigen::Index p = ParameterCount(layout);
  const Eigen::Index n = p * static_cast<Eigen::Index>(input.Model_position.size());
  if (layout.empty() || n <= 0) return Eigen::VectorXd();
  // Entries that no source factor fills keep 99, which UsableFactor rejects, so they end with
  // weight 0.
  Eigen::VectorXd factors = Eigen::VectorXd::Constant(n, kNoPrior);
  for (size_t i = 0; i < input.Model_position.size(); ++i) {
    for (const ParameterLayoutEntry& e : layout) {
      const std::vector<double>& source = PriorFactors(input.Model_position[i], e.type);
      // A source shorter than the entry leaves the rest without prior; a longer one is cut, so it
      // cannot run into the next entry.
      const size_t m = std::min(static_cast<size_t>(std::max(e.count, 0)), source.size());
      for (size_t k = 0; k < m; ++k) factors(static_cast<Eigen::Index>(i) * p + e.offset + k) = source[k];
    }
  }
  return factors;
}

Eigen::VectorXd BuildLinearParameterScale(const EngineSettings& settings,
                                          const std::vector<ParameterLayoutEntry>& layout, int n_positions) {
  const Eigen::Index p = ParameterCount(layout);
  Eigen::VectorXd scale = Eigen::VectorXd::Zero(p * std::max(n_positions, 0));
  for (const ParameterLayoutEntry& e : layout) {
    // Log-scaled entries keep 0, since ComputePriorWeights does not read the scale where the mask
    // is set.
    if (e.log_scaled || e.count <= 0) continue;
    const double half = HalfParameterRange(settings, e.type);
    for (Eigen::Index i = 0; i < n_positions; ++i) scale.segment(i * p + e.offset, e.count).setConstant(half);
  }
  return scale;
}

Eigen::VectorXd ComputePriorWeights(const Eigen::VectorXd& factors, const Eigen::VectorXd& raw_values,
                                    const std::vector<bool>& log_mask, const Eigen::VectorXd& linear_scale) {
  Eigen::VectorXd weights = Eigen::VectorXd::Zero(factors.size());
  for (Eigen::Index k = 0; k < factors.size(); ++k) {
    const double f = factors(k);
    if (!UsableFactor(f)) continue;
    double u = 0.0;
    if (static_cast<size_t>(k) < log_mask.size() && log_mask[static_cast<size_t>(k)]) {
      u = std::log(f);
      if (!std::isfinite(u)) continue;
    } else {
      double s = k < linear_scale.size() ? linear_scale(k) : 0.0;
      // Without a usable range the parameter's own magnitude is the scale: factor 1.1 at value 50
      // gives u = 5 and weight 0.04. Such a weight therefore changes with the model.
      if (!(std::isfinite(s) && s > 0.0)) s = std::max(kTiny, k < raw_values.size() ? std::abs(raw_values(k)) : 0.0);
      u = (f - 1.0) * s;
    }
    // A tolerance near zero leaves the weight at 0, as for an unusable factor.
    if (std::abs(u) >= kTiny) weights(k) = 1.0 / (u * u);
  }
  return weights;
}

}  // namespace inversion

// Constraint factors turned into weights. A factor f is used only when finite and 0 < f < 99: for a log-scaled
// type it allows a ratio of about f (weight 1 / ln(f)^2), for a linear type a difference of about (f - 1) times
// half the type's ParMin..ParMax range (1 without a usable range). Anything else leaves the parameter free.
#pragma once

#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "engine/forward/pass/model_records.h"
#include "engine/input/engine_settings.h"
#include "engine/input/input_model.h"

namespace inversion {

// Half of (ParMax - ParMin) at the type's first place in ParTypes; 0 when the type or a bound is missing or the
// range is not finite and positive.
double HalfParameterRange(const EngineSettings& settings, int type);

// Layer boundary depths of a thickness list: 0, the running sums, then the total plus twice the last thickness
// (the half-space counts as a layer twice as thick as the last one). {0, 0} for an empty list.
std::vector<double> CumulativeLayerDepths(const std::vector<double>& thicknesses);

// The weight of a usable factor, none when the factor leaves the parameter free. half_range is the type's
// HalfParameterRange (only read for linear types).
std::optional<double> BasicConstraintWeight(double factor, bool log_scaled, double half_range);

// The lateral settings of one type, as the lateral builders read them.
struct LateralWeightSettings {
  double reference_distance = 300.0;  // L: 1 when not above 0
  double auto_scale_power = 0.75;
  bool auto_scale = false;
  bool elevation_ref = false;
  bool smooth_model = true;
  int norm_type = 2;  // 1: L1
  double gamma_init = 0.1;
  double gamma_min = 0.001;
  double half_range = 0.0;
};
// Reference distance: SCI_RefDistance in SCI mode, else LC_RefDistance (the settings reader stores one value in
// both).
LateralWeightSettings LateralSettingsFor(const EngineSettings& settings, bool smooth_model, int type, bool sci_mode);

// Distance factor D of a pair: (d / L)^power when auto scaling is on and d > L, else 1.
double LateralDistanceFactor(const LateralWeightSettings& s, double distance);

// L1 smoothing of the lateral weights in iteration n: max(gamma_init * 10^-n, gamma_min).
double LateralGamma(const LateralWeightSettings& s, int iteration);

struct OverlapPartner {
  int layer = 0;
  double factor = 0.0;
};
// Layers of U that overlap layer i of P in depth, with factor (overlap / thickness of U's layer + overlap /
// thickness of P's layer) / 2. Boundaries as CumulativeLayerDepths gives them; U's boundaries are shifted by
// elevation_shift = zP - zU so both are depths below P's surface.
std::vector<OverlapPartner> DepthOverlapPartners(const std::vector<double>& p_boundaries,
                                                 const std::vector<double>& u_boundaries, double elevation_shift,
                                                 int layer);

// Prior factors per global parameter: 99 (none) where the position's PCon_* list has no entry.
Eigen::VectorXd BuildPriorFactorVector(const InputModel& input, const std::vector<ParameterLayoutEntry>& layout);

// Half parameter range at every place of a linear type, 0 at log-scaled places.
Eigen::VectorXd BuildLinearParameterScale(const EngineSettings& settings,
                                          const std::vector<ParameterLayoutEntry>& layout, int n_positions);

// Prior weight per parameter from its factor, its raw (not log-transformed) packed value, the log mask and the
// linear scale: 1 / ln(f)^2 for log-scaled places, 1 / ((f - 1) s)^2 for linear ones with s the linear scale, or
// max(1e-12, |value|) without a usable scale; 0 for unusable factors.
Eigen::VectorXd ComputePriorWeights(const Eigen::VectorXd& factors, const Eigen::VectorXd& raw_values,
                                    const std::vector<bool>& log_mask, const Eigen::VectorXd& linear_scale);

}  // namespace inversion

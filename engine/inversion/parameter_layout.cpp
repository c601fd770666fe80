/*
 * Translates between a model's own lists in natural units and the flat parameter vector the
 * inversion solves for. The layout places the inverted types end to end, and packing, unpacking,
 * masking and stepping all index through it; log-scaled types are held as natural logarithms in
 * the flat form. A step changes the flat values, applies the bounds in natural units and unpacks
 * the result into the lists. BringWithinBounds goes the other way, from bounded lists to repacked
 * parameters, so both leave the two forms in agreement.
 */
#include "engine/inversion/parameter_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/input/parameter_types.h"

namespace inversion {

namespace {

// The floor turns zero and negative values into ln 1e-12, about -27.63, where the bare logarithm
// would give minus infinity or NaN.
double LogOf(double v) { return std::log(std::max(v, 1e-12)); }

// Value k of a type for packing: the model's list, or the start model's list for Res/Thk when empty.
double SourceValue(const InversionModel& m, const ModelStartValues* start, std::int32_t type, std::int32_t k) {
  auto at = [k](const std::vector<double>& v) { return k < static_cast<std::int32_t>(v.size()) ? v[k] : 0.0; };
  switch (type) {
    case Res:
      // The start model steps in only when the whole list is empty. A list that is merely too
      // short is not topped up from it: its missing entries read as 0.
      return at(m.res.empty() && start != nullptr ? start->Res : m.res);
    case Thk:
      return at(m.thk.empty() && start != nullptr ? start->Thk : m.thk);
    case IP_Cha:
      return at(m.ip_cha);
    case IP_Tau:
      return at(m.ip_tau);
    case IP_Pow:
      return at(m.ip_pow);
    case TxHeight:
      return m.tx_height.value_or(0.0);
    case RxTxDist:
      return m.rxtx_dist.value_or(0.0);
    default:
      return 0.0;
  }
}

// The null result covers the two scalar types too, since they live in optionals instead of lists;
// callers must test for it and handle those types themselves.
std::vector<double>* ValueList(InversionModel& m, std::int32_t type) {
  switch (type) {
    case Res:
      return &m.res;
    case Thk:
      return &m.thk;
    case IP_Cha:
      return &m.ip_cha;
    case IP_Tau:
      return &m.ip_tau;
    case IP_Pow:
      return &m.ip_pow;
    default:
      return nullptr;
  }
}

// Callers pass an infinity as missing, which BoundedValue ignores, so a type without a listed
// bound is unbounded on that side.
double Bound(const std::vector<double>& list, std::int32_t index, double missing) {
  return index >= 0 && index < static_cast<std::int32_t>(list.size()) ? list[index] : missing;
}

// A value (natural units) brought within the bounds lo and hi that are finite: below lo it becomes lo (for a
// log-scaled type at least 1e-12, the floor of its logarithm), above hi it becomes hi; hi wins over lo.
double BoundedValue(double v, double lo, double hi, bool log_scaled) {
  double b = v;
  if (std::isfinite(lo) && b < lo) b = log_scaled ? std::max(lo, 1e-12) : lo;
  if (std::isfinite(hi) && b > hi) b = hi;
  return b;
}

}  // namespace

std::vector<ParameterLayoutEntry> BuildParameterLayout(const EngineSettings& settings, std::int32_t n_layers,
                                                       const std::vector<std::int32_t>& types) {
  std::vector<ParameterLayoutEntry> layout;
  if (settings.ParTypes.empty()) return layout;
  std::int32_t offset = 0;
  // The order of the blocks follows types, not ParTypes; a type absent from ParTypes gets no block
  // and leaves no gap. Blocks of 3 and 2 values get offsets 0 and 3, which makes P = 5.
  for (std::int32_t t : types) {
    const auto it = std::find(settings.ParTypes.begin(), settings.ParTypes.end(), t);
    if (it == settings.ParTypes.end()) continue;
    const ParameterTypeInfo& info = GetParameterTypeInfo(t);
    ParameterLayoutEntry e;
    e.type = t;
    e.offset = offset;
    // A negative count would move the next offset backwards and make blocks overlap.
    e.count = std::max<std::int32_t>(ParameterValueCount(info, n_layers), 0);
    e.log_scaled = info.log_scaled;
    // Bounds are listed in ParTypes order, which may differ from the block order, so the index
    // into them is kept separately from the offset.
    e.settings_index = static_cast<std::int32_t>(it - settings.ParTypes.begin());
    offset += e.count;
    layout.push_back(e);
  }
  return layout;
}

std::int32_t ParameterCount(const std::vector<ParameterLayoutEntry>& layout) {
  // The last block ends where the vector ends, because BuildParameterLayout leaves no gaps.
  return layout.empty() ? 0 : layout.back().offset + layout.back().count;
}

std::optional<ParameterLayoutEntry> FindParameterBlock(std::int32_t type,
                                                       const std::vector<ParameterLayoutEntry>& layout) {
  for (const ParameterLayoutEntry& e : layout) {
    // A block without values counts as absent.
    if (e.type == type && e.count > 0) return e;
  }
  return std::nullopt;
}

Eigen::VectorXd PackParameterVector(const std::vector<InversionModel>& models, const InputModel& input,
                                    const std::vector<ParameterLayoutEntry>& layout, bool apply_log) {
  const std::int32_t P = ParameterCount(layout);
  // An empty vector is the answer when there is nothing to pack or when models and positions do
  // not pair up one to one, so callers have to check the size before indexing.
  if (layout.empty() || P < 1 || models.size() != input.Model_position.size()) return Eigen::VectorXd();
  Eigen::VectorXd packed =
      Eigen::VectorXd::Zero(static_cast<Eigen::Index>(P) * static_cast<Eigen::Index>(models.size()));
  for (size_t i = 0; i < models.size(); ++i) {
    const ModelStartValues& start = input.Model_position[i].Model_start;
    for (const ParameterLayoutEntry& e : layout) {
      for (std::int32_t k = 0; k < e.count; ++k) {
        const double v = SourceValue(models[i], &start, e.type, k);
        // Positions follow each other in runs of P: with P = 5, value 1 of the block at offset 3
        // in position 2 lands at 2 * 5 + 3 + 1 = 14.
        packed[static_cast<Eigen::Index>(i) * P + e.offset + k] = (apply_log && e.log_scaled) ? LogOf(v) : v;
      }
    }
  }
  return packed;
}

void PackModelParameters(InversionModel& model, const std::vector<ParameterLayoutEntry>& layout) {
  const std::int32_t P = ParameterCount(layout);
  model.params.clear();
  if (layout.empty() || P <= 0) return;
  model.params.assign(static_cast<size_t>(P), 0.0);
  for (const ParameterLayoutEntry& e : layout) {
    const std::vector<double>* list = ValueList(model, e.type);
    for (std::int32_t k = 0; k < e.count; ++k) {
      // Scalar types have no list, so they are not marked missing here; an unset one reads as 0
      // from SourceValue. No start model is passed either, so an empty Res or Thk list packs as
      // the floor, unlike in PackParameterVector.
      const bool missing = list != nullptr && k >= static_cast<std::int32_t>(list->size());
      const double v = SourceValue(model, nullptr, e.type, k);
      double& slot = model.params[static_cast<size_t>(e.offset + k)];
      if (e.log_scaled) {
        slot = missing ? std::log(1e-12) : LogOf(v);
      } else {
        slot = missing ? 0.0 : v;
      }
    }
  }
}

void UnpackModelParameters(InversionModel& model, const std::vector<ParameterLayoutEntry>& layout) {
  for (const ParameterLayoutEntry& e : layout) {
    auto value = [&](std::int32_t k) {
      const size_t index = static_cast<size_t>(e.offset + k);
      // A slot beyond the end of params reads as 0, which for a log-scaled type means 1 in natural
      // units.
      const double p = index < model.params.size() ? model.params[index] : 0.0;
      return e.log_scaled ? std::exp(p) : p;
    };
    if (std::vector<double>* list = ValueList(model, e.type)) {
      // The list is replaced and takes exactly the block's length, whatever it held before.
      list->assign(static_cast<size_t>(std::max(e.count, 0)), 0.0);
      for (std::int32_t k = 0; k < e.count; ++k) (*list)[static_cast<size_t>(k)] = value(k);
    } else if (e.type == TxHeight || e.type == RxTxDist) {
      std::optional<double>& slot = e.type == TxHeight ? model.tx_height : model.rxtx_dist;
      slot = e.count < 1 ? std::nullopt : std::optional<double>(value(0));
    }
  }
}

// Uses the same indexing as PackParameterVector, so an entry of the mask describes the entry of
// the packed vector at the same place.
std::vector<bool> BuildLogParameterMask(const std::vector<ParameterLayoutEntry>& layout, std::int32_t n_positions) {
  const std::int32_t P = ParameterCount(layout);
  std::vector<bool> mask(static_cast<size_t>(std::max(P, 0)) * static_cast<size_t>(std::max(n_positions, 0)), false);
  for (std::int32_t i = 0; i < n_positions; ++i) {
    for (const ParameterLayoutEntry& e : layout) {
      if (e.count < 1 || !e.log_scaled) continue;
      for (std::int32_t k = 0; k < e.count; ++k) mask[static_cast<size_t>(i * P + e.offset + k)] = true;
    }
  }
  return mask;
}

void ApplyParameterDelta(InversionModel& model, const std::vector<ParameterLayoutEntry>& layout,
                         const EngineSettings& settings, const Eigen::VectorXd& delta) {
  if (layout.empty()) return;
  const std::int32_t P = ParameterCount(layout);
  if (delta.size() != P) {
    throw std::logic_error(
        string_format("A step of {} values does not fit the parameter layout of {}.", delta.size(), P));
  }
  // Params of the right size are the starting point as they are, and the unpacking at the end
  // overwrites the lists. An edit made to the lists alone is therefore lost unless
  // PackModelParameters runs before the step.
  if (model.params.size() != static_cast<size_t>(P)) PackModelParameters(model, layout);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const ParameterLayoutEntry& e : layout) {
    if (e.count < 1) continue;
    const double lo = Bound(settings.ParMin, e.settings_index, -kInf);
    const double hi = Bound(settings.ParMax, e.settings_index, kInf);
    for (std::int32_t k = 0; k < e.count; ++k) {
      double& slot = model.params[static_cast<size_t>(e.offset + k)];
      const double x = slot + delta[e.offset + k];
      if (e.log_scaled) {
        // A value within the bounds keeps its logarithm as the step made it.
        const double g = std::exp(x);
        const double b = BoundedValue(g, lo, hi, true);
        // Taking ln(exp(x)) could change the last digits, so x is kept unless a bound acted. With
        // an upper bound of 1000, a step of 0.2 from 900 gives x = 7.002 and g of about 1099; b
        // becomes 1000 and the slot ln 1000, about 6.908.
        slot = b == g ? x : LogOf(b);
      } else {
        slot = BoundedValue(x, lo, hi, false);
      }
    }
  }
  UnpackModelParameters(model, layout);
}

// Reads the lists, not params, so it suits a model whose lists were just filled; the old params
// are discarded by the repacking at the end.
void BringWithinBounds(InversionModel& model, const std::vector<ParameterLayoutEntry>& layout,
                       const EngineSettings& settings) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const ParameterLayoutEntry& e : layout) {
    if (e.count < 1) continue;
    const double lo = Bound(settings.ParMin, e.settings_index, -kInf);
    const double hi = Bound(settings.ParMax, e.settings_index, kInf);
    // Works on natural units directly. A log-scaled value of -1 with a lower bound of 0 becomes
    // 1e-12, so its logarithm stays finite.
    const auto bring = [&](double& v) { v = BoundedValue(v, lo, hi, e.log_scaled); };
    if (std::vector<double>* list = ValueList(model, e.type)) {
      const size_t n = std::min(list->size(), static_cast<size_t>(e.count));
      for (size_t k = 0; k < n; ++k) bring((*list)[k]);
    } else if (e.type == TxHeight && model.tx_height) {
      // An unset optional stays unset: there is no value to bring within the bounds.
      bring(*model.tx_height);
    } else if (e.type == RxTxDist && model.rxtx_dist) {
      bring(*model.rxtx_dist);
    }
  }
  PackModelParameters(model, layout);
}

void ApplyParameterDeltaAll(std::vector<InversionModel>& models, const std::vector<ParameterLayoutEntry>& layout,
                            const EngineSettings& settings, const Eigen::VectorXd& delta,
                            std::int32_t parameters_per_position) {
  const Eigen::Index P = parameters_per_position;
  // Without models, step values or parameters per position there is nothing to apply, and the
  // models stay as they are.
  if (models.empty() || delta.size() == 0 || P <= 0) return;
  for (size_t i = 0; i < models.size(); ++i) {
    const Eigen::Index begin = static_cast<Eigen::Index>(i) * P;
    // A step that ends early leaves this model and those after it unchanged; a partial slice is
    // not applied.
    if (delta.size() < begin + P) break;
    const Eigen::VectorXd slice = delta.segment(begin, P);
    // Each slice has P values, so if P disagrees with a non-empty layout this throws at the first
    // model, before any model has changed.
    ApplyParameterDelta(models[i], layout, settings, slice);
  }
}

}  // namespace inversion

/*
 * Checks a whole job before it is run and throws a runtime_error with the place and the reason at
 * the first fault found. CheckJobInput goes from the inverted types to each position, then to that
 * position's datasets, and last to the job as a whole. Within a dataset the order matters: the
 * gate and waveform checks establish equal list lengths and finite values, which the later check
 * of the waveform's reach relies on when it indexes those lists.
 */
#include "engine/inversion/job_checks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/forward/fht/fht_setup.h"
#include "engine/forward/pass/dataset_postprocess.h"
#include "engine/forward/pass/shared_raw_solve.h"
#include "engine/input/kept_json.h"
#include "engine/input/parameter_types.h"
#include "engine/inversion/inversion_models.h"
#include "engine/logging/string_format.h"

namespace inversion {
namespace {

// The finite test is needed besides the comparison, since infinity is also greater than 0.
bool Positive(double v) { return std::isfinite(v) && v > 0.0; }

// True for an empty list, which a one-layer model needs for its thicknesses. Where a value is
// required, the caller tests for emptiness itself.
bool AllPositive(const std::vector<double>& values) { return std::all_of(values.begin(), values.end(), Positive); }

bool Inverts(const std::vector<std::int32_t>& types, std::int32_t type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// Where a fault is: "Model position <i>" or "Model position <i>, dataset <j>".
class Place {
 public:
  Place(std::size_t position, std::optional<std::size_t> dataset = std::nullopt) {
    text_ = "Model position " + std::to_string(position);
    if (dataset) text_ += ", dataset " + std::to_string(*dataset);
  }
  // Never returns, and callers depend on that: code after a failed check indexes lists on the
  // strength of it.
  [[noreturn]] void Fail(const std::string& what) const { throw std::runtime_error(text_ + ": " + what + "."); }

 private:
  std::string text_;
};

// Compares the types the job inverts with those the settings describe. Extra entries in ParTypes
// are accepted; only a missing one is a fault.
void CheckInvertedTypesHaveSettings(const EngineSettings& settings, const std::vector<std::int32_t>& active) {
  for (const std::int32_t type : active) {
    if (!Inverts(settings.ParTypes, type)) {
      throw std::runtime_error(string_format(
          "The job inverts {} (by its Smooth_model, IP_model, TxHeight_inv or RxTxdist_inv flags), but the settings' "
          "ParTypes has no \"{}\" entry, so it would stay unchanged; add it to ParTypes with its bounds and steps.",
          std::string(ParameterTypeName(type)), std::string(ParameterTypeName(type))));
    }
  }
}

// Looks at the values, while CheckStartModels compares the list sizes with N_Layer. A position
// without any start model passes there but is refused here.
void CheckStartModelValues(const ModelPositionRecord& p, const Place& place) {
  if (p.Model_start.Res.empty()) place.Fail("'Model_start' is missing or holds no resistivities 'Res'");
  if (!AllPositive(p.Model_start.Res)) place.Fail("every 'Model_start' resistivity 'Res' must be finite and > 0");
  if (!AllPositive(p.Model_start.Thk)) place.Fail("every 'Model_start' thickness 'Thk' must be finite and > 0");
}

void CheckConstraintFactors(const ModelPositionRecord& p, const std::vector<std::int32_t>& active, std::int32_t layers,
                            const Place& place) {
  // The unsigned count makes N_Layer >= 1 a precondition, because n - 1 is used below.
  const std::size_t n = static_cast<std::size_t>(layers);
  struct Factors {
    const char* key;
    std::int32_t type;
    // A reference into the position record, so the table copies no lists and must not outlive the
    // call.
    const std::vector<double>& values;
    std::size_t count;
  };
  // The expected count follows from what a factor acts on. With 4 layers, vertical factors and
  // thicknesses need 3 values, the other layer values need 4, and the two geometry types need 1. A
  // new constraint list must be added here to be checked.
  const Factors all[] = {
      {"VCon_Res", Res, p.VCon_Res, n - 1},
      {"VCon_IP_Cha", IP_Cha, p.VCon_IP_Cha, n - 1},
      {"VCon_IP_Tau", IP_Tau, p.VCon_IP_Tau, n - 1},
      {"VCon_IP_Pow", IP_Pow, p.VCon_IP_Pow, n - 1},
      {"LCon_Res", Res, p.LCon_Res, n},
      {"LCon_Thk", Thk, p.LCon_Thk, n - 1},
      {"LCon_IP_Cha", IP_Cha, p.LCon_IP_Cha, n},
      {"LCon_IP_Tau", IP_Tau, p.LCon_IP_Tau, n},
      {"LCon_IP_Pow", IP_Pow, p.LCon_IP_Pow, n},
      {"LCon_TxHeight", TxHeight, p.LCon_TxHeight, 1},
      {"LCon_RxTxDist", RxTxDist, p.LCon_RxTxDist, 1},
      {"PCon_Res", Res, p.PCon_Res, n},
      {"PCon_Thk", Thk, p.PCon_Thk, n - 1},
      {"PCon_IP_Cha", IP_Cha, p.PCon_IP_Cha, n},
      {"PCon_IP_Tau", IP_Tau, p.PCon_IP_Tau, n},
      {"PCon_IP_Pow", IP_Pow, p.PCon_IP_Pow, n},
      {"PCon_TxHeight", TxHeight, p.PCon_TxHeight, 1},
      {"PCon_RxTxDist", RxTxDist, p.PCon_RxTxDist, 1},
  };
  for (const Factors& f : all) {
    // An absent list is allowed, and a list for a type that is not inverted is skipped even if its
    // size or values are wrong.
    if (f.values.empty() || !Inverts(active, f.type)) continue;
    if (f.values.size() != f.count) {
      place.Fail(
          string_format("'{}' holds {} values; with N_Layer {} it needs {}", f.key, f.values.size(), layers, f.count));
    }
    if (!AllPositive(f.values)) place.Fail(string_format("every '{}' factor must be finite and > 0", f.key));
  }
}

// A dataset without data and gates is an interpolated dataset: it is predicted at the solver's own times.
void CheckGates(const DatasetRecord& d, const EngineSettings& settings, const Place& place) {
  // The data list sets the length the other three must have. With no data they must be empty too,
  // and the gate loop below then has nothing to do.
  const std::size_t n = d.dBdt_Inp.size();
  const std::pair<const char*, const std::vector<double>*> lists[] = {
      {"Std_Inp", &d.Std_Inp}, {"Time_Open", &d.Time_Open}, {"Time_Close", &d.Time_Close}};
  for (const auto& [key, values] : lists) {
    if (values->size() != n) {
      place.Fail(string_format("'{}' holds {} values for {} data values in 'dBdt_Inp'", key, values->size(), n));
    }
  }
  if (!std::all_of(d.dBdt_Inp.begin(), d.dBdt_Inp.end(), [](double v) { return std::isfinite(v); })) {
    place.Fail("every 'dBdt_Inp' value must be finite");
  }
  // A relative error of 0 masks its value: it carries no weight in the fit.
  if (!std::all_of(d.Std_Inp.begin(), d.Std_Inp.end(), [](double v) { return std::isfinite(v) && v >= 0.0; })) {
    place.Fail("every 'Std_Inp' value must be finite and >= 0 (0 masks a value)");
  }
  const double period = d.Waveform.PeriodTime;
  // This condition and the frequency argument below must match those in CheckWaveformReach, so
  // that both checks look at the same time grid.
  const bool periodic = d.ResponseType == 2 && period > 0.0 && settings.Waveform_Rep;
  // A PeriodTime of 0.02 s passes 0.5 / 0.02 = 25 to the grid; a period that is not positive
  // passes 0 and avoids the division.
  const auto [first, last] = FhtTimeGridSpan(period > 0.0 ? 0.5 / period : 0.0, periodic);
  for (std::size_t g = 0; g < n; ++g) {
    const double open = d.Time_Open[g];
    const double close = d.Time_Close[g];
    // Written as a negated condition so that NaN fails as well. A gate of zero width, with equal
    // times, is refused too.
    if (!(std::isfinite(open) && std::isfinite(close) && open < close)) {
      place.Fail(
          string_format("gate {} must open before it closes ('Time_Open' {} s, 'Time_Close' {} s)", g, open, close));
    }
    // The whole gate must lie inside the span; touching either end is allowed.
    if (!(open >= first && close <= last)) {
      place.Fail(
          string_format("gate {} ({} s to {} s) lies outside the forward solver's times, {} s to {} s for "
                        "'PeriodTime' {} s",
                        g, open, close, first, last, period));
    }
  }
}

void CheckWaveform(const WaveformInput& w, const Place& place) {
  // A dataset without a waveform is valid. If just one of the lists is empty, the size comparison
  // below reports it.
  if (w.Time.empty() && w.Amplitude.empty()) return;
  if (w.Time.size() != w.Amplitude.size()) {
    place.Fail(string_format("the 'Waveform' has {} times and {} amplitudes", w.Time.size(), w.Amplitude.size()));
  }
  if (w.Time.size() < 2) place.Fail("the 'Waveform' needs at least two nodes");
  for (std::size_t k = 0; k < w.Time.size(); ++k) {
    if (!std::isfinite(w.Time[k]) || !std::isfinite(w.Amplitude[k])) {
      place.Fail("every 'Waveform' time and amplitude must be finite");
    }
    // Strictly increasing: two nodes at the same time are refused, so a vertical step in the
    // waveform needs two slightly different times.
    if (k > 0 && !(w.Time[k] > w.Time[k - 1])) place.Fail("the 'Waveform' times must increase");
  }
  if (std::all_of(w.Amplitude.begin(), w.Amplitude.end(), [](double a) { return a == 0.0; })) {
    place.Fail("the 'Waveform' amplitudes are all zero");
  }
}

// The repetition keeps the solver's times that have three period steps after them, and the convolution those whose
// shift to the waveform's first node stays within what is left: every gate must close within the times the two
// keep (beyond them it would be averaged with zeros; with none kept, every value would be 0).
void CheckWaveformReach(const DatasetRecord& d, const EngineSettings& settings, const Place& place) {
  const DatasetWaveformSteps steps = WaveformStepsOf(d, settings);
  // Without either step the full grid is in use, and CheckGates has already compared the gates
  // with that.
  if (!steps.repeat && !steps.convolve) return;
  const double period = d.Waveform.PeriodTime;
  const bool periodic = d.ResponseType == 2 && period > 0.0 && settings.Waveform_Rep;
  const std::vector<double> grid = FhtTimeGrid(period > 0.0 ? 0.5 / period : 0.0, periodic);
  const WaveformSum sum = DatasetWaveformSum(grid, d, steps);
  // The negated comparison also counts a NaN limit as nothing kept.
  const bool none_kept = !(sum.last >= sum.first);
  // Finds the first gate that closes too late. With times kept up to 0.008 s and gates closing at
  // 0.002, 0.006 and 0.010 s, it stops at gate 2; if all fit, it equals the number of gates.
  std::size_t gate = 0;
  while (gate < d.Time_Close.size() && d.Time_Close[gate] <= sum.last) ++gate;
  if (!none_kept && gate == d.Time_Close.size()) return;
  // Only a waveform that starts before 0 drops times; the repetition alone never keeps none.
  const bool early = steps.convolve && d.Waveform.Time.front() < 0.0;
  // Also guards the last message below, which reads the closing time of this gate and needs a
  // valid index.
  if (!early && gate == d.Time_Close.size()) return;
  std::string span = string_format("{} s to {} s for 'PeriodTime' {} s", grid.front(), grid.back(), period);
  if (steps.repeat) span += string_format(", {} s after the periodic repetition", sum.repeated_last);
  if (early) {
    const std::string head = string_format(
        "the 'Waveform' starts at {} s, too early for the forward solver's times, {}", d.Waveform.Time.front(), span);
    // Must come before the next message: when nothing is kept, there may be no late gate to name.
    // Past this line the index is valid, because the case with all gates fitting has already
    // returned.
    if (none_kept) place.Fail(head + ": its convolution keeps none of them");
    place.Fail(head + string_format(": its convolution keeps them only up to {} s, before gate {} closes at {} s",
                                    sum.last, gate, d.Time_Close[gate]));
  }
  place.Fail(
      string_format("gate {} closes at {} s, beyond the forward solver's times, {}", gate, d.Time_Close[gate], span));
}

// tx_height: the start TxHeight when the job inverts it.
void CheckDataset(const DatasetRecord& d, const EngineSettings& settings, std::optional<double> tx_height,
                  const Place& place) {
  const nlohmann::json kept = KeptJsonValue(d.input_json);
  // Presence is tested in the kept JSON because the integer field alone cannot show whether the
  // input gave a value.
  if (!kept.is_object() || !kept.contains("ResponseType")) place.Fail("'ResponseType' is missing");
  if (d.ResponseType < 0 || d.ResponseType > 2) {
    place.Fail(string_format("'ResponseType' {} is not a known response type (0, 1 or 2)", d.ResponseType));
  }
  // These three stay in this order: the reach check reads the first waveform time and the gate
  // closing times, which the first two have verified.
  CheckGates(d, settings, place);
  CheckWaveform(d.Waveform, place);
  CheckWaveformReach(d, settings, place);
  // An area of 0 or NaN is taken as missing geometry.
  if (!(d.RxTxGeo.TxLoop_Area > 0.0)) place.Fail("the transmitter geometry 'RxTxGeo' is missing");
  // With an inverted TxHeight the receiver height is judged at the height the inversion starts
  // from; otherwise the optional is empty.
  if (ReceiverHeight(d.RxTxGeo, tx_height) < 0.0) place.Fail(NegativeReceiverHeightText(d.RxTxGeo, tx_height));
  // The filter is optional, and an empty cut-off list passes.
  if (d.LP_Filter && !AllPositive(d.LP_Filter->CutOff)) {
    place.Fail("every 'LP_Filter' cut-off 'CutOff' must be finite and > 0");
  }
}

// The job as a whole must give an inversion something to fit, and any observed values some weight.
void CheckSomethingToFit(const EngineSettings& settings, const InputModel& input) {
  bool observed = false;
  bool weighted = false;
  for (const ModelPositionRecord& p : input.Model_position) {
    for (const DatasetRecord& d : p.DataSet) {
      observed = observed || !d.dBdt_Inp.empty();
      // One positive error anywhere in the job is enough, so single datasets may be masked
      // completely.
      weighted = weighted || std::any_of(d.Std_Inp.begin(), d.Std_Inp.end(), [](double v) { return v > 0.0; });
    }
  }
  // With IteMax 0 a job without observed values is a plain forward run and passes.
  if (!observed && settings.IteMax > 0) {
    throw std::runtime_error(string_format(
        "No dataset of the job holds observed values in 'dBdt_Inp', so the {} iterations of IteMax have nothing to "
        "fit; give observed data or set IteMax to 0 for a forward run.",
        settings.IteMax));
  }
  // This applies to forward runs too: once observed values are given, at least one must carry
  // weight.
  if (observed && !weighted) {
    throw std::runtime_error(
        "Every 'Std_Inp' value of the job is 0, so no observed value carries weight and there is nothing to fit; "
        "give the values to be fitted a relative error 'Std_Inp' > 0 (0 masks a single value).");
  }
}

}  // namespace

void CheckJobInput(const EngineSettings& settings, const InputModel& input) {
  // Taken from the input's own flags, not from ParTypes, so that the two can be compared.
  const std::vector<std::int32_t> active = ActiveParameterTypes(input);
  // A forward job (IteMax 0) changes no parameter and needs no settings for them.
  if (settings.IteMax > 0) CheckInvertedTypesHaveSettings(settings, active);
  // The forward pass moves the receiver with an inverted TxHeight only when the layout holds one.
  const bool tx_height_inverted = Inverts(active, TxHeight) && Inverts(settings.ParTypes, TxHeight);
  for (std::size_t i = 0; i < input.Model_position.size(); ++i) {
    const ModelPositionRecord& p = input.Model_position[i];
    const Place place(i);
    CheckStartModelValues(p, place);
    CheckConstraintFactors(p, active, input.N_Layer, place);
    // One start height serves all datasets of the position. It comes from the same function that
    // builds the working models, so the check and the inversion start from the same value.
    const std::optional<double> tx_height = tx_height_inverted ? std::optional(StartTxHeight(p)) : std::nullopt;
    for (std::size_t j = 0; j < p.DataSet.size(); ++j) CheckDataset(p.DataSet[j], settings, tx_height, Place(i, j));
  }
  // Runs last since it needs the whole job; a fault at a single position is therefore reported
  // before a lack of data.
  CheckSomethingToFit(settings, input);
}

}  // namespace inversion

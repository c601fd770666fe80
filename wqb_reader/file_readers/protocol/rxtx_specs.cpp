/*
 * Reads the RxTxSpecs section into a record, writes it back and derives waveforms from it. Two
 * numbers steer from_protocol: the parser version sets the time unit and goes into the check for
 * newer options, while the major version from [Meta] decides how filters and waveforms are read.
 * Format-1 waveforms pass through Reduce2SingleWaveform, which needs an on time from [Timing], so
 * that record is built first. Make_alternating_Waveform goes the other way and puts a negated copy
 * of the stored pulse in front of it.
 */
#include <cmath>
#include <stdexcept>

#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/protocol_writer.h"
#include "wqb_reader/file_readers/protocol/section_reading.h"

namespace wqb::protocol {
namespace {

constexpr const char* kSection = "RxTxSpecs";
// Options of parser version 4.3 and later.
constexpr double kCurrentsVersion = 4.3;
// Below this parser version waveform times are in seconds.
constexpr double kMicrosecondsVersion = 3.2;

// Format-1 files give the receiver filter as two separate filters; the record
// keeps their cut-offs. A failure names "LPFilter" and sets nothing.
void read_old_filters(ProtocolParser& protocol, ProtocolRxTxSpecs& record) {
  try {
    // Both filters are read before the record is touched. An order other than 1 only warns; the
    // cut-offs are still taken, LPFilter_RxCoil first.
    const LPFilter rx_coil = protocol.get_lp_filter(kSection, "LPFilter_RxCoil");
    const LPFilter rx_inst = protocol.get_lp_filter(kSection, "LPFilter_RxInst");
    if (rx_coil.Order() != 1 || rx_inst.Order() != 1) {
      emit_warning(WarningKind::ProtocolDeprecatedWarning, "LPFilter now only support 1. order filters");
    }
    record.LPFilter_1order = {rx_coil.CutOff(), rx_inst.CutOff()};
  } catch (const NoOptionError&) {
    emit_warning(WarningKind::ProtocolMissingOptionWarning, "LPFilter");
  } catch (const ValueError&) {
    emit_warning(WarningKind::ProtocolValueWarning, "LPFilter");
  }
}

}  // namespace

// Cuts both lists at one index so that the table starts at the pulse start, -OnTime. With OnTime
// 1000, times -5000, -4000, -1000, -10, 0 and amplitudes 0, -1, 0, 1, 0 the cut falls at index 2
// and leaves -1000, -10, 0 with 0, 1, 0.
std::pair<std::vector<double>, std::vector<double>> Reduce2SingleWaveform(const std::vector<double>& wTime,
                                                                          const std::vector<double>& wAmplitude,
                                                                          std::int64_t OnTime) {
  if (wTime.empty()) throw std::out_of_range("The waveform has no times.");
  const double start_time = -static_cast<double>(OnTime);
  std::size_t start = 0;
  // The start is searched for only when the table begins more than 5 % before it: with OnTime 1000
  // a first time of -1040 keeps the whole table, while -1060 starts the search.
  if (wTime[0] < start_time * 1.05) {
    std::size_t matches = 0;
    for (std::size_t i = 0; i < wTime.size(); ++i) {
      // Rounding lets a time that is slightly off still match: -999.7 counts as -1000.
      if (std::nearbyint(wTime[i]) == start_time) {
        ++matches;
        start = i;
      }
    }
    // No match or several give no clear start, so the index found above is dropped and the first
    // positive amplitude decides. Amplitudes 0, -1, 0, 0, 1 have it at index 4, so the cut falls
    // at 3.
    if (matches != 1) {
      std::size_t first_positive = 0;
      while (first_positive < wAmplitude.size() && !(wAmplitude[first_positive] > 0)) ++first_positive;
      if (first_positive == wAmplitude.size()) {
        throw std::out_of_range("The waveform has no positive amplitude to find its pulse by.");
      }
      // The sample before the current starts to rise; a rise at the very first
      // sample keeps the whole table.
      start = first_positive == 0 ? 0 : first_positive - 1;
    }
  }
  // The two lists may differ in length. The check keeps the iterator inside a shorter list and
  // returns an empty one instead.
  auto tail = [start](const std::vector<double>& v) {
    return start < v.size() ? std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(start), v.end())
                            : std::vector<double>();
  };
  std::pair<std::vector<double>, std::vector<double>> single{tail(wTime), tail(wAmplitude)};
  if (single.first.empty()) throw std::out_of_range("The waveform has no time at or after its pulse start.");
  // A table that does not begin at -OnTime is still returned; the caller only gets a warning.
  if (std::nearbyint(single.first[0]) != start_time) {
    emit_warning(WarningKind::ProtocolWaveformWarning,
                 "Waveform amplitude is not zerro at -OnTime (not zerro at start) ");
  }
  return single;
}

const std::vector<FieldDescriptor<ProtocolRxTxSpecs>>& ProtocolRxTxSpecs::fields() {
  using R = ProtocolRxTxSpecs;
  // Built once, on the first call. The names are the same strings that from_protocol reads and
  // field_to_label looks up, so a new field has to be added in all three places.
  static const std::vector<FieldDescriptor<R>> table{
      field("RxCoil_XYZPos", &R::RxCoil_XYZPos),
      field("RxCoil_AreaChA", &R::RxCoil_AreaChA),
      field("RxCoil_AreaChB", &R::RxCoil_AreaChB),
      field("TxLoop_XYZPos", &R::TxLoop_XYZPos),
      field("TxLoop_XYLength", &R::TxLoop_XYLength),
      field("TxLoop_NTurns", &R::TxLoop_NTurns),
      field("LPFilter_1order", &R::LPFilter_1order),
      field("LM_Waveform_Time", &R::LM_Waveform_Time),
      field("LM_Waveform_Amplitude", &R::LM_Waveform_Amplitude),
      field("HM_Waveform_Time", &R::HM_Waveform_Time),
      field("HM_Waveform_Amplitude", &R::HM_Waveform_Amplitude),
      field("LM_Tx_TargetCurrent", &R::LM_Tx_TargetCurrent),
      field("HM_Tx_TargetCurrent", &R::HM_Tx_TargetCurrent),
      field("Calibration_ID", &R::Calibration_ID),
  };
  return table;
}

ProtocolRxTxSpecs ProtocolRxTxSpecs::from_protocol(ProtocolParser& protocol) {
  ProtocolRxTxSpecs record;
  // An absent section is not an error: after a warning the caller gets a record with its default
  // values.
  if (!protocol.has_section(kSection)) {
    warn_missing_section(kSection);
    return record;
  }
  // Below version 3.2 a stored time of 0.001 becomes 1000; from 3.2 on the factor 1 leaves the
  // times as they are.
  const double convert_time = protocol.version() < kMicrosecondsVersion ? 1e6 : 1.0;
  const bool old_format = protocol.Meta().Version_Major <= 1;
  // The old-waveform rule needs the on times; [Timing] is read first so that
  // its warnings come in its own summary.
  if (old_format) protocol.Timing();
  SectionSummary summary(kSection);
  const Getter decimal = getters::getfloat(protocol);
  const Getter integer = getters::getint(protocol);
  const Getter vector3 = getters::vector3(protocol);
  const Getter double_array = getters::double_array(protocol);
  const VersionCheck newer{kCurrentsVersion, protocol.version()};

  try_set_attribute(record, "RxCoil_XYZPos", kSection, vector3);
  try_set_attribute(record, "RxCoil_AreaChA", kSection, decimal);
  try_set_attribute(record, "RxCoil_AreaChB", kSection, decimal);
  try_set_attribute(record, "TxLoop_XYZPos", kSection, vector3);
  try_set_attribute(record, "TxLoop_XYLength", kSection, getters::vector2(protocol));
  try_set_attribute(record, "TxLoop_NTurns", kSection, integer);
  if (old_format) {
    read_old_filters(protocol, record);
  } else {
    try_set_attribute(record, "LPFilter_1order", kSection, double_array);
  }
  // Format-1 tables may span a whole period with both polarities; the
  // record keeps the last pulse.
  auto read_waveform = [&](const char* time_name, const char* amplitude_name, std::vector<double>& time,
                           std::vector<double>& amplitude, auto on_time) {
    try_set_attribute(record, time_name, kSection, double_array);
    try_set_attribute(record, amplitude_name, kSection, double_array);
    // on_time is passed as a callable, so the waveform step consults Timing() only for format-1
    // files.
    if (old_format) {
      try {
        // The function returns new lists and the assignment comes after it, which is why its
        // inputs may be the very vectors that are overwritten here.
        std::tie(time, amplitude) = Reduce2SingleWaveform(time, amplitude, on_time());
      } catch (const std::out_of_range& e) {
        // Adds the option and section names to the message. The throw leaves from_protocol, so
        // cached() stores no record and the next access reads the section again.
        throw ValueError(std::string("Cannot cut the format-1 waveform ") + time_name + " of " + kSection + ": " +
                         e.what());
      }
    }
    for (double& t : time) t *= convert_time;
  };
  read_waveform("LM_Waveform_Time", "LM_Waveform_Amplitude", record.LM_Waveform_Time, record.LM_Waveform_Amplitude,
                [&] { return protocol.Timing().LM_OnTime; });
  read_waveform("HM_Waveform_Time", "HM_Waveform_Amplitude", record.HM_Waveform_Time, record.HM_Waveform_Amplitude,
                [&] { return protocol.Timing().HM_OnTime; });
  try_set_attribute(record, "LM_Tx_TargetCurrent", kSection, decimal, newer);
  try_set_attribute(record, "HM_Tx_TargetCurrent", kSection, decimal, newer);
  try_set_attribute(record, "Calibration_ID", kSection, integer, newer);
  summary.finish();
  return record;
}

void ProtocolRxTxSpecs::add_to_protocol(ProtocolWriter& protocol) const { write_options(protocol, kSection, *this); }

// Puts a copy with negated amplitudes, shifted back by PeriodTime, in front of the stored
// waveform. Times -1000, 0 with amplitudes 1, 0.5 and PeriodTime 5000 give -6000, -5000, -1000, 0
// with -1, -0.5, 1, 0.5. PeriodTime must be in the unit of the stored times, and it must exceed
// the span of the table for the joined times to keep rising.
std::pair<std::vector<double>, std::vector<double>> ProtocolRxTxSpecs::Make_alternating_Waveform(
    std::int64_t PeriodTime, bool isLM) const {
  const std::vector<double>& t = isLM ? LM_Waveform_Time : HM_Waveform_Time;
  const std::vector<double>& a = isLM ? LM_Waveform_Amplitude : HM_Waveform_Amplitude;
  std::pair<std::vector<double>, std::vector<double>> out;
  for (double v : t) out.first.push_back(v - static_cast<double>(PeriodTime));
  out.first.insert(out.first.end(), t.begin(), t.end());
  for (double v : a) out.second.push_back(-v);
  out.second.insert(out.second.end(), a.begin(), a.end());
  return out;
}

Label ProtocolRxTxSpecs::field_to_label(std::string_view field_name) {
  static const std::pair<std::string_view, std::string_view> labels[] = {
      {"RxCoil_XYZPos", "Rx-coil position (x,y,z), (m)"},
      {"RxCoil_AreaChA", "Rx-coil area, Channel A (m<sup>2</sup>)"},
      {"RxCoil_AreaChB", "Rx-coil area, Channel B (m<sup>2</sup>)"},
      {"TxLoop_XYZPos", "Tx-loop position (x,y,z) (m,m,m)"},
      {"TxLoop_XYLength", "Tx-loop x,y-side length (m,m)"},
      {"TxLoop_NTurns", "Tx-loop number of turns"},
      {"LPFilter_1order", "LP-filter (list of 1. order cutoff freq. hz)"},
      {"LM_Waveform_Time", "LM Waveform times (\u03bcs)"},
      {"LM_Waveform_Amplitude", "LM Waveform amplitude [0:1]"},
      {"HM_Waveform_Time", "HM Waveform times (\u03bcs)"},
      {"HM_Waveform_Amplitude", "HM Waveform amplitude [0:1]"},
      {"LM_Tx_TargetCurrent", "Low moment target current (A)"},
      {"HM_Tx_TargetCurrent", "High moment target current (A)"},
      {"Calibration_ID", "Calibration id"},
  };
  for (const auto& [name, label] : labels) {
    if (name == field_name) return std::string(label);
  }
  // A name without a label is not an error; the caller has to handle the empty result.
  return std::nullopt;
}

}  // namespace wqb::protocol

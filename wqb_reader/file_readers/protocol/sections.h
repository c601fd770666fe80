// The section records of a system file (.wqs), with their field tables and
// defaults. Each record reads itself from a ProtocolParser (from_protocol:
// problems become warnings, the field keeps its default) and writes itself
// into a ProtocolWriter (add_to_protocol). Field names are option names.
// LM_/HM_ name the low and high transmitter moment, ChA/ChB the receiver
// channel. Times are in microseconds unless a field says otherwise.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wqb_reader/file_readers/protocol/fields.h"
#include "wqb_reader/file_readers/protocol/values.h"
#include "wqb_reader/file_readers/protocol/version.h"

namespace wqb::protocol {

class ProtocolParser;
class ProtocolWriter;

using Label = std::optional<std::string>;

// The empty interface base of the section records, kept for callers that
// name it; it holds no data and declares nothing.
struct Protocol {};

// The interface of the writable section records.
template <class T>
concept ProtocolSection = requires(T record, const T& crecord, ProtocolParser& parser, ProtocolWriter& writer,
                                   std::string_view name) {
  { T::from_protocol(parser) } -> std::convertible_to<T>;
  crecord.add_to_protocol(writer);
  { T::field_to_label(name) } -> std::same_as<Label>;
  T::fields();
};

struct ProtocolTiming {
  std::int64_t LM_StackSize = 0;
  std::int64_t LM_OnTime = 0;
  std::int64_t LM_PeriodTime = 0;
  std::vector<std::int64_t> LM_FG_ChA_Time{0, 0, 0, 0};
  std::vector<std::int64_t> LM_FG_ChB_Time{0, 0, 0, 0};
  std::int64_t LM_SW_ChA_Time = 0;
  std::int64_t LM_SW_ChB_Time = 0;
  double LM_Damper_TimeOn = 0.0;
  double LM_Damper_TimeOff = 0.0;
  std::int64_t HM_StackSize = 0;
  std::int64_t HM_OnTime = 0;
  std::int64_t HM_PeriodTime = 0;
  std::vector<std::int64_t> HM_FG_ChA_Time{0, 0, 0, 0};
  std::vector<std::int64_t> HM_FG_ChB_Time{0, 0, 0, 0};
  std::int64_t HM_SW_ChA_Time = 0;
  std::int64_t HM_SW_ChB_Time = 0;
  double HM_Damper_TimeOn = 0.0;
  double HM_Damper_TimeOff = 0.0;

  static ProtocolTiming from_protocol(ProtocolParser& protocol);
  void add_to_protocol(ProtocolWriter& protocol) const;
  void override_channel(std::string_view channel_to_override);
  static Label field_to_label(std::string_view field_name);
  static const std::vector<FieldDescriptor<ProtocolTiming>>& fields();
  bool operator==(const ProtocolTiming&) const = default;
};

struct ProtocolTapering {
  double LM_ChA_TapStartTime = 0.0;
  double HM_ChA_TapStartTime = 0.0;
  std::int64_t ChA_GatePerDecade = 0;
  double ChA_GateOverlap = 0.0;  // fraction of a gate's logarithmic width
  std::int64_t ChA_WinFunc = 0;
  double ChA_WinFuncPar1 = 0.0;
  std::int64_t ChA_GateSymLog = 0;
  double LM_ChB_TapStartTime = 0.0;
  double HM_ChB_TapStartTime = 0.0;
  std::int64_t ChB_GatePerDecade = 0;
  double ChB_GateOverlap = 0.0;
  std::int64_t ChB_WinFunc = 0;
  double ChB_WinFuncPar1 = 0.0;
  std::int64_t ChB_GateSymLog = 0;

  static ProtocolTapering from_protocol(ProtocolParser& protocol);
  void add_to_protocol(ProtocolWriter& protocol) const;
  void override_channel(std::string_view channel_to_override);
  static Label field_to_label(std::string_view field_name);
  static const std::vector<FieldDescriptor<ProtocolTapering>>& fields();
  bool operator==(const ProtocolTapering&) const = default;
};

// Read from [Aux] or, failing that, [AUX]; always written as [Aux].
struct ProtocolAux {
  std::vector<std::int64_t> TxOnSequence;
  std::vector<std::int64_t> MomentSequence;
  std::int64_t SaveStackType = 0;  // one digit per saved kind: 1 raw, 2 stacked, 3 tapered
  std::string ActiveChannel = "AB";
  std::string ActiveMoment = "LMHM";
  Vector3 GPS0_XYZPos;
  Vector3 GPS1_XYZPos;
  Vector3 GPS2_XYZPos;
  std::int64_t GPS_InUse = 0;
  Vector3 AuxDevice1_XYZPos;
  Vector3 AuxDevice2_XYZPos;

  static ProtocolAux from_protocol(ProtocolParser& protocol);
  void add_to_protocol(ProtocolWriter& protocol) const;
  // No field names a channel: only checks its argument.
  void override_channel(std::string_view channel_to_override);
  static Label field_to_label(std::string_view field_name);
  static const std::vector<FieldDescriptor<ProtocolAux>>& fields();
  bool operator==(const ProtocolAux&) const = default;
};

// Raw gates as sample indexes (Index0 opens, Index1 closes a gate).
struct ProtocolGate {
  std::int64_t LM_ChA_GateNum = 0;
  std::int64_t LM_ChB_GateNum = 0;
  std::int64_t HM_ChA_GateNum = 0;
  std::int64_t HM_ChB_GateNum = 0;
  std::vector<std::int64_t> LM_ChA_GateIndex0;
  std::vector<std::int64_t> LM_ChA_GateIndex1;
  std::vector<std::int64_t> LM_ChB_GateIndex0;
  std::vector<std::int64_t> LM_ChB_GateIndex1;
  std::vector<std::int64_t> HM_ChA_GateIndex0;
  std::vector<std::int64_t> HM_ChA_GateIndex1;
  std::vector<std::int64_t> HM_ChB_GateIndex0;
  std::vector<std::int64_t> HM_ChB_GateIndex1;

  static ProtocolGate from_protocol(ProtocolParser& protocol);
  void add_to_protocol(ProtocolWriter& protocol) const;
  void override_channel(std::string_view channel_to_override);
  static Label field_to_label(std::string_view field_name);
  static const std::vector<FieldDescriptor<ProtocolGate>>& fields();
  bool operator==(const ProtocolGate&) const = default;
};

struct ProtocolProcessing {
  std::vector<double> LM_ChA_FiltCof;
  std::vector<double> HM_ChA_FiltCof;
  std::int64_t LM_ChA_NSkipRawTrans = 0;
  std::int64_t HM_ChA_NSkipRawTrans = 0;
  std::vector<double> LM_ChB_FiltCof;
  std::vector<double> HM_ChB_FiltCof;
  std::int64_t LM_ChB_NSkipRawTrans = 0;
  std::int64_t HM_ChB_NSkipRawTrans = 0;
  std::string AutoSignDetection = "Off";
  double UniStd = 0.0;
  double PowerLineMonitorFreq = 0.0;
  double PowerLineMonitorGateTime = 0.0;

  static ProtocolProcessing from_protocol(ProtocolParser& protocol);
  void add_to_protocol(ProtocolWriter& protocol) const;
  void override_channel(std::string_view channel_to_override);
  static Label field_to_label(std::string_view field_name);
  static const std::vector<FieldDescriptor<ProtocolProcessing>>& fields();
  bool operator==(const ProtocolProcessing&) const = default;
};

struct ProtocolRxTxSpecs {
  Vector3 RxCoil_XYZPos;                      // m
  double RxCoil_AreaChA = 0.0;                // m²
  double RxCoil_AreaChB = 0.0;                // m²
  Vector3 TxLoop_XYZPos;                      // m
  Vector2 TxLoop_XYLength;                    // side lengths, m
  std::int64_t TxLoop_NTurns = 0;             //
  std::vector<double> LPFilter_1order;        // first-order cut-off frequencies, Hz
  std::vector<double> LM_Waveform_Time;       // µs from the end of the on time
  std::vector<double> LM_Waveform_Amplitude;  // fraction of the full current
  std::vector<double> HM_Waveform_Time;
  std::vector<double> HM_Waveform_Amplitude;
  Decimal LM_Tx_TargetCurrent = Decimal::whole(1);   // A
  Decimal HM_Tx_TargetCurrent = Decimal::whole(10);  // A
  std::int64_t Calibration_ID = 0;

  static ProtocolRxTxSpecs from_protocol(ProtocolParser& protocol);
  void add_to_protocol(ProtocolWriter& protocol) const;
  // The bipolar waveform: the negated pulse one period earlier, then the pulse.
  std::pair<std::vector<double>, std::vector<double>> Make_alternating_Waveform(std::int64_t PeriodTime,
                                                                                bool isLM) const;
  static Label field_to_label(std::string_view field_name);
  static const std::vector<FieldDescriptor<ProtocolRxTxSpecs>>& fields();
  bool operator==(const ProtocolRxTxSpecs&) const = default;
};

// Cuts a waveform table that spans a whole period with both polarities down
// to its last pulse. A table that starts more than 5 % of the on time before
// -OnTime is cut at the one time that rounds to -OnTime or, without exactly
// one such time, one sample before the first positive amplitude (at the
// first sample when the current rises there); time and amplitude tables are
// each cut within their own length. Warns with ProtocolWaveformWarning when
// the kept table does not start at -OnTime. Throws std::out_of_range when
// there is no time, no positive amplitude to find the pulse by, or no time
// left after the cut.
std::pair<std::vector<double>, std::vector<double>> Reduce2SingleWaveform(const std::vector<double>& wTime,
                                                                          const std::vector<double>& wAmplitude,
                                                                          std::int64_t OnTime);

// The format version of the file text; (1, 0) when [Meta] is absent.
struct ProtocolMeta {
  std::int64_t Version_Major = 1;
  std::int64_t Version_Minor = 0;

  static ProtocolMeta from_protocol(ProtocolParser& protocol);
  void add_to_protocol(ProtocolWriter& protocol) const;
  static Label field_to_label(std::string_view field_name);
  static const std::vector<FieldDescriptor<ProtocolMeta>>& fields();
  bool operator==(const ProtocolMeta&) const = default;
};

// The gate-design settings of the designer line (first line of a file).
struct ProtocolDesignerSettings {
  Decimal SampleFrequencyMHz = Decimal::whole(4);
  std::int64_t MinimumGateWidthIdx = 1;
  Decimal MinimumGateTimeLM = Decimal::whole(5);
  Decimal MaximumGateTimeLM = Decimal::whole(600);
  Decimal MinimumGateTimeHM = Decimal::whole(20);
  Decimal MaximumGateTimeHM = Decimal::whole(20000);
  std::int64_t NumberOfGatesPerDecade = 120;
  bool SignGateEnabled = false;
  std::int64_t SignGateWidth = 2;
  std::int64_t SignGatePadding = 4;
  std::int64_t SignGateTimeLM = 300;
  std::int64_t SignGateTimeHM = 1000;
  bool UseFrontGateLM = false;
  bool UseFrontGateHM = false;

  // The parser's own record (not a copy).
  static ProtocolDesignerSettings& from_protocol(ProtocolParser& protocol);
  // Reads a designer line; a text without the ";[ProtocolDesigner]" marker
  // gives the defaults. Throws ValueError for a malformed pair or a value
  // that does not convert (also for a marker without any pair).
  static ProtocolDesignerSettings from_string(std::string_view input_string);
  // The older key of a field, or the name itself.
  static std::string_view field_alternative_name(std::string_view field_name);
  void add_to_protocol(ProtocolWriter& protocol) const;
  static Label field_to_label(std::string_view field_name);
  static const std::vector<FieldDescriptor<ProtocolDesignerSettings>>& fields();
  bool operator==(const ProtocolDesignerSettings&) const = default;
};

// Optional [InstrumentInfo]; every problem is a ProtocolOptionalWarning.
struct ProtocolInstrumentInfo {
  double LM_GateTimeShift = 0.0;  // µs
  double LM_DataFactor = 1.0;
  double HM_GateTimeShift = 0.0;  // µs
  double HM_DataFactor = 1.0;
  std::string InstrumentID;
  std::string InstrumentType;
  double SampleRateInMHz = 4.0;
  double ADC2Volt = 1.3021e-05;
  Decimal LateTimeGateAmpFactor = Decimal::whole(41);
  std::int64_t StationStack = 0;
  std::string TIRNVersion;
  std::string ControllerVersion;

  static ProtocolInstrumentInfo from_protocol(ProtocolParser& protocol);
  static const std::vector<FieldDescriptor<ProtocolInstrumentInfo>>& fields();
  bool operator==(const ProtocolInstrumentInfo&) const = default;
};

// Optional [ProcessedGateTimes]; only the channels named in Aux ActiveChannel
// are read; every problem is a ProtocolOptionalWarning.
struct ProtocolProcessedGateTimes {
  std::vector<double> LM_ChA_OpenTime;
  std::vector<double> LM_ChA_CenterTime;
  std::vector<double> LM_ChA_CloseTime;
  std::vector<double> HM_ChA_OpenTime;
  std::vector<double> HM_ChA_CenterTime;
  std::vector<double> HM_ChA_CloseTime;
  std::vector<double> LM_ChB_OpenTime;
  std::vector<double> LM_ChB_CenterTime;
  std::vector<double> LM_ChB_CloseTime;
  std::vector<double> HM_ChB_OpenTime;
  std::vector<double> HM_ChB_CenterTime;
  std::vector<double> HM_ChB_CloseTime;

  static ProtocolProcessedGateTimes from_protocol(ProtocolParser& protocol);
  static const std::vector<FieldDescriptor<ProtocolProcessedGateTimes>>& fields();
  bool operator==(const ProtocolProcessedGateTimes&) const = default;
};

}  // namespace wqb::protocol

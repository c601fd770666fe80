// Helpers of the system-file reader tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "wqb_reader/file_readers/protocol/warnings.h"

namespace wqb::protocol::testing_support {

// The warnings that `action` emits.
template <class Action>
std::vector<Warning> warnings_of(Action&& action) {
  // The capture must exist before the action runs. If the action throws, the exception passes
  // through and the caller gets no list.
  WarningCapture capture;
  action();
  return capture.warnings();
}

// This and the three helpers below build expected warnings, one helper for each kind. Tests
// compare kind and text together, so the right message under the wrong kind fails.
inline Warning missing(const std::string& message) { return {WarningKind::ProtocolMissingOptionWarning, message}; }
inline Warning bad(const std::string& message) { return {WarningKind::ProtocolValueWarning, message}; }
inline Warning user(const std::string& message) { return {WarningKind::UserWarning, message}; }
inline Warning optional(const std::string& message) { return {WarningKind::ProtocolOptionalWarning, message}; }

// A fresh folder under the test temporary folder, removed at scope end.
class TempDir {
 public:
  // The process id keeps test programs running side by side apart, and the counter separates
  // folders within one process.
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("wqb_protocol_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    // Process ids are reused, so a folder left by an earlier run that ended abruptly may have this
    // name. It is cleared to start empty.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  // Only joins the names; the file or folder itself is not created.
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  static int& counter() {
    // A static inside the function gives all files that include this header one common counter,
    // without a separate definition.
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

// Binary mode keeps line endings as they are in the file. A file that cannot be opened reads as an
// empty string.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  // The stream is a temporary, so the file is flushed and closed by the end of this statement and
  // can be read straight away. Existing content is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

// A complete format-2 system text of a small ground system.
inline const std::string kCompleteSystem =
    ";[ProtocolDesigner] SampleFrequencyMHz = 4.0, MinimumGateWidthIdx = 1, MinimumGateTimeLM = 5.0, "
    "MaximumGateTimeLM = 600.0, MinimumGateTimeHM = 20.0, MaximumGateTimeHM = 20000.0, NumberOfGatesPerDecade = 120, "
    "SignGateEnabled = False, SignGateWidth = 2, SignGatePadding = 4, SignGateTimeLM = 300, SignGateTimeHM = 1000, "
    "UseFrontGateLM = False, UseFrontGateHM = False\n"
    ";small ground system\n"
    "[Meta]\nVersion_Major = 2\nVersion_Minor = 0\n\n"
    "[Timing]\nLM_StackSize = 50\nLM_OnTime = 200\nLM_PeriodTime = 1000\nLM_FG_ChA_Time = 10, 20, 30, 40\n"
    "LM_SW_ChA_Time = 5\nLM_FG_ChB_Time = 11, 21, 31, 41\nLM_SW_ChB_Time = 6\nLM_Damper_TimeOn = 0.0\n"
    "LM_Damper_TimeOff = 2.5\nHM_StackSize = 25\nHM_OnTime = 4000\nHM_PeriodTime = 10000\n"
    "HM_FG_ChA_Time = 10, 20, 30, 40\nHM_SW_ChA_Time = 5\nHM_FG_ChB_Time = 10, 20, 30, 40\nHM_SW_ChB_Time = 5\n"
    "HM_Damper_TimeOn = 0.0\nHM_Damper_TimeOff = 4.0\n\n"
    "[RxTxSpecs]\nRxCoil_XYZPos = 0.0, 0.0, -0.5\nRxCoil_AreaChA = 5.0\nRxCoil_AreaChB = 100.0\n"
    "TxLoop_XYZPos = 0.0, 0.0, -0.5\nTxLoop_XYLength = 40.0, 40.0\nTxLoop_NTurns = 1\n"
    "LPFilter_1order = 300000.0, 450000.0\nLM_Waveform_Time = -200.0, -195.0, 0.0, 2.5\n"
    "LM_Waveform_Amplitude = 0.0, 1.0, 1.0, 0.0\nHM_Waveform_Time = -4000.0, -3960.0, 0.0, 8.0\n"
    "HM_Waveform_Amplitude = 0.0, 1.0, 1.0, 0.0\nLM_Tx_TargetCurrent = 1.0\nHM_Tx_TargetCurrent = 8.5\n"
    "Calibration_ID = 17\n\n"
    "[Processing]\nLM_ChA_FiltCof = 1.0, 0.5\nHM_ChA_FiltCof = 1.0\nLM_ChA_NSkipRawTrans = 2\n"
    "HM_ChA_NSkipRawTrans = 1\nLM_ChB_FiltCof = 1.0\nHM_ChB_FiltCof = 1.0\nLM_ChB_NSkipRawTrans = 0\n"
    "HM_ChB_NSkipRawTrans = 0\nUniStd = 0.03\nPowerLineMonitorFreq = 50.0\nPowerLineMonitorGateTime = 20000.0\n"
    "AutoSignDetection = On\n\n"
    "[Gate]\nLM_ChA_GateNum = 3\nLM_ChA_GateIndex0 = 801, 841, 901\nLM_ChA_GateIndex1 = 841, 901, 1001\n"
    "HM_ChA_GateNum = 3\nHM_ChA_GateIndex0 = 16081, 16201, 16401\nHM_ChA_GateIndex1 = 16201, 16401, 16801\n"
    "LM_ChB_GateNum = 0\nLM_ChB_GateIndex0 = 801\nLM_ChB_GateIndex1 = 841\nHM_ChB_GateNum = 0\n"
    "HM_ChB_GateIndex0 = 16081\nHM_ChB_GateIndex1 = 16201\n\n"
    "[Aux]\nActiveChannel = A\nMomentSequence = 1, 2\nTxOnSequence = 1, 1\nSaveStackType = 13\nActiveMoment = LMHM\n"
    "GPS0_XYZPos = 0.0, 0.0, 1.5\nGPS1_XYZPos = 0.0, 0.0, 0.0\nGPS2_XYZPos = 0.0, 0.0, 0.0\nGPS_InUse = 0\n"
    "AuxDevice1_XYZPos = 0.0, 0.0, 0.0\nAuxDevice2_XYZPos = 0.0, 0.0, 0.0\n\n"
    "[Tapering]\nLM_ChA_TapStartTime = 5.0\nHM_ChA_TapStartTime = 20.0\nChA_GatePerDecade = 8\n"
    "ChA_GateOverlap = 0.3\nChA_WinFunc = 1\nChA_WinFuncPar1 = 0.5\nChA_GateSymLog = 0\n"
    "LM_ChB_TapStartTime = 5.0\nHM_ChB_TapStartTime = 20.0\nChB_GatePerDecade = 8\nChB_GateOverlap = 0.3\n"
    "ChB_WinFunc = 1\nChB_WinFuncPar1 = 0.5\nChB_GateSymLog = 0\n\n";

// `text` with the option line that starts with `option_line_start` replaced
// by `replacement` (removed when empty).
inline std::string replace_line(std::string text, const std::string& option_line_start,
                                const std::string& replacement) {
  // The leading line break ties the match to the start of a line, so the very first line cannot be
  // found. The name is a case-sensitive prefix and the first match wins: "ChA_WinFunc" would also
  // fit "ChA_WinFuncPar1" if that line came earlier.
  const std::size_t at = text.find("\n" + option_line_start);
  // Without this a mistyped name would leave the text unchanged, and a test could pass without its
  // edit.
  if (at == std::string::npos) throw std::logic_error("no line " + option_line_start);
  const std::size_t end = text.find('\n', at + 1);
  // Starting after the preceding line break, end - at characters cover the line and its own break,
  // so removing an option leaves no blank line. For a last line without a break, end is npos and
  // replace stops at the end of the text.
  text.replace(at + 1, end - at, replacement.empty() ? "" : replacement + "\n");
  return text;
}

// Option lines "a0 =" (empty) and a1 to a<levels>, each holding `references`
// references to the option one level below, each line ending in "\n".
inline std::string reference_fan_out(int levels, int references) {
  // Two levels with two references give "a0 =", "a1 = %(a0)s %(a0)s" and "a2 = %(a1)s %(a1)s".
  // Expanding a2 in full reaches a0 four times, references to the power of levels in general,
  // while the text itself grows only by one line per level. With zero levels just the empty a0
  // remains.
  std::string lines = "a0 =\n";
  for (int level = 1; level <= levels; ++level) {
    lines += "a" + std::to_string(level) + " =";
    for (int i = 0; i < references; ++i) lines += " %(a" + std::to_string(level - 1) + ")s";
    lines += "\n";
  }
  return lines;
}

}  // namespace wqb::protocol::testing_support

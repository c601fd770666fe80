/*
 * Fills one system from its file in steps that build on each other. Loading copies the file's
 * sections and derives the moments and the name; the stack sizes then come from the name and the
 * timing, and the gate times from the gate, timing and tapering sections. Loading must therefore
 * run first, while the other two steps do not depend on each other. Results are written straight
 * into the object, so a step that throws can leave it partly updated.
 */
#include "gui/App_functions/system_class.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "gui/App_functions/checked_math.h"
#include "gui/App_functions/gate_times.h"
#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/number_text.h"
#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/version.h"

namespace quarvel {

namespace {

std::string Lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for negative char values, which
  // non-ASCII bytes can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\n\r\f\v");
  // Without this return, an empty or all-blank string would make substr throw.
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(first, last - first + 1);
}

}  // namespace

void SystemClass::load_wqs() {
  wqs::ProtocolParser protocol = wqs::ProtocolParser::from_file(wqsFilePath, wqs::LATEST_SUPPORTED_VERSION);
  Timing = protocol.Timing();
  RxTxSpecs = protocol.RxTxSpecs();
  Processing = protocol.Processing();
  Gate = protocol.Gate();
  Aux = protocol.Aux();
  Tapering = protocol.Tapering();
  const double turn_area =
      static_cast<double>(RxTxSpecs.TxLoop_NTurns) * RxTxSpecs.TxLoop_XYLength.x * RxTxSpecs.TxLoop_XYLength.y;
  Moment_LM = RxTxSpecs.LM_Tx_TargetCurrent.value() * turn_area;
  Moment_HM = RxTxSpecs.HM_Tx_TargetCurrent.value() * turn_area;
  const std::string file_name = wqsFilePath.filename().string();
  // With no dot, rfind gives npos and min falls back to the full length, so the whole name is
  // kept.
  SystemName = file_name.substr(0, std::min(file_name.rfind('.'), file_name.size()));
  for (const auto& [name, moment] : {std::pair{"low", Moment_LM}, std::pair{"high", Moment_HM}}) {
    // Runs after the members are set, so a rejected system already holds its sections, moments and
    // name.
    if (!std::isfinite(moment) || !(moment > 0)) {
      throw wqs::ValueError("The " + std::string(name) + " transmitter moment of " + file_name + " is " +
                            wqs::format_double(moment) +
                            " A·m²; it needs a loop size, a number of turns and a target current above 0.");
    }
  }
}

double SystemClass::get_stack_time(const StackTimeTable& Default_InstType_StackTime, const std::string& sys_name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t pos; (pos = sys_name.find('_', start)) != std::string::npos; start = pos + 1) {
    parts.push_back(sys_name.substr(start, pos - start));
  }
  parts.push_back(sys_name.substr(start));
  if (parts.size() < 2) {
    throw std::out_of_range("The system name '" + sys_name +
                            "' holds no '_', so its instrument type cannot be looked up.");
  }
  // "morvik10_talune_2x4" splits into "morvik10", "talune" and "2x4" and is looked up as "talune";
  // "kelvor2_40x40" is looked up as "kelvor2".
  const std::string& lookup = parts[1] == "talune" ? parts[1] : parts[0];
  for (const StackTimeRow& row : Default_InstType_StackTime) {
    // The first matching row wins, so table order counts: a row "morvik1" placed before "morvik10"
    // would also claim morvik10 systems. Only the row name is lower-cased here.
    if (lookup.starts_with(Lower(row.name))) return row.seconds;
  }
  return 60;
}

void SystemClass::set_stack_size(const StackTimeTable& Default_InstType_StackTime) {
  const double stack_time = get_stack_time(Default_InstType_StackTime, Lower(Trim(SystemName)));
  // One cycle is all low-moment periods plus all high-moment periods, summed as whole microseconds
  // so that overflow is detected before the conversion to seconds.
  const std::int64_t cycle_us = CheckedAdd(
      CheckedMul(Timing.LM_PeriodTime, Timing.LM_StackSize, "low-moment period time x stack size"),
      CheckedMul(Timing.HM_PeriodTime, Timing.HM_StackSize, "high-moment period time x stack size"), "cycle time");
  const double cycle_time = static_cast<double>(cycle_us) * 1e-06;
  if (cycle_time == 0) {
    throw wqs::ZeroDivisionError("The cycle time of " + SystemName +
                                 " is 0: its Timing section gives no period times and stack sizes.");
  }
  // A cycle of 0.08 s in a stack time of 60 s gives 750 cycles; with an LM_StackSize of 4 the
  // nominal size becomes 3000.
  const double cycles = std::nearbyint(stack_time / cycle_time);
  // The negated comparison also rejects NaN, and a negative cycle time ends here too. The upper
  // bound stays below 2^53, so the cast to an integer is exact.
  if (!(cycles >= 1) || cycles > 9.0e15) {
    throw wqs::ValueError("The stack time of " + wqs::format_double(stack_time) + " s holds no whole cycle of " +
                          wqs::format_double(cycle_time) + " s of " + SystemName + ".");
  }
  const auto n = static_cast<std::int64_t>(cycles);
  StackSize_LM_nom = CheckedMul(n, Timing.LM_StackSize, "nominal low-moment stack size");
  StackSize_HM_nom = CheckedMul(n, Timing.HM_StackSize, "nominal high-moment stack size");
  // Keeps the looked-up time, not the rounded cycles times their length: with a 0.7 s cycle, 86
  // cycles last 60.2 s but StackTime stays 60.
  StackTime = stack_time;
}

void SystemClass::get_gate_times() {
  // Both moments share the channel's gates per decade and overlap; index lists, on-time and start
  // time differ. The outputs are replaced only after TapGateTimes returns, so a throw leaves that
  // moment's earlier gates in place.
  const auto taper = [&](const std::vector<std::int64_t>& index0, const std::vector<std::int64_t>& index1,
                         std::int64_t on_time, double start, std::vector<double>& open, std::vector<double>& close,
                         std::vector<double>& center) {
    TaperedGateTimes t =
        TapGateTimes(index0, index1, on_time, start, Tapering.ChA_GatePerDecade, Tapering.ChA_GateOverlap);
    open = std::move(t.open);
    close = std::move(t.close);
    center = std::move(t.center);
  };
  taper(Gate.LM_ChA_GateIndex0, Gate.LM_ChA_GateIndex1, Timing.LM_OnTime, Tapering.LM_ChA_TapStartTime,
        Model.time_open_LM, Model.time_close_LM, Model.time_center_LM);
  // If this call throws, the low-moment gates above have already been replaced.
  taper(Gate.HM_ChA_GateIndex0, Gate.HM_ChA_GateIndex1, Timing.HM_OnTime, Tapering.HM_ChA_TapStartTime,
        Model.time_open_HM, Model.time_close_HM, Model.time_center_HM);
}

}  // namespace quarvel

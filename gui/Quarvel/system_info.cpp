/*
 * Builds the information box lines for one slot from its system, the two user factors and the
 * settings. Helpers turn the moment and the repetition period into text and pad the labels. The
 * factors are applied only to the values shown, so the system stays unchanged.
 */
#include "gui/Quarvel/system_info.h"

#include <cmath>

#include "gui/Quarvel/number_forms.h"

namespace quarvel {
namespace {

// Label padded to 33 characters, then ": ".
std::string Line(const std::string& label, const std::string& value) {
  std::string text = label;
  // "Transmitter Loop" has 16 characters and gets 17 spaces. A label longer than 33 is not cut, so
  // its colon would move right.
  if (text.size() < 33) text.append(33 - text.size(), ' ');
  return text + ": " + value;
}

std::string Moment(const SystemClass& s, const wqs::Decimal& current, double moment) {
  // Rounding the area to one decimal removes stray binary digits from the product. The moment
  // after the equals sign is the stored one, not recomputed from the factors shown.
  const double area = RoundTo(s.RxTxSpecs.TxLoop_XYLength.x * s.RxTxSpecs.TxLoop_XYLength.y, 1);
  return std::to_string(s.RxTxSpecs.TxLoop_NTurns) + " \u00b7 " + current.to_string() + " \u00b7 " + PlainText(area) +
         " = " + FixedText(std::nearbyint(moment), 0) + " Am\u00b2";
}

// A period of 0 (the option missing) has no frequency.
std::string Frequency(std::int64_t period_us) {
  if (period_us == 0) return "-";
  // The period is in microseconds: 33333 gives 30.0003 and shows as "30.0 Hz".
  return PlainText(RoundTo(1.0 / (static_cast<double>(period_us) * 1e-6), 1)) + " Hz";
}

}  // namespace

std::vector<std::string> SystemInfoBlock(const SystemClass& s, int slot, double StackTime_Fac, double Noise_Level_Fac,
                                         const DefaultClass& App_setting) {
  // The labels of the slots differ in letter case or spacing, so they are chosen one by one. Any
  // slot number other than 1 gets the wording of slot 2.
  const bool first = slot == 1;
  const auto& rxtx = s.RxTxSpecs;
  const double time = s.StackTime * StackTime_Fac;
  const char* central = first ? "Central Loop" : "Central loop";
  return {
      Line(first ? "System 1" : "System 2", s.SystemName),
      Line("Transmitter Loop", PlainText(rxtx.TxLoop_XYLength.x) + " x " + PlainText(rxtx.TxLoop_XYLength.y)),
      Line("Configuration", rxtx.RxCoil_XYZPos.x == 0 ? central : "Offset"),
      Line("Tx Moment (NIA), HM", Moment(s, rxtx.HM_Tx_TargetCurrent, s.Moment_HM)),
      Line("Tx Moment (NIA), LM", Moment(s, rxtx.LM_Tx_TargetCurrent, s.Moment_LM)),
      Line("Measurement Time (LM + HM)", FixedText(time, 0) + " s (" + FixedText(time / 60.0, 2) + " minutes)"),
      Line("Repetition Frequency, HM", Frequency(s.Timing.HM_PeriodTime)),
      Line("Repetition Frequency, LM", Frequency(s.Timing.LM_PeriodTime)),
      Line(first ? "Stack Size (no. repetitions),HM" : "Stack Size (no. repetitions), HM",
           FixedText(static_cast<double>(s.StackSize_HM_nom) * StackTime_Fac, 0) + " "),
      Line(first ? "Stack Size (no. repetitions),LM" : "Stack Size (no. repetitions), LM",
           FixedText(static_cast<double>(s.StackSize_LM_nom) * StackTime_Fac, 0) + " "),
      Line(first ? "Noise Level at 1 ms. (1-rep.)" : "Noise level at 1 ms. (1-rep.)",
           ExponentText(App_setting.Fwr_NoiseLevel_SingleTransient * Noise_Level_Fac, 1) + "  V/m\u00b2"),
      Line("Estimated Data Errorsbars",
           "Signal-to-Noise Ratio + " + PlainText(App_setting.Fwr_Uniform_error * 100) + " %"),
  };
}

}  // namespace quarvel

// The information box: the twelve lines of a slot and the box of both slots.
#include "gui/Quarvel/system_info.h"

#include "gui/Quarvel/tests/window_test_support.h"

namespace quarvel {
namespace {

// Checks the text of the system information box at two levels: the block SystemInfoBlock builds
// for one slot from a system and its factors, and the box of a whole MyApp window with one or both
// slots on. loop_system supplies the shared input, which some tests copy and alter. Its numbers
// fit together, so the expected lines can be worked out by hand: 40 · 40 gives the area 1600,
// times 10 gives the moment 16000, and 1e6 / 20000 gives 50 Hz. Lines are compared as exact text,
// spacing included.
SystemClass loop_system() {
  SystemClass s;
  s.SystemName = "Morvik5_40x40";
  s.RxTxSpecs.TxLoop_XYLength = {40.0, 40.0};
  s.RxTxSpecs.TxLoop_NTurns = 1;
  s.RxTxSpecs.HM_Tx_TargetCurrent = 10.0;
  s.RxTxSpecs.LM_Tx_TargetCurrent = 1.0;
  s.Moment_HM = 16000;
  s.Moment_LM = 1600;
  s.StackTime = 300;
  s.StackSize_HM_nom = 1000;
  s.StackSize_LM_nom = 4000;
  s.Timing.HM_PeriodTime = 20000;
  s.Timing.LM_PeriodTime = 800;
  return s;
}

TEST(InfoPanel, SlotOneAtNormalFactors) {
  const std::vector<std::string> expected = {
      "System 1                         : Morvik5_40x40",
      "Transmitter Loop                 : 40.0 x 40.0",
      "Configuration                    : Central Loop",
      "Tx Moment (NIA), HM              : 1 \u00b7 10.0 \u00b7 1600.0 = 16000 Am\u00b2",
      "Tx Moment (NIA), LM              : 1 \u00b7 1.0 \u00b7 1600.0 = 1600 Am\u00b2",
      "Measurement Time (LM + HM)       : 300 s (5.00 minutes)",
      "Repetition Frequency, HM         : 50.0 Hz",
      "Repetition Frequency, LM         : 1250.0 Hz",
      "Stack Size (no. repetitions),HM  : 1000 ",
      "Stack Size (no. repetitions),LM  : 4000 ",
      "Noise Level at 1 ms. (1-rep.)    : 1.0e-08  V/m\u00b2",
      "Estimated Data Errorsbars        : Signal-to-Noise Ratio + 3.0 %",
  };
  EXPECT_EQ(SystemInfoBlock(loop_system(), 1, 1.0, 1.0, DefaultClass()), expected);
}

// The third argument scales the stacking and the fourth the noise: 0.25 turns 300 s into 75 s and
// 1000 repetitions into 250, while 1/3 turns 1.0e-08 into 3.3e-09. Moments and repetition
// frequencies stay as they were. Slot 2 also spells some labels differently from slot 1, at the
// same width.
TEST(InfoPanel, SlotTwoWithOffsetReceiverAndLowFactors) {
  SystemClass s = loop_system();
  s.RxTxSpecs.RxCoil_XYZPos.x = 5.0;
  const std::vector<std::string> expected = {
      "System 2                         : Morvik5_40x40",
      "Transmitter Loop                 : 40.0 x 40.0",
      "Configuration                    : Offset",
      "Tx Moment (NIA), HM              : 1 \u00b7 10.0 \u00b7 1600.0 = 16000 Am\u00b2",
      "Tx Moment (NIA), LM              : 1 \u00b7 1.0 \u00b7 1600.0 = 1600 Am\u00b2",
      "Measurement Time (LM + HM)       : 75 s (1.25 minutes)",
      "Repetition Frequency, HM         : 50.0 Hz",
      "Repetition Frequency, LM         : 1250.0 Hz",
      "Stack Size (no. repetitions), HM : 250 ",
      "Stack Size (no. repetitions), LM : 1000 ",
      "Noise level at 1 ms. (1-rep.)    : 3.3e-09  V/m\u00b2",
      "Estimated Data Errorsbars        : Signal-to-Noise Ratio + 3.0 %",
  };
  EXPECT_EQ(SystemInfoBlock(s, 2, 0.25, 1.0 / 3.0, DefaultClass()), expected);
}

TEST(InfoPanel, NumberForms) {
  SystemClass s = loop_system();
  DefaultClass settings;
  settings.Fwr_Uniform_error = 0.07;
  const auto high = SystemInfoBlock(s, 1, 4.0, 3.0, settings);
  EXPECT_EQ(high[5], "Measurement Time (LM + HM)       : 1200 s (20.00 minutes)");
  EXPECT_EQ(high[8], "Stack Size (no. repetitions),HM  : 4000 ");
  EXPECT_EQ(high[10], "Noise Level at 1 ms. (1-rep.)    : 3.0e-08  V/m\u00b2");
  // 0.07 · 100 in double arithmetic is 7.000000000000001, and the line shows that value unrounded.
  EXPECT_EQ(high[11], "Estimated Data Errorsbars        : Signal-to-Noise Ratio + 7.000000000000001 %");
  EXPECT_EQ(SystemInfoBlock(s, 2, 1.0, 1.0, settings)[2], "Configuration                    : Central loop");

  // Whole-number defaults of a file without the current options; odd areas.
  s.RxTxSpecs.HM_Tx_TargetCurrent = wqs::Decimal::whole(10);
  s.RxTxSpecs.TxLoop_XYLength = {12.25, 10.0};
  s.Moment_HM = 1225.5;  // ties go to the even whole number
  s.Timing.LM_PeriodTime = 0;
  const auto odd = SystemInfoBlock(s, 1, 1.0, 1.0, settings);
  EXPECT_EQ(odd[1], "Transmitter Loop                 : 12.25 x 10.0");
  // The factors multiply to 1 · 10 · 122.5 = 1225, so the 1226 comes from the stored Moment_HM of
  // 1225.5, not from the product. The whole Decimal prints as 10, without a decimal.
  EXPECT_EQ(odd[3], "Tx Moment (NIA), HM              : 1 \u00b7 10 \u00b7 122.5 = 1226 Am\u00b2");
  // A period of zero has no frequency, so a dash stands in for the division.
  EXPECT_EQ(odd[7], "Repetition Frequency, LM         : -");
  for (const std::string& line : odd) EXPECT_EQ(line.substr(33, 2), ": ") << line;
}

TEST(InfoPanel, SlotTwoJoinsTheBoxWhileSwitchedOn) {
  testing::ProgramFolder folder;
  folder.add_system("Morvik5_a.wqs");
  folder.add_system("Pondix3_b.wqs");
  // The recorder is made before the window to catch popups of its constructor too, and is
  // destroyed after it.
  testing::PopupRecorder popups;
  MyApp w(folder.path());
  EXPECT_EQ(w.plainTextEdit->toPlainText().split('\n').size(), 12);
  w.groupBox_s2->setChecked(true);
  const QStringList lines = w.plainTextEdit->toPlainText().split('\n');
  // Twelve lines per slot and two empty lines between them: 12 + 2 + 12 = 26.
  ASSERT_EQ(lines.size(), 26);
  EXPECT_TRUE(lines[12].isEmpty());
  EXPECT_TRUE(lines[13].isEmpty());
  EXPECT_EQ(lines[14], "System 2                         : Pondix3_b");
  EXPECT_TRUE(w.runBut_s2->isEnabled());
  EXPECT_TRUE(w.comboBox_s2->isEnabled());
  w.groupBox_s2->setChecked(false);
  EXPECT_EQ(w.plainTextEdit->toPlainText().split('\n').size(), 12);
  EXPECT_FALSE(w.runBut_s2->isEnabled());
  const QColor c = w.groupBox_info->palette().color(QPalette::Window);
  EXPECT_EQ(w.plainTextEdit->styleSheet(),
            QString("QPlainTextEdit { background-color: rgb(%1, %2, %3); }").arg(c.red()).arg(c.green()).arg(c.blue()));
  // Either the requested font or the one the platform resolved may be fixed pitch; the padded
  // labels line up only in such a font.
  EXPECT_TRUE(w.plainTextEdit->font().fixedPitch() || QFontInfo(w.plainTextEdit->font()).fixedPitch());
}

}  // namespace
}  // namespace quarvel

// The two analysis slots: their systems, model types, noise and stack-time
// factors, Clear, switching slot 2, and the information box.
#include <QFont>
#include <QStringList>

#include "gui/Quarvel/my_app.h"
#include "gui/Quarvel/system_info.h"

namespace quarvel {
namespace {

// Entries 0, 1 and 2 stand for a third, one and three times the level. Any other index, such as -1
// for no selection, counts as 1.
double noise_factor(int index) { return index == 0 ? 1.0 / 3.0 : index == 2 ? 3.0 : 1.0; }
double stack_factor(int index) { return index == 0 ? 0.25 : index == 2 ? 4.0 : 1.0; }
// Any text other than "blocky", in whatever letter case, selects norm 2.
int model_norm(const QComboBox* box) { return box->currentText().toLower() == "blocky" ? 1 : 2; }

}  // namespace

void MyApp::Set_Modtype_TEMsys1() { TEMsys1.Inv_ModelNorm = model_norm(comboBox_mod1); }
void MyApp::Set_Modtype_TEMsys2() { TEMsys2.Inv_ModelNorm = model_norm(comboBox_mod2); }

// Clear comes first because it copies the newly selected system into the slot, and the information
// box reads that copy.
void MyApp::On_System1Change() {
  removeBut1Click();
  disply_systemInfo();
}

void MyApp::On_System2Change() {
  removeBut2Click();
  disply_systemInfo();
}

// The factor is stored before the information box is rewritten, and the slot's old result is
// dropped with it.
void MyApp::On_NoiseLevelChange1() {
  Noise_Level_Fac1 = noise_factor(comboBox_Noise1->currentIndex());
  removeBut1Click();
  disply_systemInfo();
}

void MyApp::On_NoiseLevelChange2() {
  Noise_Level_Fac2 = noise_factor(comboBox_Noise2->currentIndex());
  removeBut2Click();
  disply_systemInfo();
}

void MyApp::On_StackTimeChange1() {
  StackTime_Fac1 = stack_factor(comboBox_Stack1->currentIndex());
  removeBut1Click();
  disply_systemInfo();
}

void MyApp::On_StackTimeChange2() {
  StackTime_Fac2 = stack_factor(comboBox_Stack2->currentIndex());
  removeBut2Click();
  disply_systemInfo();
}

void MyApp::clear_slot(SystemClass& mine, const QComboBox* system_box, void (MyApp::*set_modtype)(),
                       const SystemClass& other) {
  // The assignment discards the slot's result and also its model norm, so the norm must be read
  // from the combo box again right after it.
  mine = selected_copy(system_box);
  (this->*set_modtype)();
  // Clearing removes the drawings of both slots, which is why the input model and the other slot
  // are drawn again. If the other slot has no result, its two calls draw nothing.
  clear_axes_all_plots();
  plotLineModel(TrueMod.Res_start, TrueMod.Thk_start, "True Model", TrueMod.color);
  const ModelClass& m = other.Model;
  plotLineModel(m.Res_inv, m.Thk_inv, m.label, m.color, m.doi, m.DataFit);
  SoundingPlot(other);
}

void MyApp::removeBut1Click() { clear_slot(TEMsys1, comboBox_s1, &MyApp::Set_Modtype_TEMsys1, TEMsys2); }
void MyApp::removeBut2Click() { clear_slot(TEMsys2, comboBox_s2, &MyApp::Set_Modtype_TEMsys2, TEMsys1); }

// Switching off drops the result before disabling the controls. The explicit refresh at the end is
// needed because Clear does not touch the information box.
void MyApp::Toggle_system2() {
  if (groupBox_s2->isChecked()) {
    runBut_s2->setEnabled(true);
    clearBut_s2->setEnabled(true);
    comboBox_s2->setEnabled(true);
  } else {
    removeBut2Click();
    clearBut_s2->setEnabled(false);
    runBut_s2->setEnabled(false);
    comboBox_s2->setEnabled(false);
  }
  disply_systemInfo();
}

// Renews both slots without redrawing, so old curves stay on the plots until a caller clears them.
void MyApp::reset_TEMsys1_TEMsys2() {
  TEMsys1 = selected_copy(comboBox_s1);
  Set_Modtype_TEMsys1();
  TEMsys2 = selected_copy(comboBox_s2);
  Set_Modtype_TEMsys2();
}

void MyApp::disply_systemInfo() {
  const QColor c = groupBox_info->palette().color(QPalette::Window);
  const auto channel = [](double fraction) { return static_cast<int>(fraction * 255); };
  // The box takes the panel's colour, each channel scaled from the range 0 to 1 up to 0 to 255.
  plainTextEdit->setStyleSheet(QString("QPlainTextEdit { background-color: rgb(%1, %2, %3); }")
                                   .arg(channel(c.redF()))
                                   .arg(channel(c.greenF()))
                                   .arg(channel(c.blueF())));
  plainTextEdit->setReadOnly(true);
  // A monospaced family that Debian ships, with the generic one behind it, so
  // the label column lines up.
  QFont font;
  font.setFamilies({"DejaVu Sans Mono", "Liberation Mono", "monospace"});
  font.setStyleHint(QFont::Monospace);
  font.setPointSize(8);  // a whole line of both blocks fits the box at the start size
  plainTextEdit->setFont(font);
  plainTextEdit->setLineWrapMode(QPlainTextEdit::NoWrap);

  std::vector<std::string> lines = SystemInfoBlock(TEMsys1, 1, StackTime_Fac1, Noise_Level_Fac1, App_setting);
  if (groupBox_s2->isChecked()) {
    // Two empty lines separate the blocks, so both slots together give 26 lines.
    lines.insert(lines.end(), {"", ""});
    const auto second = SystemInfoBlock(TEMsys2, 2, StackTime_Fac2, Noise_Level_Fac2, App_setting);
    lines.insert(lines.end(), second.begin(), second.end());
  }
  QStringList text;
  for (const std::string& line : lines) text << QString::fromStdString(line);
  plainTextEdit->setPlainText(text.join('\n'));
}

}  // namespace quarvel

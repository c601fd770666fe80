// "Analyze" of a slot: a fresh copy of its system, the analysis run under a
// wait cursor and a wait box, the results drawn, and the large-misfit warning.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <iostream>

#include "gui/App_functions/analysis_run.h"
#include "gui/Quarvel/my_app.h"
#include "gui/Quarvel/number_forms.h"

namespace quarvel {

// While an analysis runs: the wait cursor, the frameless wait box, and a
// window that takes no input, so nothing typed or clicked meanwhile can start
// another analysis. Undone on every way out of the scope.
class MyApp::BusyScope {
 public:
  explicit BusyScope(MyApp& w) : w_(w), box_(new QMessageBox(&w)) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    w_.centralwidget->setEnabled(false);
    box_->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    box_->setStyleSheet(kWaitBoxStyleSheet);
    box_->setText(kWaitBoxText);
    box_->setStandardButtons(QMessageBox::Ok);
    box_->button(QMessageBox::Ok)->hide();
    box_->setAttribute(Qt::WA_DeleteOnClose);
    box_->show();
    QApplication::processEvents();  // box and cursor painted before the engine blocks
  }
  ~BusyScope() {
    QApplication::restoreOverrideCursor();
    // Input that arrived during the run meets the disabled window and is dropped.
    QApplication::processEvents();
    w_.centralwidget->setEnabled(true);
    // The box closes on the next pass of the event loop.
    QPointer<QMessageBox> box = box_;
    QTimer::singleShot(0, box, [box] {
      if (box) box->button(QMessageBox::Ok)->click();
    });
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  MyApp& w_;
  QPointer<QMessageBox> box_;
};

void MyApp::runBut1Click() { analyze_slot(1); }
void MyApp::runBut2Click() { analyze_slot(2); }

void MyApp::analyze_slot(int slot) {
  const bool first = slot == 1;
  if (first) {
    removeBut1Click();
  } else {
    removeBut2Click();
  }
  SystemClass& sys = first ? TEMsys1 : TEMsys2;
  sys = selected_copy(first ? comboBox_s1 : comboBox_s2);
  if (first) {
    Set_Modtype_TEMsys1();
  } else {
    Set_Modtype_TEMsys2();
  }
  sys.Model.label = first ? "System 1" : "System 2";
  sys.Model.color = first ? "blue" : "green";
  // Only a result warns: a failed run's misfit is no inversion's misfit.
  if (runSystemAnalyze(sys) && sys.Model.DataFit > App_setting.Inv_MisFit_Warning_Level) {
    const std::string misfit = PlainText(RoundTo(sys.Model.DataFit, 1));
    const std::string text =
        first ? "System 1:\n Large Misfit (Misfit = " + misfit +
                    ")\nModel reponse from True Model, can not be fitted with the automatic smooth model inversions "
                    "setup.\nUncertain analyze result!"
              : "System 2:\n Large Misfit (Misfit = " + misfit +
                    ")\n Model reponse from True Model, can not be fitted with the automatic smooth model inversions "
                    "setup.\nUncertain analyze result!!";
    show_popup_message(QString::fromStdString(text), 2);
  }
}

bool MyApp::runSystemAnalyze(SystemClass& TEMsys) {
  try {
    get_Model_from_Table();
  } catch (const std::invalid_argument& e) {
    clear_axes_all_plots();
    show_popup_message(QString::fromStdString(e.what()));
    return false;
  }
  std::optional<std::string> failure;
  {
    const BusyScope busy(*this);
    try {
      const AnalysisSetup setup{TrueMod,          OrvexFolder,    App_setting,    Noise_Level_Fac1,
                                Noise_Level_Fac2, StackTime_Fac1, StackTime_Fac2, program_folder_};
      Orvex_fwr_std_inv(TEMsys, setup, App_setting.Inv_Nlayer, App_setting.Inv_Vertical_con, App_setting.Inv_Tkh_1layer,
                        App_setting.Inv_MaxDepth_Scaling, App_setting.Inv_Layer1_Thk_Scaling);
    } catch (const std::exception& e) {
      std::cout << e.what() << std::endl;
      failure = e.what();
      // No partial result stays: a fresh copy of the slot's system.
      const bool second = TEMsys.Model.label == "System 2";
      SystemClass fresh = selected_copy(second ? comboBox_s2 : comboBox_s1);
      fresh.Inv_ModelNorm = TEMsys.Inv_ModelNorm;
      fresh.Model.label = TEMsys.Model.label;
      fresh.Model.color = TEMsys.Model.color;
      TEMsys = std::move(fresh);
    }
    if (!failure) {
      const ModelClass& m = TEMsys.Model;
      plotLineModel(m.Res_inv, m.Thk_inv, m.label, m.color, m.doi, m.DataFit);
      SoundingPlot(TEMsys);
    }
  }
  if (failure) show_popup_message(QString::fromStdString(*failure), 2);
  return !failure;
}

}  // namespace quarvel

// The main window's form: the whole widget tree, built in code, and its texts.
// Every member's object name is its own name. The form sets no behaviour; the
// controller derives its window from QMainWindow and from this class.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "gui/MplWidget/MplWidget.h"

class Ui_MainWindow {
 public:
  // Builds the tree into MainWindow (named "MainWindow" when it has no name),
  // sizes it to 1221 x 933, calls retranslateUi, selects the first layer count
  // and the second item of each noise, stack and model-type box, and connects
  // slots by name.
  void setupUi(QMainWindow* MainWindow);
  // Every text of the form, through the translation context "MainWindow".
  void retranslateUi(QMainWindow* MainWindow);

  QWidget* centralwidget = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;

  // Left column: the model plot above the band of the input model and the slots.
  QFrame* frame_left = nullptr;
  QVBoxLayout* verticalLayout_4 = nullptr;
  QGroupBox* groupBox_model = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  MplWidget* PlotWidget_mod = nullptr;
  QFrame* frame_table = nullptr;
  QHBoxLayout* horizontalLayout_4 = nullptr;

  // Input model group.
  QGroupBox* groupBox_TrueMod = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QFrame* frame_Nlayer = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QLabel* label_Nlay = nullptr;
  QComboBox* comboBox_Nlayer = nullptr;
  QTableWidget* tableWidget = nullptr;
  QFrame* frame_Nlayer_2 = nullptr;
  QHBoxLayout* horizontalLayout_7 = nullptr;
  QPushButton* LoadMod_But = nullptr;
  QPushButton* SaveMod_But = nullptr;
  QPushButton* HelpBut = nullptr;

  // System slots.
  QFrame* frame_s1_2 = nullptr;
  QVBoxLayout* verticalLayout_6 = nullptr;
  QGroupBox* groupBox_s1 = nullptr;
  QGridLayout* gridLayout = nullptr;
  QPushButton* runBut_s1 = nullptr;
  QFrame* frame_Noise1 = nullptr;
  QHBoxLayout* horizontalLayout_5 = nullptr;
  QLabel* label = nullptr;
  QComboBox* comboBox_Noise1 = nullptr;
  QFrame* frame_Stack1 = nullptr;
  QHBoxLayout* horizontalLayout_9 = nullptr;
  QLabel* label_5 = nullptr;
  QComboBox* comboBox_Stack1 = nullptr;
  QPushButton* clearBut_s1 = nullptr;
  QFrame* frame_mod1 = nullptr;
  QHBoxLayout* horizontalLayout_10 = nullptr;
  QComboBox* comboBox_s1 = nullptr;
  QComboBox* comboBox_mod1 = nullptr;
  QGroupBox* groupBox_s2 = nullptr;
  QGridLayout* gridLayout1 = nullptr;
  QPushButton* clearBut_s2 = nullptr;
  QFrame* frame_Niose2 = nullptr;
  QHBoxLayout* horizontalLayout_6 = nullptr;
  QLabel* label_2 = nullptr;
  QComboBox* comboBox_Noise2 = nullptr;
  QPushButton* runBut_s2 = nullptr;
  QFrame* frame_Stack2 = nullptr;
  QHBoxLayout* horizontalLayout_8 = nullptr;
  QLabel* label_4 = nullptr;
  QComboBox* comboBox_Stack2 = nullptr;
  QFrame* frame_mod2 = nullptr;
  QHBoxLayout* horizontalLayout_11 = nullptr;
  QComboBox* comboBox_s2 = nullptr;
  QComboBox* comboBox_mod2 = nullptr;

  // Right column: the sounding plot above the information box.
  QFrame* frame_right = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QGroupBox* groupBox_curves = nullptr;
  QVBoxLayout* verticalLayout_5 = nullptr;
  MplWidget* PlotWidget_fwr = nullptr;
  QGroupBox* groupBox_info = nullptr;
  QVBoxLayout* verticalLayout_3 = nullptr;
  QPlainTextEdit* plainTextEdit = nullptr;
};

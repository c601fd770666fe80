/*
 * Sets up the main window and runs the program. The constructor loads settings and measuring
 * systems, fills the widgets and only then connects the signals, so that filling them does not run
 * the handlers connected here. From then on signals reach the handlers through run_guarded, which
 * turns an exception into a message instead of letting it escape into Qt's event loop. Messages
 * and the help address go through two replaceable process-wide functions. RunQuarvel owns the
 * window and turns a failed start into a message and the return value 1.
 */
#include "gui/Quarvel/my_app.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QIcon>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "gui/App_functions/system_catalogue.h"
#include "gui/Quarvel/start_geometry.h"

namespace quarvel {
namespace {

QString ToQString(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// An editable combo box draws its list through a plain item delegate, whose
// rows the style sheet's negative padding squeezes below the text's height;
// this one keeps every row at least a line of the list's font high.
class LineHighItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), option.fontMetrics.lineSpacing()));
    return size;
  }
};

// Types 2 and 3 select a warning and a critical box, any other value an information box. The call
// blocks until the user closes the box.
void present_message_box(QWidget* parent, const QString& text, int type) {
  QMessageBox::Icon icon = QMessageBox::Information;
  QString title = "Infomation";
  if (type == 2) {
    icon = QMessageBox::Warning;
    title = "Warning";
  } else if (type == 3) {
    icon = QMessageBox::Critical;
    title = "Critical";
  }
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  // Engine and file errors are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// Created on first use and shared by the whole process, so a presenter set before the window
// exists also serves start-up messages.
PopupPresenter& presenter() {
  static PopupPresenter p = present_message_box;
  return p;
}

UrlOpener& url_opener() {
  static UrlOpener o = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  return o;
}

// A start-up that failed: the reason on standard output and in a critical
// box, as no window will show it.
void cannot_start(const std::string& text) {
  std::cout << text << std::endl;
  // Goes to the presenter directly: show_popup_message needs a window and would exit the process
  // for type 3, while this returns to RunQuarvel.
  presenter()(nullptr, QString::fromStdString(text), 3);
}

// With limits 2 and 40, an empty separator gives "Min: 2  Max: 40" and a comma gives "Min: 2,
// Max: 40".
QString layer_tooltip(const DefaultClass& s, const char* separator) {
  const QString text = QString("<html><head/><body><p>Min: %1%2  Max: %3</p></body></html>")
                           .arg(s.TrueMod_LayerMin)
                           .arg(separator)
                           .arg(s.TrueMod_LayerMax);
  return QCoreApplication::translate("MainWindow", text.toUtf8().constData(), nullptr);
}

}  // namespace

PopupPresenter MyApp::set_popup_presenter(PopupPresenter p) {
  PopupPresenter old = std::move(presenter());
  presenter() = std::move(p);
  return old;
}

UrlOpener MyApp::set_url_opener(UrlOpener o) {
  UrlOpener old = std::move(url_opener());
  url_opener() = std::move(o);
  return old;
}

void MyApp::show_popup_message(const QString& Mtext, int Mtype) {
  presenter()(this, Mtext, Mtype);
  // A critical message is the end of the program: std::exit does not return to the caller and
  // unwinds no stack.
  if (Mtype == 3) {
    std::cout.flush();
    std::exit(1);
  }
}

void MyApp::show_help() {
  try {
    if (App_setting.Help_url.empty()) throw std::runtime_error("the help address is empty.");
    // Strict parsing refuses a malformed address, where the default mode would try to repair it.
    const QUrl url(QString::fromStdString(App_setting.Help_url), QUrl::StrictMode);
    if (!url.isValid()) throw std::runtime_error(url.errorString().toStdString());
    // Without a browser the user would see nothing: say so, with the address
    // to copy into one.
    if (!url_opener()(url)) {
      throw std::runtime_error("no web browser could be started.\nThe help document is at:\n" +
                               url.toString().toStdString());
    }
  } catch (const std::exception& e) {
    show_popup_message("Unable to open help URL: " + QString::fromStdString(e.what()));
  }
}

MyApp::MyApp(std::filesystem::path program_folder) : QMainWindow(nullptr), program_folder_(std::move(program_folder)) {
  setupUi(this);
  AppVersion = "2026.3.1";
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addFile(ToQString(program_folder_ / "Icon_Quarvel.png"), QSize(size, size));
  setWindowIcon(icon);
  QApplication::setWindowIcon(icon);
  Noise_Level_Fac1 = Noise_Level_Fac2 = StackTime_Fac1 = StackTime_Fac2 = 1.0;
  setWindowTitle(QString::fromStdString("Quarvel - Version " + AppVersion));
  App_setting = DefaultClass();
  fit_table_columns();
  // Has to precede the system list and the tooltips, which read values from App_setting.
  Load_Settings(App_setting, program_folder_);
  Make_OrvexFolder();
  PlotWidget_mod->addVerticalToolbar();
  PlotWidget_fwr->addVerticalToolbar();
  // A loader message of type 3 ends the program here, because show_popup_message exits for it.
  TemSys_list = load_all_System_wqs(
      program_folder_, App_setting.InstrumentType_StackTime,
      [this](const std::string& text, int type) { show_popup_message(QString::fromStdString(text), type); });
  set_sys_DropDown();
  TrueMod = TrueModClass();
  fill_table_TrueModel();
  // Entry 0 stands for two layers, so a model of 3 layers selects entry 1.
  comboBox_Nlayer->setCurrentIndex(static_cast<int>(TrueMod.Res_start.size()) - 2);
  comboBox_Nlayer->setItemDelegate(new LineHighItemDelegate(comboBox_Nlayer));
  groupBox_TrueMod->setStyleSheet(" QGroupBox::title {   color: red;   }");
  groupBox_s1->setStyleSheet(" QGroupBox::title {   color: blue;   }");
  groupBox_s2->setStyleSheet(" QGroupBox::title {   color: green;   }");
  label_Nlay->setToolTip(layer_tooltip(App_setting, ""));
  comboBox_Nlayer->setToolTip(layer_tooltip(App_setting, ","));
  connect_signals();
  // Called once by hand, as toggled is emitted only when the check state changes.
  Toggle_system2();
  auto* help = new QAction(this);
  help->setShortcut(QKeySequence("F1"));
  connect(help, &QAction::triggered, this, [this] { run_guarded(&MyApp::show_help); });
  addAction(help);
}

MyApp::~MyApp() = default;

void MyApp::fit_table_columns() {
  // 60 and 105 px, or as wide as the header text needs in the desktop's font;
  // the table is kept wide enough for all four and a vertical scroll bar, so
  // that a long model never pushes the last column out of view.
  QHeaderView* header = tableWidget->horizontalHeader();
  int columns = 0;
  for (int c = 0; c < 4; ++c) {
    const int width = std::max(c == 0 ? 60 : 105, header->sectionSizeHint(c));
    tableWidget->setColumnWidth(c, width);
    columns += width;
  }
  // With each column at its floor, columns is 60 + 3 * 105 = 375 before the scroll bar and both
  // frame edges are added.
  const int needed = columns + tableWidget->verticalScrollBar()->sizeHint().width() + 2 * tableWidget->frameWidth();
  tableWidget->setMinimumWidth(std::max(tableWidget->minimumWidth(), needed));
}

// Last stop for the exceptions of a handler. The window stays open after the message, since type 2
// does not exit.
void MyApp::run_guarded(void (MyApp::*handler)()) {
  try {
    (this->*handler)();
  } catch (const std::exception& e) {
    std::cout << "Error: " << e.what() << std::endl;
    show_popup_message(QString::fromStdString(e.what()), 2);
  } catch (...) {
    std::cout << "Error: unknown failure" << std::endl;
    show_popup_message("An unexpected error occurred.", 2);
  }
}

template <class Sender, class Signal>
void MyApp::wire(Sender* sender, Signal signal, void (MyApp::*handler)()) {
  // The lambda takes no parameters, so Qt drops the signal's arguments and one form of handler
  // fits them all. With this as context, the connection ends with the window.
  connect(sender, signal, this, [this, handler] { run_guarded(handler); });
}

void MyApp::connect_signals() {
  const auto index_changed = &QComboBox::currentIndexChanged;
  wire(tableWidget, &QTableWidget::cellChanged, &MyApp::on_cell_edit);
  wire(comboBox_Nlayer, index_changed, &MyApp::set_table_Nrow);
  // The box is editable: picking an entry changes the index, while a typed count arrives when
  // editing finishes.
  wire(comboBox_Nlayer->lineEdit(), &QLineEdit::editingFinished, &MyApp::set_table_Nrow);
  wire(SaveMod_But, &QPushButton::clicked, &MyApp::SaveModel);
  wire(LoadMod_But, &QPushButton::clicked, &MyApp::LoadModel);
  wire(comboBox_s1, index_changed, &MyApp::On_System1Change);
  wire(comboBox_s2, index_changed, &MyApp::On_System2Change);
  wire(comboBox_Noise1, index_changed, &MyApp::On_NoiseLevelChange1);
  wire(comboBox_Stack1, index_changed, &MyApp::On_StackTimeChange1);
  wire(comboBox_Noise2, index_changed, &MyApp::On_NoiseLevelChange2);
  wire(comboBox_Stack2, index_changed, &MyApp::On_StackTimeChange2);
  wire(HelpBut, &QPushButton::clicked, &MyApp::show_help);
  wire(runBut_s1, &QPushButton::clicked, &MyApp::runBut1Click);
  wire(runBut_s2, &QPushButton::clicked, &MyApp::runBut2Click);
  wire(clearBut_s1, &QPushButton::clicked, &MyApp::removeBut1Click);
  wire(clearBut_s2, &QPushButton::clicked, &MyApp::removeBut2Click);
  // Another choice in comboBox_mod1 runs the same handler as the slot's clear button.
  wire(comboBox_mod1, index_changed, &MyApp::removeBut1Click);
  wire(comboBox_mod2, index_changed, &MyApp::removeBut2Click);
  wire(groupBox_s2, &QGroupBox::toggled, &MyApp::Toggle_system2);
}

void MyApp::Make_OrvexFolder() {
  // Releases the old folder first; emplace alone would evaluate Acquire while the old one was
  // still held.
  work_folder_.reset();
  work_folder_.emplace(OrvexWorkFolder::Acquire());
  OrvexFolder = work_folder_->path();
}

SystemClass MyApp::selected_copy(const QComboBox* box) const {
  // Tested first because clamp needs a lower bound no greater than the upper, and an empty list
  // makes last -1.
  if (TemSys_list.empty()) throw std::logic_error("No measuring system is loaded.");
  const int last = static_cast<int>(TemSys_list.size()) - 1;
  // No selection, index -1, gives the first system, and an index past the end the last. The result
  // is a copy, so work on a slot leaves TemSys_list unchanged.
  return TemSys_list[static_cast<size_t>(std::clamp(box->currentIndex(), 0, last))];
}

void MyApp::set_sys_DropDown() {
  QStringList names;
  for (const SystemClass& s : TemSys_list) names << QString::fromStdString(s.SystemName);
  // The defaults are the 9th and the 17th system; a shorter list gives its last.
  const int last = static_cast<int>(TemSys_list.size()) - 1;
  comboBox_s1->clear();
  comboBox_s1->addItems(names);
  // With 5 systems this selects index 4. With none, selected_copy below throws and start-up ends
  // in RunQuarvel.
  comboBox_s1->setCurrentIndex(std::min(8, last));
  TEMsys1 = selected_copy(comboBox_s1);
  Set_Modtype_TEMsys1();
  comboBox_s2->clear();
  comboBox_s2->addItems(names);
  comboBox_s2->setCurrentIndex(std::min(16, last));
  TEMsys2 = selected_copy(comboBox_s2);
  Set_Modtype_TEMsys2();
  disply_systemInfo();
}

QColor MyApp::panel_color() const {
  const QColor c = groupBox_info->palette().color(QPalette::Window);
  // Rebuilt from the three colour parts alone, which makes the result opaque.
  return QColor::fromRgbF(c.redF(), c.greenF(), c.blueF());
}

int RunQuarvel(QApplication& app, const std::filesystem::path& program_folder) {
  try {
    app.setStyleSheet(kApplicationStyleSheet);
    // Declared inside the try, so the window is already destroyed when a catch block reports; the
    // message box therefore has no parent.
    MyApp window(program_folder);
    ShowAtStartGeometry(window);
    return QApplication::exec();
  } catch (const std::exception& e) {
    cannot_start(std::string("Quarvel cannot start: ") + e.what());
  } catch (...) {
    cannot_start("Quarvel cannot start.");
  }
  return 1;
}

}  // namespace quarvel

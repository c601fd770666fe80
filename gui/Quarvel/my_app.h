// The main window and its controller: the form, the settings, the system list,
// the input model and the two analysis slots, and every user action.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/App_functions/default_settings.h"
#include "gui/App_functions/model_records.h"
#include "gui/App_functions/paths.h"
#include "gui/App_functions/system_class.h"
#include "gui/ui_Quarvel/ui_Quarvel.h"

namespace quarvel {

// The application-wide style sheet: drop-down entries of every combo box get
// -4 px of padding at the top and bottom and 6 px at the left.
inline constexpr char kApplicationStyleSheet[] =
    " QComboBox QAbstractItemView::item {padding-top:    -4px;  \n"
    "                                                             padding-bottom: -4px;\n"
    "                                                             padding-left:    6px}";

// Shows one message box: Mtype 2 a warning, 3 a critical one, anything else
// information. Replaced by tests to record what the window says.
using PopupPresenter = std::function<void(QWidget* parent, const QString& Mtext, int Mtype)>;

// Hands an address to the desktop's web browser; false when none took it.
// Replaced by tests.
using UrlOpener = std::function<bool(const QUrl& url)>;

// The file dialogs of the model file actions; replaced by tests to give a path.
struct FileDialogs {
  // An empty name: the user cancelled.
  std::function<QString(QWidget*parent, const QString&caption, const QString&path, const QString&filter)>
      save_file_name, open_file_name;
  // Whether an existing file may be replaced.
  std::function<bool(QWidget* parent, const QString& path)> confirm_replace;
};

// The wait box of an analysis.
inline constexpr char kWaitBoxText[] = "Running Analyze - Please wait...         ";
inline constexpr char kWaitBoxStyleSheet[] =
    " QMessageBox, QMessageBox QLabel {  background-color: white;  color: black; }";

class MyApp : public QMainWindow, public Ui_MainWindow {
  Q_OBJECT

 public:
  // The whole start-up; the window is not shown. A critical popup ends the
  // process with exit status 1; another start-up failure throws.
  explicit MyApp(std::filesystem::path program_folder = GetProgramFolder());
  ~MyApp() override;

  // The presenter in force for every window; returns the one it replaces.
  static PopupPresenter set_popup_presenter(PopupPresenter presenter);
  // The dialogs in force for every window; returns the ones they replace.
  static FileDialogs set_file_dialogs(FileDialogs dialogs);
  // The opener in force for every window; returns the one it replaces.
  static UrlOpener set_url_opener(UrlOpener opener);

  void show_popup_message(const QString& Mtext, int Mtype = 1);
  void show_help();

  void Make_OrvexFolder();
  void set_sys_DropDown();

  // Layer table.
  void fill_table_TrueModel();
  void fill_table_Depths();
  void set_table_Nrow();
  void on_cell_focus();
  // Reads the table into TrueMod within the settings' limits; a value outside
  // them is clamped with an information popup. Throws std::invalid_argument
  // with the text to show when a cell holds no number or a value fails a
  // limit (TrueMod unchanged).
  void get_Model_from_Table();
  void on_cell_edit();

  // Analysis.
  void runBut1Click();
  void runBut2Click();
  // Reports a rejected input model and a failed analysis in popups; a failed
  // analysis leaves a fresh copy of the slot's system (label, colour kept).
  // True when the analysis ran and its results are drawn.
  bool runSystemAnalyze(SystemClass& TEMsys);

  // Model text files.
  void SaveModel();
  void LoadModel();

  // Plots.
  void plotLineModel(const std::vector<double>& res, const std::vector<double>& thk, const std::string& label_str,
                     const std::string& col, double doi = 0, double DatFit = 0);
  void PlotSetup_model();
  void SoundingPlot(const SystemClass& TEMsys);
  void PlotSetup_sounding();
  void clear_axes_all_plots();

  // Slots.
  void On_System1Change();
  void On_System2Change();
  void Set_Modtype_TEMsys1();
  void Set_Modtype_TEMsys2();
  void On_NoiseLevelChange1();
  void On_NoiseLevelChange2();
  void On_StackTimeChange1();
  void On_StackTimeChange2();
  void Toggle_system2();
  void removeBut1Click();
  void removeBut2Click();
  void reset_TEMsys1_TEMsys2();
  void disply_systemInfo();

  std::string AppVersion;
  double Noise_Level_Fac1 = 1.0, Noise_Level_Fac2 = 1.0;
  double StackTime_Fac1 = 1.0, StackTime_Fac2 = 1.0;
  DefaultClass App_setting;
  std::filesystem::path OrvexFolder;
  std::vector<SystemClass> TemSys_list;
  SystemClass TEMsys1, TEMsys2;
  TrueModClass TrueMod;

 private:
  class BusyScope;
  void analyze_slot(int slot);
  // Runs a handler; an error it throws is shown in a warning popup, so none
  // reaches the event loop and the window stays usable.
  void run_guarded(void (MyApp::*handler)());
  template <class Sender, class Signal>
  void wire(Sender* sender, Signal signal, void (MyApp::*handler)());
  void connect_signals();
  // The layer table's column widths, and a table width that holds them.
  void fit_table_columns();
  // The colour of groupBox_info's window role, alpha dropped.
  QColor panel_color() const;
  SystemClass selected_copy(const QComboBox* box) const;
  // Clear of one slot: a fresh copy of its system, then both plots redrawn
  // with the input model and the other slot's result.
  void clear_slot(SystemClass& mine, const QComboBox* system_box, void (MyApp::*set_modtype)(),
                  const SystemClass& other);

  std::filesystem::path program_folder_;
  std::optional<OrvexWorkFolder> work_folder_;
};

// The program: style sheet, window, size, show, event loop. Returns the exit
// status; an error that escapes start-up gives 1 and no window, its text
// "Quarvel cannot start: ..." on standard output and in a critical popup.
int RunQuarvel(QApplication& app, const std::filesystem::path& program_folder = GetProgramFolder());

}  // namespace quarvel

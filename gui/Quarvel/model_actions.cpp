// Saving the input model to a model text file and loading one into the table.
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QSignalBlocker>
#include <filesystem>

#include "gui/Quarvel/model_file.h"
#include "gui/Quarvel/my_app.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

constexpr char kModelFilter[] = "Text files (*.txt);;All files (*)";

// Any answer but Yes counts as a refusal. Plain text shows a path that holds markup characters as
// it is.
bool ask_replace(QWidget* parent, const QString& path) {
  QMessageBox box(QMessageBox::Question, "Save model", path + " already exists.\nDo you want to replace it?",
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setTextFormat(Qt::PlainText);
  return box.exec() == QMessageBox::Yes;
}

// One set of dialog functions for the whole process, built on first use. The returned reference
// lets set_file_dialogs exchange the set that SaveModel and LoadModel call.
FileDialogs& dialogs() {
  static FileDialogs d{[](QWidget* parent, const QString& caption, const QString& path, const QString& filter) {
                         // The window asks itself before replacing a file: about the name completed with ".txt".
                         return QFileDialog::getSaveFileName(parent, caption, path, filter, nullptr,
                                                             QFileDialog::DontConfirmOverwrite);
                       },
                       [](QWidget* parent, const QString& caption, const QString& path, const QString& filter) {
                         return QFileDialog::getOpenFileName(parent, caption, path, filter);
                       },
                       ask_replace};
  return d;
}

}  // namespace

// Hands back the previous set, so a caller can restore it later.
FileDialogs MyApp::set_file_dialogs(FileDialogs replacement) {
  FileDialogs old = std::move(dialogs());
  dialogs() = std::move(replacement);
  return old;
}

// The table is read into TrueMod before the dialog opens, so a rejected table never gets as far as
// a file name.
void MyApp::SaveModel() {
  try {
    get_Model_from_Table();
  } catch (const std::exception& e) {
    show_popup_message(QString::fromStdString(e.what()), 2);
    return;
  }
  const QString chosen =
      dialogs().save_file_name(this, "Save model", QDir(QDir::homePath()).filePath("Quarvel_model.txt"), kModelFilter);
  if (chosen.isEmpty()) return;
  // Completed before the existence test: choosing "deep" asks about "deep.txt", the file that
  // would be replaced.
  const fs::path name = CompleteModelFileName(fs::path(chosen.toStdString()));
  std::error_code ec;
  // With ec the test does not throw; a failed test counts as no such file and goes on to the save,
  // which reports its own error.
  if (fs::exists(name, ec) && !dialogs().confirm_replace(this, QString::fromStdString(name.string()))) return;
  try {
    SaveModelFile(name, TrueMod);
  } catch (const std::exception& e) {
    show_popup_message(QString(kModelSaveFailure) + QString::fromStdString(e.what()), 2);
  }
}

void MyApp::LoadModel() {
  const QString chosen = dialogs().open_file_name(this, "Load model", QDir::homePath(), kModelFilter);
  if (chosen.isEmpty()) return;
  try {
    // The file is parsed and checked in full before TrueMod changes, so a refused file leaves the
    // current model in place.
    ModelFileContent model = LoadModelFile(fs::path(chosen.toStdString()), App_setting);
    TrueMod.Res_start = std::move(model.Res);
    TrueMod.Thk_start = std::move(model.Thk);
    reset_TEMsys1_TEMsys2();
    {
      // Blocked signals keep this change from running set_table_Nrow as if the user had picked a
      // new layer count.
      const QSignalBlocker blocker(comboBox_Nlayer);
      comboBox_Nlayer->setCurrentText(QString::number(TrueMod.Res_start.size()));
    }
    fill_table_TrueModel();
    clear_axes_all_plots();
    plotLineModel(TrueMod.Res_start, TrueMod.Thk_start, "True Model", TrueMod.color);
  } catch (const std::exception& e) {
    show_popup_message(QString(kModelLoadFailure) + QString::fromStdString(e.what()), 2);
  }
}

}  // namespace quarvel

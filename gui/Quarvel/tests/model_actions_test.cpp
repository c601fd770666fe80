// Save and Load of the input model through the window, with the file dialogs
// replaced by given names.
#include "gui/Quarvel/model_file.h"
#include "gui/Quarvel/tests/window_test_support.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::Popup;
using V = std::vector<double>;

// Runs the real save and load buttons without a dialog on screen: the two name dialogs record
// their arguments in asked and return answer, and the replace question records its path and
// returns replace. Tests set these members before a click.
class ModelFiles : public ::testing::Test {
 protected:
  ModelFiles() {
    folder.add_system("Morvik5_a.wqs");
    w = std::make_unique<MyApp>(folder.path());
    old_ =
        MyApp::set_file_dialogs({[this](QWidget*, const QString& caption, const QString& path, const QString& filter) {
                                   asked.push_back({caption, path, filter});
                                   return answer;
                                 },
                                 [this](QWidget*, const QString& caption, const QString& path, const QString& filter) {
                                   asked.push_back({caption, path, filter});
                                   return answer;
                                 },
                                 [this](QWidget*, const QString& path) {
                                   replace_asked.push_back(path);
                                   return replace;
                                 }});
  }
  // The dialogs are set for the whole class, and the replacements hold a pointer to this fixture,
  // so the earlier ones must be back before its members are destroyed.
  ~ModelFiles() override { MyApp::set_file_dialogs(std::move(old_)); }
  QString in_home(const char* name) const { return QString::fromStdString((folder.scratch() / name).string()); }

  testing::ProgramFolder folder;
  testing::PopupRecorder popups;
  std::unique_ptr<MyApp> w;
  // Empty means that the user cancelled the dialog.
  QString answer;
  bool replace = true;
  std::vector<std::array<QString, 3>> asked;
  QStringList replace_asked;

 private:
  FileDialogs old_;
};

TEST_F(ModelFiles, SaveWritesTheTableModel) {
  answer = in_home("model");
  w->SaveMod_But->click();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0][0], "Save model");
  EXPECT_EQ(asked[0][1], in_home("Quarvel_model.txt"));  // HOME is the scratch folder
  EXPECT_EQ(asked[0][2], "Text files (*.txt);;All files (*)");
  // The answer had no extension, so .txt was added. The half-space has no thickness of its own and
  // is written with 9999.00 to keep two columns in each row.
  EXPECT_EQ(testing::ReadWholeFile(folder.scratch() / "model.txt"),
            "Resistivity  Thickness\r\n80.00        70.00\r\n30.00        140.00\r\n150.00       9999.00\r\n");
  EXPECT_TRUE(popups.popups.empty());
  EXPECT_TRUE(replace_asked.isEmpty());
}

// The user picks "old", which does not exist, but the save would overwrite old.txt. The question
// therefore has to come after the name is completed, and a refusal must leave the file's bytes
// alone.
TEST_F(ModelFiles, TheCompletedNameIsWhatTheReplaceQuestionNames) {
  testing::WriteWholeFile(folder.scratch() / "old.txt", "kept");
  answer = in_home("old");
  replace = false;
  w->SaveMod_But->click();
  EXPECT_EQ(replace_asked, QStringList{in_home("old.txt")});
  EXPECT_EQ(testing::ReadWholeFile(folder.scratch() / "old.txt"), "kept");
  replace = true;
  w->SaveMod_But->click();
  EXPECT_NE(testing::ReadWholeFile(folder.scratch() / "old.txt"), "kept");
  // The extension is matched without regard to case, so no second one is added.
  answer = in_home("model.TXT");
  w->SaveMod_But->click();
  EXPECT_TRUE(fs::exists(folder.scratch() / "model.TXT"));
}

TEST_F(ModelFiles, CancelledOrFailingSaves) {
  answer = "";
  w->SaveMod_But->click();
  EXPECT_TRUE(popups.popups.empty());
  testing::WriteWholeFile(folder.scratch() / "plain", "");
  answer = in_home("plain/model.txt");  // a file stands where the folder should be
  w->SaveMod_But->click();
  ASSERT_EQ(popups.popups.size(), 1u);
  EXPECT_EQ(popups.popups[0].type, 2);
  EXPECT_EQ(popups.popups[0].text.rfind("Unable to save model to file:\n", 0), 0u);
  // The reason after the heading depends on the system, so only its presence is checked.
  EXPECT_GT(popups.popups[0].text.size(), std::string("Unable to save model to file:\n").size());

  popups.popups.clear();
  w->tableWidget->item(1, 1)->setText("abc");
  // The edit itself already raised this message with type 1. Clearing it leaves only the popup of
  // the save, which carries type 2.
  popups.popups.clear();
  asked.clear();
  w->SaveMod_But->click();  // the table read fails first: no dialog
  EXPECT_EQ(popups.popups, (std::vector<Popup>{{"Invalid value in model table, row: 2", 2}}));
  EXPECT_TRUE(asked.empty());
}

TEST_F(ModelFiles, LoadReplacesTheModelTableAndPlots) {
  std::string text = "Resistivity  Thickness\n";
  // Tabs and plain line feeds are accepted although saving writes blanks and CR LF. The twelfth
  // thickness is read but not kept, so 11 remain and the last top lies at 11 x 5.5 = 60.5.
  for (int i = 1; i <= 12; ++i) text += std::to_string(10 * i) + "\t5.5\n";
  testing::WriteWholeFile(folder.scratch() / "twelve.txt", text);
  // A planted result shows whether loading drops what belonged to the old model.
  w->TEMsys1.Model.Res_inv = {1};
  answer = in_home("twelve.txt");
  w->LoadMod_But->click();
  EXPECT_TRUE(popups.popups.empty());
  EXPECT_EQ(asked.back()[0], "Load model");
  EXPECT_EQ(w->TrueMod.Res_start.size(), 12u);
  EXPECT_EQ(w->TrueMod.Thk_start, V(11, 5.5));
  EXPECT_EQ(w->comboBox_Nlayer->currentText(), "12");
  EXPECT_EQ(w->comboBox_Nlayer->count(), 6);
  EXPECT_EQ(w->tableWidget->rowCount(), 12);
  EXPECT_EQ(w->tableWidget->item(11, 3)->text(), " 60.50");
  EXPECT_TRUE(w->TEMsys1.Model.Res_inv.empty());
  EXPECT_EQ(w->PlotWidget_mod->axes->legend_texts(), QStringList{"Input Model"});
  EXPECT_TRUE(w->PlotWidget_fwr->axes->lines().empty());
}

// Unlike a table edit, a load does not clamp: the 0.1 in the second layer refuses the whole file,
// and the valid first layer is not taken over either.
TEST_F(ModelFiles, AFailedLoadChangesNothing) {
  testing::WriteWholeFile(folder.scratch() / "bad.txt", "Resistivity Thickness\n80 70\n0.1 30\n150 1\n");
  answer = in_home("bad.txt");
  w->LoadMod_But->click();
  EXPECT_EQ(popups.popups, (std::vector<Popup>{{"Unable to load model file:\nResistivity must be >= 0.2", 2}}));
  EXPECT_EQ(w->TrueMod.Res_start, (V{80, 30, 150}));
  EXPECT_EQ(w->tableWidget->rowCount(), 3);
}

TEST_F(ModelFiles, SaveThenLoadGivesTheTableModelBack) {
  w->tableWidget->item(0, 1)->setText("12.345");
  answer = in_home("round");
  w->SaveMod_But->click();
  // A different value in between makes sure that the 12.35 below comes from the file and not from
  // the table as it was left.
  w->tableWidget->item(0, 1)->setText("99");
  answer = in_home("round.txt");
  w->LoadMod_But->click();
  EXPECT_EQ(w->TrueMod.Res_start, (V{12.35, 30, 150}));  // two decimals, as written
  EXPECT_EQ(w->TrueMod.Thk_start, (V{70, 140}));
  EXPECT_TRUE(popups.popups.empty());
}

}  // namespace
}  // namespace quarvel

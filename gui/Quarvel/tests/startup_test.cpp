// Start-up of the main window in a program folder of its own: defaults,
// work folder, the catalogue's popups and the program's exit statuses.
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <iostream>

#include "gui/App_functions/system_catalogue.h"
#include "gui/Quarvel/tests/window_test_support.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::Popup;
using testing::PopupRecorder;
using testing::ProgramFolder;

// File names without extension, in the order of the listing. The tests compare them with the combo
// boxes by index, so that order matters.
std::vector<std::string> catalogue_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& f : SystemFileListing(folder)) names.push_back(f.stem().string());
  return names;
}

QStringList items(const QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

TEST(StartUp, DefaultWindow) {
  ProgramFolder folder;
  folder.add_shipped_systems();
  PopupRecorder popups;
  MyApp w(folder.path());
  EXPECT_TRUE(popups.popups.empty());

  EXPECT_EQ(w.windowTitle(), "Quarvel - Version 2026.3.1");
  EXPECT_EQ(w.size(), QSize(1221, 933));  // the program's main resizes it
  const auto names = catalogue_names(folder.systems());
  // Guards names[16] below, the entry that the second slot selects.
  ASSERT_GE(names.size(), 17u);
  EXPECT_EQ(items(w.comboBox_s1).size(), static_cast<int>(names.size()));
  // Both slots offer the same list; only the selected entry differs, index 8 in the first and 16
  // in the second.
  EXPECT_EQ(items(w.comboBox_s1), items(w.comboBox_s2));
  EXPECT_EQ(w.comboBox_s1->currentIndex(), 8);
  EXPECT_EQ(w.comboBox_s2->currentIndex(), 16);
  EXPECT_EQ(w.comboBox_s1->currentText().toStdString(), names[8]);
  EXPECT_EQ(w.TEMsys1.SystemName, names[8]);
  EXPECT_EQ(w.TEMsys2.SystemName, names[16]);
  EXPECT_EQ(w.TEMsys1.Inv_ModelNorm, 1);  // "Blocky" is the form's choice
  EXPECT_TRUE(w.TEMsys1.Model.Res_inv.empty());

  EXPECT_EQ(w.comboBox_Nlayer->currentText(), "3");
  EXPECT_EQ(w.tableWidget->rowCount(), 3);
  EXPECT_EQ(w.groupBox_TrueMod->styleSheet(), " QGroupBox::title {   color: red;   }");
  EXPECT_EQ(w.groupBox_s1->styleSheet(), " QGroupBox::title {   color: blue;   }");
  EXPECT_EQ(w.groupBox_s2->styleSheet(), " QGroupBox::title {   color: green;   }");
  EXPECT_EQ(w.label_Nlay->toolTip(), "<html><head/><body><p>Min: 2  Max: 50</p></body></html>");
  EXPECT_EQ(w.comboBox_Nlayer->toolTip(), "<html><head/><body><p>Min: 2,  Max: 50</p></body></html>");

  EXPECT_FALSE(w.groupBox_s2->isChecked());
  // An unchecked group box disables its children, so the second slot's controls stay off until the
  // user ticks the group.
  for (QWidget* off : std::initializer_list<QWidget*>{w.runBut_s2, w.clearBut_s2, w.comboBox_s2, w.comboBox_mod2}) {
    EXPECT_FALSE(off->isEnabled()) << off->objectName().toStdString();
  }
  EXPECT_TRUE(w.runBut_s1->isEnabled());
  EXPECT_EQ(w.plainTextEdit->toPlainText().split('\n').size(), 12);
  EXPECT_TRUE(w.plainTextEdit->isReadOnly());

  ASSERT_NE(w.PlotWidget_mod->toolbar, nullptr);
  ASSERT_NE(w.PlotWidget_fwr->toolbar, nullptr);
  EXPECT_EQ(w.PlotWidget_mod->toolbar->orientation(), Qt::Vertical);
  const mpl::Axes& model = *w.PlotWidget_mod->axes;
  ASSERT_EQ(model.lines().size(), 1u);
  EXPECT_EQ(model.lines()[0].kind, mpl::LineInfo::Kind::Profile);
  EXPECT_EQ(model.lines()[0].stroke.color, QColor("red"));
  EXPECT_EQ(model.legend_texts(), QStringList{"Input Model"});
  EXPECT_EQ(model.xscale(), mpl::Scale::Log);
  EXPECT_EQ(model.xlim(), std::make_pair(0.9, 11000.0));
  // The larger limit comes first, so the axis is inverted: 0 lies at the top and values grow
  // downwards to 336.
  EXPECT_EQ(model.ylim(), std::make_pair(336.0, 0.0));
  const mpl::Axes& data = *w.PlotWidget_fwr->axes;
  // No analysis has run yet, so the data plot has its labels but no curves.
  EXPECT_TRUE(data.lines().empty());
  EXPECT_EQ(data.xlabel(), "Time (s)");
  EXPECT_EQ(data.ylabel(), QString::fromUtf8("dB/dt (V/m\u00b2)"));
  EXPECT_EQ(data.xscale(), mpl::Scale::Linear);

  const QIcon icon = w.windowIcon();
  EXPECT_EQ(icon.availableSizes().size(), 3);
  EXPECT_FALSE(QApplication::windowIcon().isNull());
}

TEST(StartUp, TooltipsCarryTheLayerLimitsOfTheSettingsFile) {
  ProgramFolder folder;
  folder.add_shipped_systems();
  // Written before the window is made, because the constructor reads the settings. The limits 3
  // and 20 differ from the default 2 and 50, so tooltips with fixed text would fail.
  testing::WriteWholeFile(folder.path() / "Quarvel_settings.json",
                          R"({"TrueMod_LayerMin": 3, "TrueMod_LayerMax": 20})");
  PopupRecorder popups;
  MyApp w(folder.path());
  EXPECT_EQ(w.label_Nlay->toolTip(), "<html><head/><body><p>Min: 3  Max: 20</p></body></html>");
  EXPECT_EQ(w.comboBox_Nlayer->toolTip(), "<html><head/><body><p>Min: 3,  Max: 20</p></body></html>");
}

TEST(StartUp, EmptiesTheWorkFolderButKeepsItsSubFolders) {
  ProgramFolder folder;
  folder.add_system("Morvik5_a.wqs");
  // Creates the work folder along with its sub-folder, so the files below can be written. Two lie
  // directly in the work folder and must go; the one in the sub-folder must stay, so the clearing
  // may not descend.
  fs::create_directories(folder.work_folder() / "kept");
  for (const char* f : {"fwr.json", "inv_output.json", "kept/inside.txt"}) {
    testing::WriteWholeFile(folder.work_folder() / f, "x");
  }
  PopupRecorder popups;
  MyApp w(folder.path());
  EXPECT_EQ(w.OrvexFolder, folder.work_folder());
  EXPECT_FALSE(fs::exists(folder.work_folder() / "fwr.json"));
  EXPECT_FALSE(fs::exists(folder.work_folder() / "inv_output.json"));
  EXPECT_TRUE(fs::exists(folder.work_folder() / "kept/inside.txt"));
}

// A work folder that is a link leads into a folder of the user's: start-up
// and an analysis delete nothing there but the files Quarvel and the engine
// write, and a link among them goes, not what it leads to.
TEST(StartUp, ALinkedWorkFolderKeepsEveryFileQuarvelDidNotWrite) {
  ProgramFolder folder;
  folder.add_system("Morvik5_a.wqs");
  folder.add_fake_engine();
  const fs::path mine = folder.scratch() / "thesis_disk";
  fs::create_directories(mine / "chapters");
  // The last two names only resemble Quarvel's own: "fwr.json.bak" has a further ending and
  // "my_fwr.log" a prefix. Matching on part of a name would delete them.
  const std::vector<std::string> foreign = {"thesis.docx",      "data.csv",     "notes.txt",
                                            "chapters/one.txt", "fwr.json.bak", "my_fwr.log"};
  for (const std::string& f : foreign) testing::WriteWholeFile(mine / f, "mine: " + f);
  // Besides the plain job, result and log names, the list has left-over temporary files with
  // numbers in their names, which must go too.
  const std::vector<std::string> own = {"fwr.json",          "inv_output.json", "fwr.log",
                                        "inv_ite.log",       "inv.err",         "fwr_output.json.4242-0.tmp",
                                        "inv.json.4242.part"};
  for (const std::string& f : own) testing::WriteWholeFile(mine / f, "old run");
  testing::WriteWholeFile(folder.scratch() / "elsewhere.txt", "kept");
  // Two links lead to the same outside file. This one bears a name of Quarvel's and must go,
  // "shortcut.txt" must stay, and the target must keep its content in both cases.
  fs::create_symlink(folder.scratch() / "elsewhere.txt", mine / "fwr.err");
  fs::create_symlink(folder.scratch() / "elsewhere.txt", mine / "shortcut.txt");
  // Only the parent is created: the link itself takes the place of the work folder, and making it
  // would fail if that path already existed.
  fs::create_directories(folder.work_folder().parent_path());
  fs::create_directory_symlink(mine, folder.work_folder());

  PopupRecorder popups;
  std::unique_ptr<MyApp> w;
  // Held outside the lambda so that the window outlives the capture of its start-up message and
  // can run the analysis below.
  const std::string out = testing::StdoutOf([&] { w = std::make_unique<MyApp>(folder.path()); });
  EXPECT_EQ(out, "The work folder " + folder.work_folder().string() +
                     " is a link: only Quarvel's job, result and log files are deleted in it.\n");
  // symlink_status looks at the entry itself. Plain exists follows a link, and would report a link
  // with a missing target as gone.
  for (const std::string& f : own) EXPECT_FALSE(fs::exists(fs::symlink_status(mine / f))) << f;
  EXPECT_FALSE(fs::exists(fs::symlink_status(mine / "fwr.err")));
  EXPECT_TRUE(fs::is_symlink(mine / "shortcut.txt"));
  EXPECT_EQ(testing::ReadWholeFile(folder.scratch() / "elsewhere.txt"), "kept");

  // The analysis clears old files as well, so the foreign files are checked again after it. The
  // result in the target folder shows that the engine's output went through the link.
  w->runBut_s1->click();
  EXPECT_TRUE(popups.popups.empty()) << (popups.popups.empty() ? "" : popups.popups[0].text);
  EXPECT_TRUE(fs::is_regular_file(mine / "inv_output.json"));
  for (const std::string& f : foreign) EXPECT_EQ(testing::ReadWholeFile(mine / f), "mine: " + f) << f;
  EXPECT_TRUE(fs::is_symlink(mine / "shortcut.txt"));
}

TEST(StartUp, CreatesAMissingWorkFolder) {
  ProgramFolder folder;
  folder.add_system("Morvik5_a.wqs");
  // Not even the folder "local" above the work folder exists, so start-up has to create several
  // levels and not just the last one.
  ASSERT_FALSE(fs::exists(folder.scratch() / "local"));
  PopupRecorder popups;
  MyApp w(folder.path());
  EXPECT_TRUE(fs::is_directory(folder.work_folder()));
}

TEST(StartUp, FewSystemsSelectTheLastEntry) {
  ProgramFolder folder;
  // With three systems the usual indexes 8 and 16 are out of range, and both slots fall back to
  // index 2, the last entry.
  for (const char* name : {"Morvik5_a.wqs", "Morvik5_b.wqs", "Pondix3_c.wqs"}) folder.add_system(name);
  PopupRecorder popups;
  MyApp w(folder.path());
  EXPECT_EQ(w.comboBox_s1->currentIndex(), 2);
  EXPECT_EQ(w.comboBox_s2->currentIndex(), 2);
  EXPECT_EQ(w.TEMsys1.SystemName, "Pondix3_c");
  EXPECT_EQ(w.TEMsys2.SystemName, "Pondix3_c");
}

TEST(StartUp, PartlyBadCatalogueWarnsOnceAndGoesOn) {
  ProgramFolder folder;
  folder.add_system("Morvik5_a.wqs");
  // Bad through its content: a word stands where the stack size should be. The next file is
  // refused for its name, which has no underscore.
  folder.add_system("Pondix3_bad.wqs",
                    testing::replace_line(testing::kCompleteSystem, "LM_StackSize", "LM_StackSize = many"));
  folder.add_system("Nounderscore.wqs");
  PopupRecorder popups;
  MyApp w(folder.path());
  // Both files appear in one popup, sorted by name and with a blank line between them, and not in
  // the order in which they were added.
  const std::string expected =
      "Error reading System Protocol file(s):\n" + (folder.systems() / "Nounderscore.wqs").string() + "\n\n" +
      (folder.systems() / "Pondix3_bad.wqs").string() + "\n\nThese System Protocol file(s) are excluded";
  EXPECT_EQ(popups.popups, (std::vector<Popup>{{expected, 2}}));
  EXPECT_EQ(items(w.comboBox_s1), QStringList{"Morvik5_a"});
}

// The critical popups end the process: start-up runs in a child, which
// says on its error stream whether it showed exactly the expected popup.
void expect_critical_exit(const ProgramFolder& folder, const std::string& expected_text) {
  // The regular expression is matched against the child's error stream and the status must be 1,
  // so both the popup and the exit are checked. The presenter only prints and returns; the exit
  // comes from the popup call. Status 0 would mean that the window had been built.
  EXPECT_EXIT(
      {
        MyApp::set_popup_presenter([&](QWidget*, const QString& text, int type) {
          const bool same = type == 3 && text.toStdString() == expected_text;
          // A different text is printed in full, so that a failure shows what the popup said.
          std::cerr << (same ? "expected critical popup" : "other popup: " + text.toStdString()) << std::endl;
        });
        MyApp w(folder.path());
        std::exit(0);  // not reached
      },
      ::testing::ExitedWithCode(1), "expected critical popup");
}

TEST(StartUpDeathTest, NoSystemFileEndsWithOneCriticalPopup) {
  ProgramFolder folder;
  expect_critical_exit(
      folder, "No System Protocol files to load in: \n " + folder.systems().string() + "\n\n Program can not run!");
}

TEST(StartUpDeathTest, NoUsableSystemFileEndsWithOneCriticalPopup) {
  ProgramFolder folder;
  // One file fails by its name and the other by an unclosed section header. Files that exist but
  // cannot be used give another text than an empty folder.
  folder.add_system("Nounderscore.wqs");
  folder.add_system("Morvik5_bad.wqs", "[Timing\n");
  expect_critical_exit(
      folder, "Error reading all System Protocol files in:\n" + folder.systems().string() + "\n\nProgram can not run!");
}

// A settings file that cannot be read whole holds the user's values: the
// start runs on the defaults, says why in one line and leaves the file as it
// is, in a program folder the user may write. The start runs in a child;
// where the tests run as root, the child runs as nobody, so that a file of
// another user's cannot be read.
TEST(StartUpDeathTest, ASettingsFileThatCannotBeReadWholeStaysAsItIs) {
  // Root may read a file whatever its mode, so removing the permissions would not make it
  // unreadable. As root the file keeps its owner's rights and the child changes user instead.
  const bool root = ::geteuid() == 0;
  const std::string values = R"({"Inv_Nlayer": 20})";
  // The padded case is valid JSON followed by 3 << 19 = 1,572,864 spaces, or 1.5 MiB, so only its
  // size can be the cause of the refusal. The reasons become part of a regular expression, hence
  // the escaped brackets.
  const struct {
    const char* kind;
    std::string content;
    fs::perms mode;
    const char* reason;
  } cases[] = {
      {"padded", values + std::string(std::size_t{3} << 19, ' '),
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
       "it is larger than 1 MiB"},
      {"unreadable", values, root ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::none,
       "it cannot be opened \\(Permission denied\\)"},
  };
  for (const auto& c : cases) {
    ProgramFolder folder;
    folder.add_system("Morvik5_a.wqs");
    const fs::path file = folder.path() / "Quarvel_settings.json";
    testing::WriteWholeFile(file, c.content);
    fs::permissions(file, c.mode);
    // The child sends standard output to its error stream, the only one that the regular
    // expression is matched against. It exits with 0 only if the window is visible, no popup came
    // and the settings equal the defaults.
    EXPECT_EXIT(
        {
          if (root) {
            // Opened to everyone before the change of user, since nobody could not change root's
            // folders afterwards. The child may then write in the folder, so an unchanged file is
            // not merely the result of a write being refused.
            for (const fs::path& f : {folder.scratch(), folder.path()}) fs::permissions(f, fs::perms::all);
            testing::BecomeNobody();
          }
          std::cout.rdbuf(std::cerr.rdbuf());
          PopupRecorder popups;
          MyApp w(folder.path());
          w.show();
          std::_Exit(w.isVisible() && popups.popups.empty() && w.App_setting == DefaultClass() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        std::string("Quarvel_settings.json cannot be read whole \\(") + c.reason +
            "\\); Quarvel starts with the defaults and leaves the file as it is.")
        << c.kind;
    // Gives the owner the right to read again; without it a test not run as root could not compare
    // the content.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(testing::ReadWholeFile(file), c.content) << c.kind;
    // A backup would mean that the file had been treated as damaged and set aside.
    EXPECT_FALSE(fs::exists(folder.path() / "Quarvel_settings.json.bak")) << c.kind;
  }
}

TEST(Program, StyleSheetOfTheComboLists) {
  const QString sheet = kApplicationStyleSheet;
  // The lines are 59, 82 and 82 characters long; with the two line breaks that makes 225.
  EXPECT_EQ(sheet.size(), 225);
  const QStringList lines = sheet.split('\n');
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], " QComboBox QAbstractItemView::item {padding-top:    -4px;  ");
  EXPECT_EQ(lines[1], QString(61, ' ') + "padding-bottom: -4px;");
  EXPECT_EQ(lines[2], QString(61, ' ') + "padding-left:    6px}");
}

// The program runs in a child started on one offscreen screen of 1920 x 1080,
// which holds the start size, so the size is always checked (smaller screens
// are the start geometry tests' part).
TEST(ProgramDeathTest, ClosingTheWindowEndsWithStatusZero) {
  ProgramFolder folder;
  folder.add_system("Morvik5_a.wqs");
  // Set before the child starts, because Qt reads this variable when the application object is
  // created.
  const testing::ScopedEnv screen("QT_QPA_PLATFORM",
                                  "offscreen:configfile=" QUARVEL_SOURCE_DIR "/gui/Quarvel/tests/desktop_screen.json");
  // The timer is queued before RunQuarvel and fires once an event loop runs, when the window
  // should already be up.
  EXPECT_EXIT(
      {
        QTimer::singleShot(0, [] {
          for (QWidget* top : QApplication::topLevelWidgets()) {
            // The list may hold other top-level widgets, so all but the main window are skipped.
            auto* window = qobject_cast<MyApp*>(top);
            if (!window) continue;
            // Shown before anything else happens, at the program's start size.
            if (!window->isVisible() || window->size() != QSize(1250, 860)) {
              const QSize room = window->screen()->availableGeometry().size();
              std::cerr << "shown " << window->isVisible() << " at " << window->width() << " x " << window->height()
                        << " on a screen of " << room.width() << " x " << room.height() << std::endl;
              // Status 5 tells a wrong size or a hidden window from other failures, and the line
              // printed before it gives the measured values.
              std::_Exit(5);
            }
            // Closing the last window ends the event loop; RunQuarvel then returns, and its value
            // becomes the child's exit status.
            window->close();
          }
        });
        std::exit(RunQuarvel(*qApp, folder.path()));
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Program, AStartUpFailureEndsWithStatusOneAndNoWindow) {
  ProgramFolder folder;
  folder.add_system("Morvik5_a.wqs");
  // A plain file where the work folder's parent should be.
  fs::create_directories(folder.scratch() / "local");
  // A folder cannot be created below a plain file, so preparing the work folder fails for any
  // user, root included.
  testing::WriteWholeFile(folder.scratch() / "local/Quarvel", "");
  PopupRecorder popups;
  // The failure comes back as a return value and does not end the process, so no child is needed
  // here.
  std::string out = testing::StdoutOf([&] { EXPECT_EQ(RunQuarvel(*qApp, folder.path()), 1); });
  EXPECT_TRUE(out.starts_with("Quarvel cannot start: ")) << out;
  // The window that failed to start must not linger among the top-level widgets.
  for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<MyApp*>(top), nullptr);
  // The reason is shown in a box as well, since no window will show it.
  ASSERT_FALSE(out.empty());
  // The printed line is the popup's text plus a line break, so its last character is dropped. The
  // check for an empty string above keeps size() - 1 from wrapping round.
  EXPECT_EQ(popups.popups, (std::vector<Popup>{{out.substr(0, out.size() - 1), 3}}));
}

}  // namespace
}  // namespace quarvel

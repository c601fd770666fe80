// Helpers of the window tests: a program folder and a local data folder of
// their own, and a recorder in place of the message boxes.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QtTest/QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/App_functions/tests/app_test_support.h"
#include "gui/Quarvel/my_app.h"

namespace quarvel::testing {

struct Popup {
  std::string text;
  int type;
  bool operator==(const Popup&) const = default;
};

inline void PrintTo(const Popup& p, std::ostream* os) { *os << p.type << ": \"" << p.text << "\""; }

// Records every popup instead of showing it, for its lifetime.
class PopupRecorder {
 public:
  PopupRecorder()
      : old_(MyApp::set_popup_presenter([this](QWidget*, const QString& text, int type) {
          popups.push_back({text.toStdString(), type});
        })) {}
  ~PopupRecorder() { MyApp::set_popup_presenter(std::move(old_)); }
  std::vector<Popup> popups;

 private:
  PopupPresenter old_;
};

// A program folder (icon, Systems_wqs) and a per-user data folder, both
// temporary; LOCALAPPDATA and HOME point into the scratch folder meanwhile.
class ProgramFolder {
 public:
  ProgramFolder() : local_("LOCALAPPDATA", (scratch_ / "local").string()), home_("HOME", scratch_.path().string()) {
    std::filesystem::create_directories(systems());
    std::filesystem::copy_file(std::filesystem::path(QUARVEL_SOURCE_DIR) / "resources/Icon_Quarvel.png",
                               path() / "Icon_Quarvel.png");
  }
  std::filesystem::path path() const { return scratch_ / "Quarvel"; }
  std::filesystem::path systems() const { return path() / "Systems_wqs"; }
  std::filesystem::path work_folder() const { return scratch_ / "local/Quarvel/Orvex_run_folder"; }
  const std::filesystem::path& scratch() const { return scratch_.path(); }

  // The systems that ship with the program.
  void add_shipped_systems() const {
    for (const auto& f :
         std::filesystem::directory_iterator(std::filesystem::path(QUARVEL_SOURCE_DIR) / "Systems_wqs")) {
      std::filesystem::copy_file(f.path(), systems() / f.path().filename());
    }
  }
  void add_system(const std::string& name, const std::string& text = kCompleteSystem) const {
    WriteWholeFile(systems() / name, text);
  }
  // The engine of the build (launcher, both libraries, settings files).
  void add_real_engine() const {
    std::filesystem::copy(std::filesystem::path(QUARVEL_PROGRAM_DIR) / "OrvexCode", path() / "OrvexCode",
                          std::filesystem::copy_options::recursive);
  }
  // The stand-in engine of the GUI core's tests: DataFit 1.25, DOI 123, or a
  // failure as FAKE_ORVEX_MODE asks.
  void add_fake_engine() const {
    std::filesystem::create_directories(path() / "OrvexCode");
    std::filesystem::copy_file(FAKE_ORVEX_PATH, path() / "OrvexCode/OrvexInversion");
    WriteWholeFile(path() / "OrvexCode/Orvex_settings_Quarvel.json", "{}");
  }

 private:
  ScratchFolder scratch_;
  ScopedEnv local_, home_;
};

// A shown main window at the start size under the application's style sheet,
// over the shipped systems and the build's engine, its popups recorded.
class ShownWindowTest : public ::testing::Test {
 protected:
  ShownWindowTest() : old_sheet_(qApp->styleSheet()) {
    qApp->setStyleSheet(kApplicationStyleSheet);
    folder.add_shipped_systems();
    folder.add_real_engine();
    w = std::make_unique<MyApp>(folder.path());
    w->resize(1250, 860);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  }
  ~ShownWindowTest() override {
    w.reset();
    qApp->setStyleSheet(old_sheet_);
  }

  ProgramFolder folder;
  PopupRecorder popups;
  std::unique_ptr<MyApp> w;

 private:
  QString old_sheet_;
};

}  // namespace quarvel::testing

// "Analyze" in the window: with the real engine, with the stand-in engine for
// the plots' state, and with an engine that fails.
#include <QApplication>
#include <QMessageBox>

#include <QTimer>

#include "gui/App_functions/orvex_run.h"
#include "gui/Quarvel/tests/window_test_support.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using mpl::LineInfo;
using mpl::Side;
using testing::Popup;

// Pending events run first, so that a box whose closing is still queued is not mistaken for one
// left open.
bool wait_box_left() {
  QApplication::processEvents();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMessageBox*>(w) && w->isVisible()) return true;
  }
  return false;
}

size_t count(const std::vector<LineInfo>& lines, LineInfo::Kind kind) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const LineInfo& l) { return l.kind == kind; }));
}

// Runs the whole chain from button to plots with the shipped systems and default settings. The
// checks use bounds and sizes instead of exact results, as those come from the real engine.
TEST(AnalyzeWithTheEngine, SlotOneWithTheDefaults) {
  testing::ProgramFolder folder;
  folder.add_shipped_systems();
  folder.add_real_engine();
  testing::PopupRecorder popups;
  MyApp w(folder.path());
  // The click returns only when its handler has finished, so the results can be read on the next
  // line.
  w.runBut_s1->click();

  EXPECT_TRUE(popups.popups.empty()) << (popups.popups.empty() ? "" : popups.popups[0].text);
  const ModelClass& m = w.TEMsys1.Model;
  // The inversion must give one resistivity for each layer in the settings.
  ASSERT_EQ(m.Res_inv.size(), static_cast<size_t>(w.App_setting.Inv_Nlayer));
  EXPECT_GT(m.doi, 0);
  EXPECT_GT(m.DataFit, 0);
  // A misfit below the warning level agrees with the empty popup list above.
  EXPECT_LT(m.DataFit, w.App_setting.Inv_MisFit_Warning_Level);
  // Forward and inverse job files and their outputs stay in the work folder after the run.
  for (const char* f : {"fwr.json", "fwr_output.json", "inv.json", "inv_output.json"}) {
    EXPECT_TRUE(fs::is_regular_file(w.OrvexFolder / f)) << f;
  }
  const mpl::Axes& model = *w.PlotWidget_mod->axes;
  ASSERT_EQ(model.legend_texts().size(), 2);
  EXPECT_TRUE(model.legend_texts()[1].startsWith("Analysis 1\n(misfit: "));
  ASSERT_EQ(model.texts().size(), 1u);
  EXPECT_EQ(model.texts()[0].text.toStdString(), "DOI: " + std::to_string(std::lround(m.doi)) + " m");
  EXPECT_EQ(model.title(Side::Left).toStdString(), w.TEMsys1.SystemName);
  const mpl::Axes& data = *w.PlotWidget_fwr->axes;
  // One error-bar curve for each of the two moments.
  EXPECT_EQ(count(data.lines(), LineInfo::Kind::Errorbar), 2u);
  EXPECT_EQ(data.xscale(), mpl::Scale::Log);
  EXPECT_EQ(data.yscale(), mpl::Scale::Log);
  // A null override cursor shows that the busy cursor was taken back.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(wait_box_left());
}

// A system file whose high-moment waveform starts at -100000 us (a slip for -1000) makes the engine refuse the
// job, the waveform leaving the solver no time, with or without the periodic repetition: the analysis ends with
// the engine-failure popup and no result, instead of a curve without its high moment.
TEST(AnalyzeWithTheEngine, AWaveformBeyondTheSolverTimesEndsWithTheEngineFailurePopup) {
  // Starting from a shipped file leaves the waveform time as the only difference, so the refusal
  // can be traced to it.
  const std::string shipped =
      testing::ReadWholeFile(fs::path(QUARVEL_SOURCE_DIR) / "Systems_wqs" / "Kelvor2_40x40.wqs");
  const std::string line = "HM_Waveform_Time = -1000.0,";
  // Stops here if the shipped file no longer holds this line; replacing at a position that was not
  // found would throw.
  ASSERT_NE(shipped.find(line), std::string::npos);
  std::string slip = shipped;
  slip.replace(slip.find(line), line.size(), "HM_Waveform_Time = -100000.0,");
  for (const bool repetition : {false, true}) {
    SCOPED_TRACE(repetition ? "repetition on" : "repetition off");
    testing::ProgramFolder folder;
    folder.add_shipped_systems();
    // Added after the shipped systems and under the name of one of them.
    folder.add_system("Kelvor2_40x40.wqs", slip);
    folder.add_real_engine();
    const fs::path engine_settings = folder.path() / "OrvexCode" / "Orvex_settings_Quarvel.json";
    // The settings are parsed and written back with one key changed, which keeps the rest of the
    // engine's settings as supplied.
    nlohmann::json settings = nlohmann::json::parse(testing::ReadWholeFile(engine_settings));
    settings["Waveform_Rep"] = repetition;
    testing::WriteWholeFile(engine_settings, settings.dump(2));
    testing::PopupRecorder popups;
    MyApp w(folder.path());
    // The system is looked up by name, so the test does not depend on the order of the list. A
    // missing name gives -1.
    const int index = w.comboBox_s1->findText("Kelvor2_40x40");
    ASSERT_GE(index, 0) << "the catalogue takes the system file";
    w.comboBox_s1->setCurrentIndex(index);
    testing::StdoutOf([&] { w.runBut_s1->click(); });
    ASSERT_EQ(popups.popups.size(), 1u);
    EXPECT_EQ(popups.popups[0].type, 2);
    // Finding the sentence at position 0 tests for a prefix, since the engine's own error line may
    // follow it.
    EXPECT_EQ(popups.popups[0].text.rfind(kEngineFailure, 0), 0u) << popups.popups[0].text;
    EXPECT_TRUE(w.TEMsys1.Model.Res_inv.empty());
    EXPECT_TRUE(w.TEMsys1.Model.dBdt_HM.empty());
    // No forward output exists, so the run ended in the forward step and no inversion result could
    // be based on it.
    EXPECT_FALSE(fs::exists(w.OrvexFolder / "fwr_output.json"));
  }
}

class AnalyzeSlots : public ::testing::Test {
 protected:
  AnalyzeSlots() {
    folder.add_system("Morvik5_a.wqs");
    folder.add_system("Pondix3_b.wqs");
    folder.add_fake_engine();
    // The systems and the engine must be in the folder before this, because the constructor does
    // the whole start-up.
    w = std::make_unique<MyApp>(folder.path());
    w->comboBox_s1->setCurrentIndex(0);
    // Checking the group enables the slot's Analyze button; a click on a disabled button would do
    // nothing.
    w->groupBox_s2->setChecked(true);
    w->comboBox_s2->setCurrentIndex(1);
  }
  const mpl::Axes& model() const { return *w->PlotWidget_mod->axes; }
  const mpl::Axes& data() const { return *w->PlotWidget_fwr->axes; }

  // Members are destroyed in reverse order, so the window goes first, while its folder and the
  // popup recorder still exist.
  testing::ProgramFolder folder;
  testing::PopupRecorder popups;
  std::unique_ptr<MyApp> w;
};

// Follows the legend through three analyses, then checks the final state of both plots. Slot 1 ran
// last, so its drawings come second in the lists.
TEST_F(AnalyzeSlots, LegendsDoiTextsAndTitlesOfBothSlots) {
  w->runBut_s1->click();
  EXPECT_EQ(model().legend_texts(), (QStringList{"Input Model", "Analysis 1\n(misfit: 1.25)"}));
  w->runBut_s2->click();
  EXPECT_EQ(model().legend_texts(),
            (QStringList{"Input Model", "Analysis 1\n(misfit: 1.25)", "Analysis 2\n(misfit: 1.25)"}));
  w->runBut_s1->click();  // analysed again: drawn last
  EXPECT_EQ(model().legend_texts(),
            (QStringList{"Input Model", "Analysis 2\n(misfit: 1.25)", "Analysis 1\n(misfit: 1.25)"}));
  const auto texts = model().texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "DOI: 123 m");  // slot 2 at the right edge
  EXPECT_EQ(texts[0].x_fraction, 0.98);
  EXPECT_EQ(texts[0].alignment, Qt::AlignRight | Qt::AlignBottom);
  EXPECT_EQ(texts[1].x_fraction, 0.02);
  EXPECT_EQ(texts[1].alignment, Qt::AlignLeft | Qt::AlignBottom);
  EXPECT_EQ(texts[1].y, 0.995 * 123);
  EXPECT_EQ(texts[1].style.color, QColor("blue"));
  EXPECT_EQ(model().title(Side::Left), "Morvik5_a");
  EXPECT_EQ(model().title(Side::Right), "Pondix3_b");
  EXPECT_EQ(count(model().lines(), LineInfo::Kind::HorizontalLine), 2u);
  EXPECT_EQ(model().xlabel(), QString::fromUtf8("Resistivity (Ohm\u00b7m)"));
  EXPECT_EQ(model().ylabel(), "Depth (m)");
  // The fixed window of 1 to 10000 widened to 0.9 and 11000; the room around the input model does
  // not reach beyond it.
  EXPECT_EQ(model().xlim(), std::make_pair(0.9, 11000.0));
  EXPECT_EQ(model().ylim(), std::make_pair(336.0, 0.0));  // 1.05 x 123 + 10 stays below 1.6 x 210

  // The legend lists plain lines before error-bar curves, although SoundingPlot draws the noise
  // line last. Within each group the drawing order holds.
  EXPECT_EQ(data().legend_texts(),
            (QStringList{"Noise level: System 2", "Noise level: System 1", "LM, HM: System 2", "LM, HM: System 1"}));
  EXPECT_EQ(data().title(Side::Left), "Morvik5_a");
  EXPECT_EQ(data().title(Side::Right), "Pondix3_b");
  EXPECT_TRUE(popups.popups.empty());
}

TEST_F(AnalyzeSlots, SoundingCurvesHaveErrorBarsGreyMaskedPointsAndDottedNoise) {
  w->runBut_s1->click();
  const ModelClass& m = w->TEMsys1.Model;
  const auto lines = data().lines();
  ASSERT_EQ(lines.size(), 5u);  // LM and HM curves, LM and HM masked points, the noise line
  const LineInfo& hm = lines[1];
  EXPECT_EQ(hm.kind, LineInfo::Kind::Errorbar);
  EXPECT_EQ(hm.label, "LM, HM: System 1");
  EXPECT_EQ(hm.stroke.color, QColor("blue"));
  // Masked gates are missing from the curve, so it needs its own index. With the mask true, false,
  // true, model gate 2 is curve point 1.
  size_t kept = 0;
  for (size_t i = 0; i < m.dBdt_HM.size(); ++i) {
    if (!m.mask_dBdt_HM[i]) continue;
    const double v = std::abs(m.dBdt_HM[i] * w->TEMsys1.Moment_HM);
    EXPECT_DOUBLE_EQ(hm.y[kept], v);
    EXPECT_DOUBLE_EQ(hm.yerr[kept], m.std_HM[i] * v);
    ++kept;
  }
  EXPECT_EQ(hm.y.size(), kept);
  EXPECT_EQ(lines[2].kind, LineInfo::Kind::Points);
  EXPECT_EQ(lines[2].stroke.color, QColor("gray"));
  // Each low-moment gate appears once, either on the curve or among the grey points, so the two
  // sizes add up to the whole.
  EXPECT_EQ(lines[2].x.size() + lines[0].x.size(), m.dBdt_LM.size());
  const LineInfo& noise = lines[4];
  EXPECT_EQ(noise.stroke.style, mpl::LineStyle::Dotted);
  EXPECT_EQ(noise.x, m.noiseModel_HM.time);
  EXPECT_EQ(noise.y, m.noiseModel_HM.level);
  EXPECT_EQ(noise.label, "Noise level: System 1");
}

// Takes one kind of change after another and checks which results go and which stay. The steps
// build on each other, so their order matters.
TEST_F(AnalyzeSlots, SlotChangesDropResultsAsTheirControlsSay) {
  w->runBut_s1->click();
  w->runBut_s2->click();
  const QString info = w->plainTextEdit->toPlainText();
  w->comboBox_mod1->setCurrentIndex(0);  // Smooth: slot 1's result goes, the info text stays
  EXPECT_TRUE(w->TEMsys1.Model.Res_inv.empty());
  EXPECT_EQ(w->TEMsys1.Inv_ModelNorm, 2);
  EXPECT_FALSE(w->TEMsys2.Model.Res_inv.empty());
  // The model type is not part of the information text, so changing it must leave that text alone.
  EXPECT_EQ(w->plainTextEdit->toPlainText(), info);
  EXPECT_EQ(model().legend_texts(), (QStringList{"Input Model", "Analysis 2\n(misfit: 1.25)"}));

  w->comboBox_Noise1->setCurrentIndex(2);  // high noise: factor 3, shown in the info box
  EXPECT_EQ(w->Noise_Level_Fac1, 3.0);
  // The unscaled level of 1.0e-08 times 3 gives this text.
  EXPECT_NE(w->plainTextEdit->toPlainText().indexOf("3.0e-08  V/m"), -1);

  w->groupBox_s2->setChecked(false);  // slot 2 off: its drawings go
  EXPECT_TRUE(w->TEMsys2.Model.Res_inv.empty());
  EXPECT_EQ(model().legend_texts(), QStringList{"Input Model"});
  EXPECT_TRUE(data().lines().empty());

  w->groupBox_s2->setChecked(true);
  // Both slots are analysed again so that the edit below has two results to drop. Setting the
  // cell's text raises the table's change signal, just as typing does.
  w->runBut_s2->click();
  w->runBut_s1->click();
  w->tableWidget->item(0, 1)->setText("90");  // an edit drops both results
  EXPECT_TRUE(w->TEMsys1.Model.Res_inv.empty());
  EXPECT_TRUE(w->TEMsys2.Model.Res_inv.empty());
  EXPECT_EQ(model().legend_texts(), QStringList{"Input Model"});
}

// The comparison is strict: 1.25 against a level of 1.25 stays silent, and against 1.0 it warns.
TEST_F(AnalyzeSlots, MisfitAboveTheLevelWarnsAndEqualDoesNot) {
  w->App_setting.Inv_MisFit_Warning_Level = 1.25;
  w->runBut_s1->click();
  EXPECT_TRUE(popups.popups.empty());
  w->App_setting.Inv_MisFit_Warning_Level = 1.0;
  w->runBut_s1->click();
  w->runBut_s2->click();
  // The popup prints one decimal, and 1.25 is an exact tie that goes to the even digit, hence 1.2.
  // The texts of the slots differ by a space and an exclamation mark, so the shared tail is
  // extended for slot 2.
  const std::string tail =
      "Model reponse from True Model, can not be fitted with the automatic smooth model "
      "inversions setup.\nUncertain analyze result!";
  EXPECT_EQ(popups.popups, (std::vector<Popup>{{"System 1:\n Large Misfit (Misfit = 1.2)\n" + tail, 2},
                                               {"System 2:\n Large Misfit (Misfit = 1.2)\n " + tail + "!", 2}}));
}

TEST_F(AnalyzeSlots, AFailingEngineLeavesNoPartialResultAndTheOtherSlotDrawn) {
  // Slot 2 is analysed before the failure mode is set, so it has a good result that must survive
  // the failure of slot 1.
  w->runBut_s2->click();
  testing::ScopedEnv failing("FAKE_ORVEX_MODE", "exit1");
  // Any misfit lies above this level, even that of a fresh copy, so a misfit check after the
  // failure would show as a second popup.
  w->App_setting.Inv_MisFit_Warning_Level = -2000;  // a failed run must still not warn
  const std::string out = testing::StdoutOf([&] { w->runBut_s1->click(); });
  EXPECT_EQ(popups.popups, (std::vector<Popup>{{kEngineFailure, 2}}));
  EXPECT_NE(out.find(kEngineFailure), std::string::npos);
  EXPECT_TRUE(w->TEMsys1.Model.Res_inv.empty());
  EXPECT_TRUE(w->TEMsys1.Model.dBdt_LM.empty());
  // The fresh copy keeps its label, which later drawing uses to tell the slots apart.
  EXPECT_EQ(w->TEMsys1.Model.label, "System 1");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(wait_box_left());
  EXPECT_EQ(model().legend_texts(), (QStringList{"Input Model", "Analysis 2\n(misfit: 1.25)"}));
  EXPECT_EQ(data().legend_texts(), (QStringList{"Noise level: System 2", "LM, HM: System 2"}));
  EXPECT_TRUE(w->centralwidget->isEnabled());

  popups.popups.clear();
  w->clearBut_s2->click();  // slot 1 is drawn again from its fresh copy: nothing of it
  EXPECT_EQ(model().legend_texts(), QStringList{"Input Model"});
  EXPECT_TRUE(data().lines().empty());
}

TEST_F(AnalyzeSlots, AFailingEngineShowsTheEnginesErrorLineBelowTheSentence) {
  testing::ScopedEnv failing("FAKE_ORVEX_MODE", "logged");
  testing::StdoutOf([&] { w->runBut_s1->click(); });
  EXPECT_EQ(popups.popups,
            (std::vector<Popup>{{std::string(kEngineFailure) +
                                     "\n[ERROR] CLI execution failed: Model position 0: every 'VCon_Res' factor "
                                     "must be finite and > 0.",
                                 2}}));
}

TEST_F(AnalyzeSlots, ARejectedInputModelRunsNoAnalysis) {
  // With signals blocked the edit handler does not run, so the bad text is still in the cell when
  // the analysis reads the table.
  w->tableWidget->blockSignals(true);
  w->tableWidget->item(1, 1)->setText("abc");
  w->tableWidget->blockSignals(false);
  w->runBut_s1->click();
  // Rows are counted from 1 in the message, so table row 1 is reported as row 2. The popup is
  // informational, not a warning.
  EXPECT_EQ(popups.popups, (std::vector<Popup>{{"Invalid value in model table, row: 2", 1}}));
  EXPECT_TRUE(w->TEMsys1.Model.Res_inv.empty());
  // Without a forward job file, the run stopped before anything was handed to the engine.
  EXPECT_FALSE(fs::exists(w->OrvexFolder / "fwr.json"));
  EXPECT_TRUE(model().lines().empty());
}

TEST_F(AnalyzeSlots, TheWaitBoxShowsWhileTheEngineRunsAndInputIsHeldBack) {
  bool seen = false;
  QString text, sheet;
  bool window_enabled = true;
  // The stand-in engine is quick: look at the box from the one event pass
  // that the analysis lets through before the engine starts.
  QTimer::singleShot(0, [&] {
    // The box is found among the top-level widgets, as the window gives no access to it.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (!box || !box->isVisible()) continue;
      seen = true;
      text = box->text();
      sheet = box->styleSheet();
      EXPECT_TRUE(box->windowFlags() & Qt::FramelessWindowHint);
      // The OK button exists but is hidden, so the user cannot dismiss the box during the run.
      EXPECT_FALSE(box->button(QMessageBox::Ok)->isVisible());
    }
    window_enabled = w->centralwidget->isEnabled();
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
  });
  w->runBut_s1->click();
  // If the timer had not met a visible box, the checks inside the loop would have been skipped
  // silently; this turns that into a failure.
  ASSERT_TRUE(seen);
  EXPECT_EQ(text, "Running Analyze - Please wait...         ");
  // The count includes the nine trailing spaces: 32 characters of text and 9 of padding.
  EXPECT_EQ(text.size(), 41);
  EXPECT_EQ(sheet.size(), 77);
  EXPECT_FALSE(window_enabled);
  EXPECT_FALSE(wait_box_left());
}

}  // namespace
}  // namespace quarvel

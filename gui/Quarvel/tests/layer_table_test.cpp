// The layer table: filling, the layer count, reading with the limits, edits.
#include <QLineEdit>

#include "gui/Quarvel/tests/window_test_support.h"

namespace quarvel {
namespace {

using testing::Popup;
using V = std::vector<double>;

// Each test gets its own window over a program folder with two system files. Members are destroyed
// in reverse order, so the window goes before the popup recorder and the folder.
class LayerTable : public ::testing::Test {
 protected:
  LayerTable() {
    folder.add_system("Morvik5_a.wqs");
    folder.add_system("Pondix3_b.wqs");
    w = std::make_unique<MyApp>(folder.path());
    // The recorder is already in place while the window is built, so popups from the start are
    // dropped here and tests count only those of their own steps.
    popups.popups.clear();
  }
  QStringList row(int r) const {
    QStringList out;
    for (int c = 0; c < 4; ++c) out << (w->tableWidget->item(r, c) ? w->tableWidget->item(r, c)->text() : "<none>");
    return out;
  }
  QStringList column(int c) const {
    QStringList out;
    for (int r = 0; r < w->tableWidget->rowCount(); ++r) out << w->tableWidget->item(r, c)->text();
    return out;
  }
  // setText alone does not emit editingFinished, so the signal is sent by hand, as Enter or
  // leaving the box would do.
  void type_count(const QString& text) {
    w->comboBox_Nlayer->lineEdit()->setText(text);
    emit w->comboBox_Nlayer->lineEdit()->editingFinished();
  }
  // Changing the item's text emits the table's change signal, and the window reads the table
  // before setText returns, so the next line of a test can check the outcome.
  void edit(int r, int c, const QString& text) { w->tableWidget->item(r, c)->setText(text); }
  void give_results() {
    w->TEMsys1.Model.Res_inv = {1, 2};
    w->TEMsys2.Model.Res_inv = {3, 4};
  }
  bool results_dropped() const { return w->TEMsys1.Model.Res_inv.empty() && w->TEMsys2.Model.Res_inv.empty(); }

  testing::ProgramFolder folder;
  testing::PopupRecorder popups;
  std::unique_ptr<MyApp> w;
};

TEST_F(LayerTable, DefaultModelRows) {
  // The last column is the depth to the layer's top, the sum of the thicknesses above it: 0, 70,
  // then 70 + 140 = 210. The bottom layer is a half-space, so its thickness cell holds a mark
  // instead of a number.
  EXPECT_EQ(row(0), (QStringList{"1", "80.00", "70.00", " 0.00"}));
  EXPECT_EQ(row(1), (QStringList{"2", "30.00", "140.00", " 70.00"}));
  EXPECT_EQ(row(2), (QStringList{"3", "150.00", "-inf-", " 210.00"}));
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      const QTableWidgetItem* item = w->tableWidget->item(r, c);
      const bool editable = c == 1 || (c == 2 && r < 2);
      EXPECT_EQ(bool(item->flags() & Qt::ItemIsEditable), editable) << r << "," << c;
      EXPECT_TRUE(item->font().bold());
    }
  }
  EXPECT_EQ(w->tableWidget->item(0, 0)->textAlignment(), Qt::AlignCenter | Qt::AlignVCenter);
  EXPECT_EQ(w->tableWidget->item(0, 1)->textAlignment(), Qt::AlignRight | Qt::AlignVCenter);
}

TEST_F(LayerTable, LayerCountGrowsShrinksAndRefusesBadTexts) {
  const struct {
    const char* text;
    V res, thk;
    const char* box;
  } cases[] = {
      {"5", {80, 30, 150, 40, 60}, {70, 140, 10, 30}, "5"},
      {"2", {80, 30}, {70}, "2"},  // from 5: the second layer becomes the half-space
      {"9", {80, 30, 5, 15, 25, 35, 45, 55, 65}, {70, 10, 10, 10, 10, 10, 10, 10}, "9"},
      {"1", {80, 30, 5, 15, 25, 35, 45, 55, 65}, {70, 10, 10, 10, 10, 10, 10, 10}, "9"},
      {"abc", {80, 30, 5, 15, 25, 35, 45, 55, 65}, {70, 10, 10, 10, 10, 10, 10, 10}, "9"},
      {" +3 ", {80, 30, 5}, {70, 10}, "3"},
  };
  // The cases build on each other. Going from 5 to 2 discards the lower layers for good, so 9
  // appends new values from 5 to 65 and does not bring 150, 40 and 60 back. "1" and "abc" keep the
  // nine layers and put "9" back in the box, while " +3 " passes with its blanks and sign.
  for (const auto& c : cases) {
    type_count(c.text);
    EXPECT_EQ(w->TrueMod.Res_start, c.res) << c.text;
    EXPECT_EQ(w->TrueMod.Thk_start, c.thk) << c.text;
    EXPECT_EQ(w->comboBox_Nlayer->currentText(), c.box) << c.text;
    EXPECT_EQ(w->tableWidget->rowCount(), static_cast<int>(c.res.size())) << c.text;
  }
  EXPECT_TRUE(popups.popups.empty());
}

TEST_F(LayerTable, FiveLayersShowTheirDepths) {
  type_count("5");
  EXPECT_EQ(column(3), (QStringList{" 0.00", " 70.00", " 210.00", " 220.00", " 250.00"}));
  EXPECT_EQ(w->tableWidget->item(4, 2)->text(), "-inf-");
  EXPECT_EQ(w->PlotWidget_mod->axes->lines().size(), 1u);  // the new input model, drawn alone
}

TEST_F(LayerTable, TooManyLayersStopAtTheMaximum) {
  type_count("60");
  EXPECT_EQ(w->comboBox_Nlayer->currentText(), "50");
  ASSERT_EQ(w->TrueMod.Res_start.size(), 50u);
  EXPECT_EQ(w->TrueMod.Res_start.back(), 465);
  EXPECT_EQ(w->comboBox_Nlayer->count(), 6);  // typed counts never become items
}

TEST_F(LayerTable, ACountChangeDropsBothResultsButTheSameCountKeepsThem) {
  give_results();
  // The default model already has three layers, so this count changes nothing and the results
  // still fit the model.
  type_count("3");
  EXPECT_FALSE(results_dropped());
  w->comboBox_Nlayer->setCurrentIndex(2);  // "4" from the list
  EXPECT_EQ(w->TrueMod.Res_start.size(), 4u);
  EXPECT_TRUE(results_dropped());
}

TEST_F(LayerTable, ValuesOutsideTheLimitsAreClampedWithAPopup) {
  const struct {
    int row, column;
    const char* typed;
    const char* shown;
    std::string popup;
    double value;
  } cases[] = {
      {0, 1, "0.1", "0.2",
       "Invalid Resistivity-value(s) in model table,  Resistivity set to the min. value of 0.2 ohhmm", 0.2},
      {0, 1, "20000", "10000.0",
       "Invalid Resistivity-value(s) in model table,  Resistivity set to the max. value of 10000 ohmm", 10000},
      {1, 1, "inf", "10000.0",
       "Invalid Resistivity-value(s) in model table,  Resistivity set to the max. value of 10000 ohmm", 10000},
      {1, 1, "-inf", "0.2",
       "Invalid Resistivity-value(s) in model table,  Resistivity set to the min. value of 0.2 ohhmm", 0.2},
      {0, 2, "1000", "900.0", "Invalid Thk-value(s) in model table,  Thickness set to the max. value of 900 m", 900},
      {1, 2, "0.1", "0.5", "Invalid Thk-value(s) in model table,  Thickness set to the min. value of 0.5 m", 0.5},
  };
  // One window serves the whole loop. A cell clamped earlier holds a limit, which passes the next
  // read, so each edit raises just its own popup. Infinite texts go to the limit on their side.
  for (const auto& c : cases) {
    popups.popups.clear();
    edit(c.row, c.column, c.typed);
    EXPECT_EQ(popups.popups, (std::vector<Popup>{{c.popup, 1}})) << c.typed;
    const QTableWidgetItem* cell = w->tableWidget->item(c.row, c.column);
    EXPECT_EQ(cell->text(), c.shown) << c.typed;
    EXPECT_FALSE(cell->font().bold());
    EXPECT_TRUE(cell->flags() & Qt::ItemIsEditable);
    const V& values = c.column == 1 ? w->TrueMod.Res_start : w->TrueMod.Thk_start;
    EXPECT_EQ(values[static_cast<size_t>(c.row)], c.value) << c.typed;
    // Signals left blocked after the cell is rewritten would keep the window from noticing the
    // next edit.
    EXPECT_FALSE(w->tableWidget->signalsBlocked());
  }
  EXPECT_EQ(w->PlotWidget_mod->axes->lines().size(), 1u);
}

TEST_F(LayerTable, AClampedCellReadsBackAsTheLimit) {
  w->App_setting.TrueMod_ResMin = 0.25;  // one decimal would show 0.2
  // A shown 0.2 would lie below 0.25 and be clamped again at the next read, so the cell text must
  // convert back to the exact limit.
  edit(0, 1, "0.1");
  EXPECT_EQ(w->tableWidget->item(0, 1)->text(), "0.25");
  EXPECT_EQ(w->TrueMod.Res_start[0], 0.25);
}

TEST_F(LayerTable, TextsThatAreNoNumberFailTheReadAndLeaveTheModel) {
  for (const char* typed : {"abc", "1,5", ""}) {
    popups.popups.clear();
    // The previous pass dropped the results, so they are planted again. Popups count rows from 1,
    // hence row index 1 is reported as 2.
    give_results();
    edit(1, 1, typed);
    EXPECT_EQ(popups.popups, (std::vector<Popup>{{"Invalid value in model table, row: 2", 1}})) << typed;
    EXPECT_EQ(w->TrueMod.Res_start, (V{80, 30, 150}));
    EXPECT_TRUE(results_dropped());
    EXPECT_TRUE(w->PlotWidget_mod->axes->lines().empty());  // both plots emptied
    EXPECT_EQ(column(3), (QStringList{" 0.00", " 70.00", " 210.00"}));
    EXPECT_FALSE(w->tableWidget->signalsBlocked());
  }
  popups.popups.clear();
  edit(1, 1, "33");  // a later valid edit works as usual
  EXPECT_TRUE(popups.popups.empty());
  EXPECT_EQ(w->TrueMod.Res_start, (V{80, 33, 150}));
  EXPECT_EQ(w->PlotWidget_mod->axes->lines().size(), 1u);
}

// NaN compares false with both limits, so clamping cannot catch it and the read has to fail
// instead.
TEST_F(LayerTable, NotANumberFailsItsLimitTest) {
  edit(0, 2, "nan");
  EXPECT_EQ(popups.popups, (std::vector<Popup>{{"Invalid Tkickness in model table,  Tkickness must be >= 0.5 m", 1}}));
  popups.popups.clear();
  // The thickness is restored first so that only the resistivity is bad below. This edit must be
  // silent too, as the list checked next holds a single popup.
  edit(0, 2, "70");
  edit(0, 1, "nan");
  EXPECT_EQ(popups.popups,
            (std::vector<Popup>{{"Invalid Resistivity-value in model table,  Resistivity must be >= 0.2 ohhmm", 1}}));
}

TEST_F(LayerTable, ClampPopupComesBeforeTheFailureOfALaterRow) {
  // Blocking the signals plants the bad text without a read. The edit of row 0 then reads the
  // whole table, clamps 0.1 and goes on until row index 2 fails.
  w->tableWidget->blockSignals(true);
  w->tableWidget->item(2, 1)->setText("abc");
  w->tableWidget->blockSignals(false);
  edit(0, 1, "0.1");
  ASSERT_EQ(popups.popups.size(), 2u);
  EXPECT_EQ(popups.popups[0].text.find("Resistivity set to the min. value of 0.2 ohhmm") != std::string::npos, true);
  EXPECT_EQ(popups.popups[1], (Popup{"Invalid value in model table, row: 3", 1}));
  EXPECT_EQ(w->tableWidget->item(0, 1)->text(), "0.2");
  // The clamped cell keeps its new text, yet the model still has 80, because values are taken over
  // only when the whole read succeeds.
  EXPECT_EQ(w->TrueMod.Res_start, (V{80, 30, 150}));
}

TEST_F(LayerTable, AnEditKeepsTheTypedTextAndRewritesTheDepths) {
  give_results();
  edit(0, 2, "12.34");
  EXPECT_EQ(w->tableWidget->item(0, 2)->text(), "12.34");
  // Depths are rounded to one decimal but printed with two: 12.34 gives 12.30, and 12.34 + 140 =
  // 152.34 gives 152.30. The model keeps the unrounded thickness.
  EXPECT_EQ(column(3), (QStringList{" 0.00", " 12.30", " 152.30"}));
  EXPECT_EQ(w->TrueMod.Thk_start, (V{12.34, 140}));
  EXPECT_TRUE(results_dropped());
  const auto lines = w->PlotWidget_mod->axes->lines();
  ASSERT_EQ(lines.size(), 1u);
  // The profile is a step curve, so each boundary depth comes twice. The half-space is drawn down
  // to five times the deepest boundary, here 761.7.
  EXPECT_EQ(lines[0].y, (V{0, 12.34, 12.34, 152.34, 152.34, 5 * 152.34}));
}

}  // namespace
}  // namespace quarvel

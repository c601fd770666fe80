// The plot widget: the process-wide dark-style rule, the figure it makes and
// where its tool bars go.
#include <gtest/gtest.h>

#include <QWidget>

#include "gui/MplWidget/MplWidget.h"

namespace {

// Checks MplWidget by building it under parents whose palettes are light or dark and reading back
// its figure, layout and tool bar. The current style is state shared by the whole process: a dark
// parent changes it for widgets made later, so the fixture resets it around each test and the
// order of construction matters within one. The palettes built here keep the Dark colour at (10,
// 10, 10), so that a case turns on window brightness unless it sets the two brushes equal itself.
QPalette window_palette(QColor window) {
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::Dark, QColor(10, 10, 10));
  return p;
}

// Every test starts from the light style; the rule itself never goes back.
class PlotWidget : public ::testing::Test {
 protected:
  void SetUp() override { mpl::use_style("default"); }
  void TearDown() override { mpl::use_style("default"); }
};

TEST_F(PlotWidget, DarkRuleOnTheWindowBrightness) {
  struct Case {
    QPalette palette;
    bool dark;
  };
  QPalette same = window_palette(QColor(240, 240, 240));
  // At 720/765 = 0.94 this window is far too bright for the brightness rule, so only the equality
  // of the two brushes can make the case dark.
  same.setBrush(QPalette::Dark, same.window());
  const Case cases[] = {
      {window_palette(QColor(77, 76, 76)), true},      // (R+G+B)/765 = 0.2993
      {window_palette(QColor(77, 77, 76)), false},     // 0.3007
      {window_palette(QColor(240, 240, 240)), false},  // an ordinary light palette
      {same, true},                                    // window brush equals dark brush, whatever its colour
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MplWidget::asks_for_dark_style(c.palette), c.dark) << c.palette.window().color().name().toStdString();
  }
}

TEST_F(PlotWidget, ADarkParentSwitchesTheStyleForEveryLaterWidget) {
  QWidget light;
  light.setPalette(window_palette(QColor(240, 240, 240)));
  // Each widget is declared after its parent so that it is destroyed first; a parent going first
  // would delete a child that lives on the stack.
  MplWidget before(&light);
  EXPECT_EQ(before.fig->style().name, "default");

  QWidget dark;
  dark.setPalette(window_palette(QColor(77, 76, 76)));
  MplWidget switching(&dark);
  EXPECT_EQ(mpl::current_style().name, "dark_background");
  EXPECT_EQ(switching.fig->style().foreground, QColor(Qt::white));
  EXPECT_EQ(switching.fig->facecolor(), QColor(Qt::black));

  // The parent is light again, so a dark result here can only come from the style that the earlier
  // widget left behind.
  MplWidget after(&light);
  EXPECT_EQ(after.fig->style().name, "dark_background");
  EXPECT_EQ(before.fig->style().name, "default");  // a figure keeps the style it was made with
}

TEST_F(PlotWidget, DefaultsMakeAFiveByFourInchFigureWithoutToolbar) {
  MplWidget w;
  EXPECT_EQ(w.fig->size_inches(), QSizeF(5, 4));
  EXPECT_EQ(w.fig->dpi(), 100);
  // Inches times dpi: 5 * 100 by 4 * 100 pixels.
  EXPECT_EQ(w.figCanvas->size(), QSize(500, 400));
  EXPECT_EQ(w.fig->canvas(), w.figCanvas);
  EXPECT_EQ(w.axes, w.fig->axes());
  // Compares addresses: asking for a subplot must hand back the existing axes, not make a second
  // one.
  EXPECT_EQ(&w.fig->add_subplot(), w.axes);
  EXPECT_EQ(w.toolbar, nullptr);
  auto* layout = qobject_cast<QBoxLayout*>(w.layout());
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->direction(), QBoxLayout::LeftToRight);
  ASSERT_EQ(layout->count(), 1);
  EXPECT_EQ(layout->itemAt(0)->widget(), w.figCanvas);
}

TEST_F(PlotWidget, VerticalToolbarStandsRightOfTheCanvas) {
  QWidget group;
  MplWidget w(&group);
  w.addVerticalToolbar();
  auto* layout = qobject_cast<QBoxLayout*>(w.layout());
  ASSERT_EQ(layout->count(), 2);
  EXPECT_EQ(layout->direction(), QBoxLayout::LeftToRight);
  EXPECT_EQ(layout->itemAt(0)->widget(), w.figCanvas);
  EXPECT_EQ(layout->itemAt(1)->widget(), w.toolbar);
  EXPECT_NE(qobject_cast<VerticalToolbar*>(w.toolbar), nullptr);
  EXPECT_EQ(w.toolbar->orientation(), Qt::Vertical);
  EXPECT_EQ(w.toolbar->coordinates(), nullptr);
  EXPECT_EQ(w.toolbar->parentWidget(), &w);

  // The next call overwrites the toolbar member, so the first bar is remembered here to show that
  // it keeps its place at index 1 while the new one is appended.
  mpl::NavigationToolbar* first = w.toolbar;
  w.addVerticalToolbar();
  ASSERT_EQ(layout->count(), 3);
  EXPECT_EQ(layout->itemAt(1)->widget(), first);
  EXPECT_EQ(layout->itemAt(2)->widget(), w.toolbar);
  EXPECT_NE(w.toolbar, first);
}

TEST_F(PlotWidget, HorizontalToolbarStandsBelowWithCoordinates) {
  MplWidget w;
  w.addHorizontalToolbar();
  auto* layout = qobject_cast<QBoxLayout*>(w.layout());
  // The default direction is left to right; with it turned, index 1 means below the canvas.
  EXPECT_EQ(layout->direction(), QBoxLayout::TopToBottom);
  EXPECT_EQ(layout->itemAt(1)->widget(), w.toolbar);
  EXPECT_EQ(w.toolbar->orientation(), Qt::Horizontal);
  EXPECT_NE(w.toolbar->coordinates(), nullptr);
}

}  // namespace

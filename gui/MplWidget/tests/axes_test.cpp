// The plotting adapter: what reaches QCustomPlot on log axes, automatic
// ranges, the legend's order and corner, and clearing.
#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>
#include <limits>

#include "gui/MplWidget/MplWidget.h"

namespace {

using mpl::Corner;
using mpl::Scale;
using mpl::Side;
using Range = std::pair<double, double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class Adapter : public ::testing::Test {
 protected:
  void SetUp() override {
    w.resize(600, 450);
    w.show();
    QApplication::processEvents();
  }
  QCPCurve* curve(int i) const { return qobject_cast<QCPCurve*>(w.figCanvas->plottable(i)); }
  std::vector<double> values(int i) const {
    std::vector<double> out;
    for (auto it = curve(i)->data()->constBegin(); it != curve(i)->data()->constEnd(); ++it) out.push_back(it->value);
    return out;
  }
  MplWidget w;
  mpl::Axes& ax = *w.axes;
};

TEST_F(Adapter, LogAxesLeaveOutWhatTheyCannotShow) {
  ax.errorbar({1, 2, 3, 4, 5}, {10, 0, -5, kNaN, 100}, {1, 1, 1, 1, 1}, Qt::blue, 5, 2, "");
  ax.points({1, 2, 3}, {-1, 20, std::numeric_limits<double>::infinity()}, Qt::gray, 6);
  ax.horizontal_line(-3, {Qt::red});
  ax.text(0.5, 0.0, "at zero", Qt::AlignLeft, {});
  ax.set_xscale(Scale::Log);  // after the data, as a caller may
  ax.set_yscale(Scale::Log);
  w.figCanvas->draw();

  EXPECT_EQ(values(0), (std::vector<double>{10, 100}));
  EXPECT_EQ(values(2), (std::vector<double>{20}));  // 1 is the error bars
  EXPECT_FALSE(w.figCanvas->item(0)->visible());
  EXPECT_FALSE(w.figCanvas->item(1)->visible());
  // The range covers the shown values and bar ends only, with 5 % of the
  // decades free at each end: 9 .. 101 spans log10(101/9) decades.
  const double span = std::log10(101.0 / 9.0);
  const Range y = ax.ylim();
  EXPECT_NEAR(std::log10(y.first), std::log10(9.0) - 0.05 * span, 1e-9);
  EXPECT_NEAR(std::log10(y.second), std::log10(101.0) + 0.05 * span, 1e-9);

  // Switched back to linear, every finite point is drawn again.
  ax.set_xscale(Scale::Linear);
  ax.set_yscale(Scale::Linear);
  w.figCanvas->draw();
  EXPECT_EQ(values(0), (std::vector<double>{10, 0, -5, 100}));
  EXPECT_TRUE(w.figCanvas->item(0)->visible());
}

TEST_F(Adapter, ErrorBarsReachingZeroOnALogAxisAreCutBelowThePlot) {
  ax.errorbar({1, 2}, {1.0, 10.0}, {1.5, 5.0}, Qt::blue, 5, 2, "");
  ax.set_yscale(Scale::Log);
  w.figCanvas->draw();
  auto* bars = qobject_cast<QCPErrorBars*>(w.figCanvas->plottable(1));
  ASSERT_NE(bars, nullptr);
  const double bottom = ax.ylim().first;
  EXPECT_GT(bottom, 0.0);
  // First bar: lower end at a positive value below the plot's bottom.
  const double lower = 1.0 - bars->data()->at(0).errorMinus;
  EXPECT_GT(lower, 0.0);
  EXPECT_LT(lower, bottom);
  EXPECT_EQ(bars->data()->at(0).errorPlus, 1.5);
  // Second bar: whole.
  EXPECT_EQ(bars->data()->at(1).errorMinus, 5.0);
  // The range takes the positive ends only: 1 - 1.5 does not count.
  EXPECT_NEAR(std::log10(bottom), std::log10(1.0) - 0.05 * std::log10(15.0 / 1.0), 1e-9);
}

TEST_F(Adapter, LinearRangesGetFivePercentMarginsAndAReversedDepthAxis) {
  ax.step_profile({80, 80, 30, 30}, {0, 70, 70, 1050}, {Qt::red, 3}, "Input Model");
  w.figCanvas->draw();
  EXPECT_EQ(ax.xlim(), Range(30 - 2.5, 80 + 2.5));
  EXPECT_EQ(ax.ylim(), Range(-52.5, 1102.5));
  ax.set_ylim(336, 0);
  w.figCanvas->draw();
  EXPECT_EQ(ax.ylim(), Range(336, 0));
  EXPECT_TRUE(w.figCanvas->yAxis->rangeReversed());
  EXPECT_LT(w.figCanvas->yAxis->coordToPixel(0), w.figCanvas->yAxis->coordToPixel(336));  // depth grows down
}

TEST_F(Adapter, ProfilesKeepTheirPointOrder) {
  const std::vector<double> x{80, 80, 30, 30, 150, 150}, y{0, 70, 70, 210, 210, 1050};
  ax.step_profile(x, y, {Qt::red, 3}, "");
  w.figCanvas->draw();
  std::vector<double> keys, vals;
  for (auto it = curve(0)->data()->constBegin(); it != curve(0)->data()->constEnd(); ++it) {
    keys.push_back(it->key);
    vals.push_back(it->value);
  }
  EXPECT_EQ(keys, x);
  EXPECT_EQ(vals, y);
}

TEST_F(Adapter, LegendListsLinesThenErrorBarCurvesInDrawingOrder) {
  ax.errorbar({1, 2}, {1, 2}, {0.1, 0.1}, Qt::blue, 5, 2, "LM, HM: System 2");
  ax.line({1, 2}, {1, 2}, {Qt::blue}, "Noise level: System 2");
  ax.errorbar({1, 2}, {1, 2}, {0.1, 0.1}, Qt::green, 5, 2, "");
  ax.step_profile({1, 2}, {1, 2}, {Qt::red}, "Input Model");
  ax.points({1}, {1}, Qt::gray, 6);
  ax.legend(8);
  EXPECT_EQ(ax.legend_texts(), (QStringList{"Noise level: System 2", "Input Model", "LM, HM: System 2"}));
  EXPECT_EQ(w.figCanvas->legend->itemCount(), 3);
  EXPECT_TRUE(w.figCanvas->legend->visible());

  MplWidget empty;
  mpl::Axes& other = *empty.axes;
  other.points({1}, {1}, Qt::gray, 6);
  other.legend(8);
  EXPECT_TRUE(other.legend_texts().isEmpty());
  EXPECT_FALSE(other.legend_corner().has_value());
}

TEST_F(Adapter, LegendTakesTheLeastCoveredCorner) {
  struct Case {
    std::vector<double> x, y;
    Corner corner;
  };
  // A dense line through a region of the unit square; the legend avoids it.
  const auto band = [](double x0, double x1, double y0, double y1) {
    std::vector<double> xs, ys;
    for (int i = 0; i <= 40; ++i) {
      xs.push_back(x0 + (x1 - x0) * (i % 2));
      ys.push_back(y0 + (y1 - y0) * i / 40.0);
    }
    return Case{xs, ys, Corner::UpperRight};
  };
  Case cases[] = {band(0.0, 1.0, 0.5, 1.0), band(0.5, 1.0, 0.0, 1.0), band(0.0, 1.0, 0.0, 0.5),
                  band(0.0, 0.5, 0.0, 1.0)};
  cases[0].corner = Corner::LowerLeft;   // upper half covered
  cases[1].corner = Corner::UpperLeft;   // right half covered
  cases[2].corner = Corner::UpperRight;  // lower half covered
  cases[3].corner = Corner::UpperRight;  // left half covered
  for (const Case& c : cases) {
    ax.clear();
    ax.line(c.x, c.y, {Qt::blue}, "band");
    ax.set_xlim(0, 1);
    ax.set_ylim(0, 1);
    ax.legend(8);
    w.figCanvas->draw();
    ASSERT_TRUE(ax.legend_corner().has_value());
    EXPECT_EQ(*ax.legend_corner(), c.corner);
    const QRect legend = w.figCanvas->legend->outerRect();
    const QRect plot = w.figCanvas->axisRect()->rect();
    EXPECT_TRUE(plot.contains(legend));
  }
}

TEST_F(Adapter, LegendAvoidsPlottedPointsBeforeALineAndFollowsAResize) {
  // Upper right: a few gate points of a curve; lower left: one line across the
  // whole width; upper left and lower right: many points. Hiding the single
  // line is the least harm, although it runs a long way under the box.
  std::vector<double> gx, gy;
  for (int i = 0; i < 5; ++i) {
    gx.push_back(0.90 + 0.01 * i);
    gy.push_back(0.95 - 0.01 * i);
  }
  std::vector<double> px, py;
  for (int i = 0; i < 20; ++i) {
    px.insert(px.end(), {0.02 + 0.01 * i, 0.78 + 0.01 * i});
    py.insert(py.end(), {0.98 - 0.005 * (i % 5), 0.02 + 0.005 * (i % 5)});
  }
  ax.errorbar(gx, gy, std::vector<double>(gx.size(), 0.001), Qt::blue, 5, 2, "LM, HM: System 1");
  ax.points(px, py, Qt::gray, 6);
  ax.line({0.0, 1.0}, {0.03, 0.03}, {Qt::blue, 1.5, mpl::LineStyle::Dotted}, "Noise level: System 1");
  ax.set_xlim(0, 1);
  ax.set_ylim(0, 1);
  ax.legend(8);
  w.figCanvas->draw();
  ASSERT_TRUE(ax.legend_corner().has_value());
  EXPECT_EQ(*ax.legend_corner(), Corner::LowerLeft);

  // A smaller window: laid out again without a draw from the program, the
  // legend keeps its size and stays in its corner inside the plot area.
  const QSize legend_size = w.figCanvas->legend->outerRect().size();
  w.resize(420, 330);
  QApplication::processEvents();
  const QRect plot = w.figCanvas->axisRect()->rect();
  const QRect legend = w.figCanvas->legend->outerRect();
  EXPECT_EQ(*ax.legend_corner(), Corner::LowerLeft);
  EXPECT_EQ(legend.size(), legend_size);
  EXPECT_TRUE(plot.contains(legend));
  EXPECT_LT(legend.left() - plot.left(), 10);
  EXPECT_LT(plot.bottom() - legend.bottom(), 10);
}

TEST_F(Adapter, TitlesAtBothSidesAreIndependent) {
  ax.set_title(Side::Left, "Morvik5_40x40", {8, true, Qt::blue});
  ax.set_title(Side::Right, "Pondix3_100x100", {8, true, QColor("green")});
  ax.set_title(Side::Left, "Kelvor2_40x40", {8, true, Qt::blue});
  EXPECT_EQ(ax.title(Side::Left), "Kelvor2_40x40");
  EXPECT_EQ(ax.title(Side::Right), "Pondix3_100x100");
  w.figCanvas->draw();
  EXPECT_EQ(w.figCanvas->plotLayout()->rowCount(), 2);  // titles above the plot area
}

TEST_F(Adapter, ClearGivesBackAnEmptyLinearAutomaticPlot) {
  ax.step_profile({1, 10}, {0, 5}, {Qt::red, 3}, "Input Model");
  ax.horizontal_line(3, {Qt::red, 1, mpl::LineStyle::Dashed});
  ax.text(0.02, 3, "DOI: 3 m", Qt::AlignLeft | Qt::AlignBottom, {9, true, Qt::red});
  ax.set_title(Side::Left, "name", {});
  ax.set_xscale(Scale::Log);
  ax.set_xlabel("Resistivity", 9);
  ax.set_xlim(0.9, 11000);
  ax.set_ylim(336, 0);
  ax.legend(8);
  w.figCanvas->draw();

  ax.clear();
  w.figCanvas->draw();
  EXPECT_TRUE(ax.lines().empty());
  EXPECT_TRUE(ax.texts().empty());
  EXPECT_TRUE(ax.title(Side::Left).isEmpty());
  EXPECT_TRUE(ax.xlabel().isEmpty());
  EXPECT_TRUE(ax.legend_texts().isEmpty());
  EXPECT_FALSE(w.figCanvas->legend->visible());
  EXPECT_EQ(ax.xscale(), Scale::Linear);
  EXPECT_EQ(ax.xlim(), Range(0, 1));
  EXPECT_EQ(ax.ylim(), Range(0, 1));
  EXPECT_EQ(w.figCanvas->plottableCount(), 0);
  EXPECT_EQ(w.figCanvas->itemCount(), 0);
  EXPECT_EQ(w.figCanvas->plotLayout()->rowCount(), 1);
}

}  // namespace

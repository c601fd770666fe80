// The plotting adapter: what reaches QCustomPlot on log axes, automatic
// ranges, the legend's order and corner, and clearing.
#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>
#include <limits>

#include "gui/MplWidget/MplWidget.h"
#include "gui/MplWidget/tests/tick_labels.h"

namespace {

using mpl::LegendPlace;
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
  EXPECT_FALSE(other.legend_place().has_value());
}

TEST_F(Adapter, LegendTakesTheFirstFreePlace) {
  struct Case {
    std::vector<double> x, y;
    LegendPlace place;
  };
  // A dense line through a region of the unit square; the legend avoids it.
  const auto band = [](double x0, double x1, double y0, double y1) {
    std::vector<double> xs, ys;
    for (int i = 0; i <= 40; ++i) {
      xs.push_back(x0 + (x1 - x0) * (i % 2));
      ys.push_back(y0 + (y1 - y0) * i / 40.0);
    }
    return Case{xs, ys, LegendPlace::UpperRight};
  };
  Case cases[] = {band(0.0, 1.0, 0.5, 1.0), band(0.5, 1.0, 0.0, 1.0), band(0.0, 1.0, 0.0, 0.5),
                  band(0.0, 0.5, 0.0, 1.0)};
  cases[0].place = LegendPlace::LowerLeft;   // upper half covered
  cases[1].place = LegendPlace::UpperLeft;   // right half covered
  cases[2].place = LegendPlace::UpperRight;  // lower half covered
  cases[3].place = LegendPlace::UpperRight;  // left half covered
  for (const Case& c : cases) {
    ax.clear();
    ax.line(c.x, c.y, {Qt::blue}, "band");
    ax.set_xlim(0, 1);
    ax.set_ylim(0, 1);
    ax.legend(8);
    w.figCanvas->draw();
    ASSERT_TRUE(ax.legend_place().has_value());
    EXPECT_EQ(*ax.legend_place(), c.place);
    const QRect legend = w.figCanvas->legend->outerRect();
    const QRect plot = w.figCanvas->axisRect()->rect();
    EXPECT_TRUE(plot.contains(legend));
  }
}

TEST_F(Adapter, LegendHidesAFewPointsRatherThanLongLinesAndFollowsAResize) {
  // Two noise lines across the whole width near the bottom; a curve whose
  // last three gates reach into the upper right; a cloud of left-out points
  // over the middle and along the top left. Lying on the two lines over the
  // legend's width hides more than the three gates.
  ax.errorbar({0.80, 0.86, 0.92, 0.98}, {0.80, 0.86, 0.92, 0.98}, {0.001, 0.001, 0.001, 0.001}, Qt::blue, 5, 2,
              "LM, HM: System 1");
  std::vector<double> px, py;
  for (int i = 0; i <= 30; ++i) {
    for (int j = 0; j <= 10; ++j) {
      px.push_back(i / 30.0);
      py.push_back(0.3 + 0.05 * j);
    }
  }
  for (int i = 0; i <= 70; ++i) {
    px.push_back(0.01 * i);
    py.push_back(0.97);
  }
  ax.points(px, py, Qt::gray, 6);
  ax.line({0.0, 1.0}, {0.04, 0.04}, {Qt::blue, 1.5, mpl::LineStyle::Dotted}, "Noise level: System 1");
  ax.line({0.0, 1.0}, {0.07, 0.07}, {Qt::green, 1.5, mpl::LineStyle::Dotted}, "Noise level: System 2");
  ax.set_xlim(0, 1);
  ax.set_ylim(0, 1);
  ax.legend(8);
  w.figCanvas->draw();
  ASSERT_TRUE(ax.legend_place().has_value());
  EXPECT_EQ(*ax.legend_place(), LegendPlace::UpperRight);

  // A smaller window: laid out again without a draw from the program, the
  // legend keeps its size and is placed again inside the plot area.
  const QSize legend_size = w.figCanvas->legend->outerRect().size();
  w.resize(420, 330);
  QApplication::processEvents();
  const QRect plot = w.figCanvas->axisRect()->rect();
  const QRect legend = w.figCanvas->legend->outerRect();
  EXPECT_EQ(legend.size(), legend_size);
  EXPECT_TRUE(plot.contains(legend));
  EXPECT_LT(plot.bottom() - legend.bottom(), 10);  // the lower right now hides least
  EXPECT_LT(plot.right() - legend.right(), 10);
}

QRectF rect_of(const QCPItemText* item) {
  return QRectF(item->topLeft->pixelPosition(), item->bottomRight->pixelPosition());
}

TEST_F(Adapter, LegendNeverCoversATextWhereAnotherPlaceIsFree) {
  struct Case {
    const char* what;
    double x_fraction, y;
    Qt::Alignment alignment;
    bool band_left;  // a dense line over the left half
    LegendPlace place;
  };
  const Case cases[] = {
      {"text upper right", 0.98, 0.9, Qt::AlignRight | Qt::AlignBottom, false, LegendPlace::UpperLeft},
      {"text upper right, left half drawn", 0.98, 0.9, Qt::AlignRight | Qt::AlignBottom, true, LegendPlace::LowerRight},
      {"text upper left, left half drawn", 0.02, 0.9, Qt::AlignLeft | Qt::AlignBottom, true, LegendPlace::UpperRight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ax.clear();
    ax.text(c.x_fraction, c.y, "DOI: 449 m", c.alignment, {9, true, Qt::blue});
    std::vector<double> bx, by;
    for (int i = 0; c.band_left && i <= 40; ++i) {
      bx.push_back(0.5 * (i % 2));
      by.push_back(i / 40.0);
    }
    ax.line(bx, by, {Qt::red, 3}, "Input Model");
    ax.set_xlim(0, 1);
    ax.set_ylim(0, 1);
    ax.legend(8);
    w.figCanvas->draw();
    EXPECT_EQ(*ax.legend_place(), c.place);
    const QRectF text = rect_of(qobject_cast<QCPItemText*>(w.figCanvas->item(0)));
    EXPECT_FALSE(text.intersects(QRectF(w.figCanvas->legend->outerRect())));
  }
}

TEST_F(Adapter, TextsNearOrInThePlotAreaAreKeptInsideItAndDrawnAboveTheCurves) {
  // A depth axis of 1450 m, growing down; resistivities on a log axis.
  ax.step_profile({10, 10, 100, 100}, {0, 500, 500, 1450}, {Qt::green, 3}, "Analysis 2");
  ax.set_xscale(mpl::Scale::Log);
  ax.set_xlim(0.9, 11000);
  ax.set_ylim(1450, 0);
  struct Case {
    const char* what;
    double x_fraction, y;
    Qt::Alignment alignment;
  };
  const Case inside[] = {
      {"DOI of 5 m, left", 0.02, 0.995 * 5, Qt::AlignLeft | Qt::AlignBottom},
      {"DOI of 5 m, right", 0.98, 0.995 * 5, Qt::AlignRight | Qt::AlignBottom},
      {"at the top edge", 0.5, 0.0, Qt::AlignHCenter | Qt::AlignBottom},
      {"hanging below the bottom", 0.3, 1449, Qt::AlignLeft | Qt::AlignTop},
      {"starting at the right edge", 1.0, 700, Qt::AlignLeft | Qt::AlignVCenter},
      {"ending at the left edge", 0.0, 700, Qt::AlignRight | Qt::AlignVCenter},
      {"in the middle", 0.5, 700, Qt::AlignLeft | Qt::AlignBottom},
  };
  for (const Case& c : inside) ax.text(c.x_fraction, c.y, "DOI: 5 m", c.alignment, {9, true, Qt::blue});
  ax.text(0.5, 5000, "far below", Qt::AlignLeft | Qt::AlignBottom, {9, true, Qt::blue});
  w.figCanvas->draw();

  const QRect frame = w.figCanvas->axisRect()->rect();
  for (size_t i = 0; i < std::size(inside); ++i) {
    auto* item = qobject_cast<QCPItemText*>(w.figCanvas->item(static_cast<int>(i)));
    ASSERT_NE(item, nullptr);
    const QRectF r = rect_of(item);
    EXPECT_TRUE(QRectF(frame).contains(r))
        << inside[i].what << ": " << r.top() << ".." << r.bottom() << " x " << r.left() << ".." << r.right();
  }
  // The middle one stands where it was put: its left bottom corner at 0.5 of
  // the width and at 700 m.
  const QRectF middle = rect_of(qobject_cast<QCPItemText*>(w.figCanvas->item(6)));
  EXPECT_NEAR(middle.left(), frame.left() + 0.5 * frame.width(), 1.0);
  EXPECT_NEAR(middle.bottom(), w.figCanvas->yAxis->coordToPixel(700), 1.0);
  // One far outside stays there, cut off by the plot area.
  auto* far = qobject_cast<QCPItemText*>(w.figCanvas->item(static_cast<int>(std::size(inside))));
  EXPECT_GT(rect_of(far).top(), frame.bottom());
  EXPECT_TRUE(far->clipToAxisRect());
  // Drawn after (above) the curves, and under the legend.
  EXPECT_GT(far->layer()->index(), w.figCanvas->plottable(0)->layer()->index());
  EXPECT_LT(far->layer()->index(), w.figCanvas->legend->layer()->index());
}

TEST_F(Adapter, ALineUnderATextDoesNotCrossItsLetters) {
  // A thick green model line running right through a blue DOI label.
  const QColor green(0, 128, 0);
  ax.line({0.0, 1.0}, {0.5, 0.5}, {green, 3}, "Analysis 2");
  ax.text(0.3, 0.485, "DOI: 247 m", Qt::AlignLeft | Qt::AlignBottom, {9, true, Qt::blue});
  ax.set_xlim(0, 1);
  ax.set_ylim(0, 1);
  ax.set_facecolor(QColor(239, 239, 239));
  w.figCanvas->draw();
  const QImage shot = w.figCanvas->toPixmap().toImage();
  const QRect text = rect_of(qobject_cast<QCPItemText*>(w.figCanvas->item(0))).toAlignedRect();
  const int line_y = static_cast<int>(std::lround(w.figCanvas->yAxis->coordToPixel(0.5)));
  ASSERT_TRUE(text.contains(text.center().x(), line_y));  // the line does pass under the text
  int pure = 0, beside = 0;
  for (int x = text.left() + 1; x < text.right(); ++x) {
    pure += shot.pixelColor(x, line_y) == green;
    beside += shot.pixelColor(text.right() + 5 + (x - text.left()), line_y) == green;
  }
  EXPECT_EQ(pure, 0);
  EXPECT_GT(beside, text.width() / 2);  // the same line in full colour beside the text
}

TEST_F(Adapter, LogTickLabelsNameTheirTicksStayApartOnTheAxisAndAreAtLeastTwo) {
  struct Case {
    double lo, hi;
    bool powers_only;  // only powers of ten labelled
  };
  const double fifth = std::pow(10.0, 0.2);
  // One decade from power to power, and two whose outer powers of ten lie
  // too near the ends for a label, close the table.
  const Case cases[] = {
      {1.2e-3, 1.2e-3 * fifth, false}, {6e-4, 1.1e-3, false}, {0.87, 0.87 * fifth, false}, {3e-4, 3e-2, true},
      {1.5e-4, 4.5e-3, false},         {0.09, 11000, true},   {1e-12, 1e-2, true},         {1.001, 1.002, false},
      {2e5, 2e5 * fifth, false},       {0.5, 9.5, false},     {1e-3, 1e-2, false},         {0.99e-9, 1.01e-7, false},
  };
  ax.set_xscale(mpl::Scale::Log);
  ax.set_yscale(mpl::Scale::Log);
  ax.set_xtick_fixed(1);
  ax.set_tick_label_size(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lo << " .. " << c.hi);
    ax.set_xlim(c.lo, c.hi);
    ax.set_ylim(c.lo, c.hi);
    w.figCanvas->draw();
    for (QCPAxis* axis : {w.figCanvas->xAxis, w.figCanvas->yAxis}) {
      const bool across = axis->orientation() == Qt::Horizontal;
      EXPECT_EQ(axis->tickVector().size(), axis->tickVectorLabels().size());
      const std::vector<mpl::testing::TickLabel> labels = mpl::testing::DrawnTickLabels(*axis);
      EXPECT_GE(labels.size(), 2u);
      EXPECT_EQ(mpl::testing::MeetingLabels(*axis, labels), "");
      EXPECT_EQ(mpl::testing::LabelOffTheAxis(*axis, labels), "");
      for (const auto& l : labels) {
        const std::string text = l.text.toStdString();
        EXPECT_GE(l.tick, c.lo * (1 - 1e-9)) << text;
        EXPECT_LE(l.tick, c.hi * (1 + 1e-9)) << text;
        EXPECT_NEAR(l.text.toDouble() / l.tick, 1.0, 1e-9) << text;
        // Fixed-point with at least one decimal across, powers of ten upright.
        EXPECT_EQ(l.text.contains('e'), !across) << text;
        if (across) {
          EXPECT_TRUE(l.text.contains('.')) << text;
          EXPECT_GE(l.text.size() - l.text.indexOf('.'), 2) << text;
        }
        if (c.powers_only) {
          EXPECT_NEAR(std::log10(l.tick), std::round(std::log10(l.tick)), 1e-9) << text;
        }
      }
    }
  }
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

// What the two plots show of their texts at the start size, 1250 x 860, with
// the real engine: tick labels that stay readable when zoomed (on the log
// axes also at 1366 x 768 and 1920 x 1080), DOI labels inside the plot and
// clear of the legend, a data legend clear of the noise lines, an input model
// off the frame, and a curves legend that names only the moments drawn.
#include <qcustomplot.h>

#include <QApplication>
#include <QtTest/QTest>
#include <cmath>

#include "gui/MplWidget/tests/tick_labels.h"
#include "gui/Quarvel/tests/window_test_support.h"

namespace quarvel {
namespace {

using mpl::LineInfo;

class PlotTexts : public testing::ShownWindowTest {
 protected:
  // Every layer of the 3-layer table gets `res`; slot 2 is analysed only
  // when it names a system.
  void analyse(const QString& system1, const QString& system2, double res) {
    for (int row = 0; row < 3; ++row) w->tableWidget->item(row, 1)->setText(QString::number(res));
    w->comboBox_s1->setCurrentIndex(w->comboBox_s1->findText(system1));
    w->runBut_s1->click();
    if (!system2.isEmpty()) {
      w->groupBox_s2->setChecked(true);
      w->comboBox_s2->setCurrentIndex(w->comboBox_s2->findText(system2));
      w->runBut_s2->click();
    }
    ASSERT_TRUE(popups.popups.empty()) << popups.popups[0].text;
    ASSERT_FALSE(w->TEMsys1.Model.Res_inv.empty());
    QApplication::processEvents();
  }
  QCustomPlot& model() const { return *w->PlotWidget_mod->figCanvas; }
  QCustomPlot& data() const { return *w->PlotWidget_fwr->figCanvas; }
};

// Whether a drawn line of `plot` (data coordinates) passes through `box`,
// sampled about every pixel.
bool line_meets(const QCustomPlot& plot, const LineInfo& line, const QRectF& box) {
  for (size_t i = 1; i < line.x.size(); ++i) {
    const QLineF segment(plot.xAxis->coordToPixel(line.x[i - 1]), plot.yAxis->coordToPixel(line.y[i - 1]),
                         plot.xAxis->coordToPixel(line.x[i]), plot.yAxis->coordToPixel(line.y[i]));
    const int steps = static_cast<int>(segment.length()) + 1;
    for (int k = 0; k <= steps; ++k) {
      if (box.contains(segment.pointAt(static_cast<double>(k) / steps))) return true;
    }
  }
  return false;
}

// DOI labels inside the model plot and clear of its legend; the data legend
// clear of the noise lines; the input model's line clear of the frame.
void expect_readable_plots(const MyApp& w) {
  QCustomPlot& model = *w.PlotWidget_mod->figCanvas;
  const QRectF frame = model.axisRect()->rect();
  const QRectF legend = model.legend->outerRect();
  int labels = 0;
  for (int i = 0; i < model.itemCount(); ++i) {
    const auto* text = qobject_cast<const QCPItemText*>(model.item(i));
    if (!text) continue;
    ++labels;
    const QRectF r(text->topLeft->pixelPosition(), text->bottomRight->pixelPosition());
    const std::string what = text->text().toStdString();
    EXPECT_TRUE(frame.contains(r)) << what << " at " << r.top() << ".." << r.bottom() << " x " << r.left() << ".."
                                   << r.right();
    EXPECT_FALSE(r.intersects(legend)) << what;
    // Above every model line.
    for (int p = 0; p < model.plottableCount(); ++p) {
      EXPECT_GT(text->layer()->index(), model.plottable(p)->layer()->index()) << what;
    }
  }
  EXPECT_EQ(labels, w.TEMsys2.Model.Res_inv.empty() ? 1 : 2);

  // The red input model's line (3 pt wide) with more than its own width of
  // free room between its edges and both sides of the frame.
  const double width = 3.0 * w.PlotWidget_mod->fig->dpi() / 72.0;
  const double clearance = 0.5 * width + width;
  for (const LineInfo& line : w.PlotWidget_mod->axes->lines()) {
    if (line.kind != LineInfo::Kind::Profile || line.stroke.color != QColor("red")) continue;
    for (double r : line.x) {
      const double at = model.xAxis->coordToPixel(r);
      EXPECT_GT(at - frame.left(), clearance) << r << " ohm-m";
      EXPECT_GT(frame.right() - at, clearance) << r << " ohm-m";
    }
  }

  const QCustomPlot& data = *w.PlotWidget_fwr->figCanvas;
  ASSERT_TRUE(data.legend->visible());
  for (const LineInfo& line : w.PlotWidget_fwr->axes->lines()) {
    if (line.kind != LineInfo::Kind::Line) continue;
    EXPECT_FALSE(line_meets(data, line, data.legend->outerRect())) << line.label.toStdString();
  }
}

TEST_F(PlotTexts, DoiLabelsLegendsAndTheInputModelStayReadable) {
  struct Case {
    const char* what;
    QString system1, system2;
    double res;
  };
  const Case cases[] = {
      {"DOI label under the legend", "Kelvor2_40x40", "Pondix6_400x400", 10000},
      {"model line over the DOI label", "Kelvor1_5x5", "Pondix6_400x400", 10000},
      {"data legend on the noise lines", "Kelvor2_40x40", "Pondix6_400x400", 80},
      {"input model on the frame", "Kelvor2_40x40", "Pondix6_400x400", 1},
      {"one slot over a conductive earth", "Kelvor1_5x5", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w->groupBox_s2->setChecked(false);
    analyse(c.system1, c.system2, c.res);
    expect_readable_plots(*w);
  }
}

TEST_F(PlotTexts, AShallowDoiOnADeepAxisKeepsItsLabelInside) {
  // The recorded shapes of two analyses: a DOI of 5 m, and one whose
  // 1.05 x DOI + 10 makes the depth axis 1450 m.
  w->groupBox_s2->setChecked(true);
  w->TEMsys1.Model.doi = 5;
  w->TEMsys1.Model.label = "System 1";
  w->TEMsys2.Model.doi = (1450.0 - 10.0) / 1.05;
  w->TEMsys2.Model.label = "System 2";
  w->plotLineModel(w->TrueMod.Res_start, w->TrueMod.Thk_start, "True Model", "red");
  w->plotLineModel({300, 80, 20}, {3, 40}, "System 1", "blue", w->TEMsys1.Model.doi, 1.1);
  w->plotLineModel({90, 30, 150}, {80, 150}, "System 2", "green", w->TEMsys2.Model.doi, 0.9);
  QApplication::processEvents();
  EXPECT_DOUBLE_EQ(w->PlotWidget_mod->axes->ylim().first, 1450.0);
  const QRectF frame = model().axisRect()->rect();
  const QRectF legend = model().legend->outerRect();
  for (int i = 0; i < model().itemCount(); ++i) {
    const auto* text = qobject_cast<const QCPItemText*>(model().item(i));
    if (!text) continue;
    const QRectF r(text->topLeft->pixelPosition(), text->bottomRight->pixelPosition());
    EXPECT_TRUE(frame.contains(r)) << text->text().toStdString() << " top " << r.top() << ", frame " << frame.top();
    EXPECT_FALSE(r.intersects(legend)) << text->text().toStdString();
  }
}

TEST_F(PlotTexts, ZoomedPlotsLabelAtLeastTwoTicksPerAxisThatNeverMeet) {
  analyse("Kelvor2_40x40", "Pondix6_400x400", 80);
  const double fifth = std::pow(10.0, 0.2);
  struct Zoom {
    const char* what;
    QCustomPlot* plot;
    QCPRange x, y;
  };
  const Zoom zooms[] = {
      {"model, a fifth of a decade", &model(), {80, 80 * fifth}, {100, 130}},
      {"model, two decades", &model(), {3, 300}, {0, 400}},
      {"data, a fifth of a decade", &data(), {1.2e-4, 1.2e-4 * fifth}, {6e-8, 6e-8 * fifth}},
      {"data, two decades", &data(), {2e-5, 2e-3}, {3e-9, 3e-7}},
  };
  for (const Zoom& z : zooms) {
    SCOPED_TRACE(z.what);
    z.plot->xAxis->setRange(z.x);
    z.plot->yAxis->setRange(z.y);
    z.plot->replot(QCustomPlot::rpImmediateRefresh);
    for (QCPAxis* axis : {z.plot->xAxis, z.plot->yAxis}) {
      const auto labels = mpl::testing::DrawnTickLabels(*axis);
      EXPECT_GE(labels.size(), 2u) << axis->label().toStdString();
      EXPECT_EQ(mpl::testing::MeetingLabels(*axis, labels), "") << axis->label().toStdString();
    }
  }
}

// The log axes of both plots (time and dB/dt, resistivity) as drawn in a
// window of 1366 x 768 and of 1920 x 1080, after the analysis of 100 ohm-m for
// 50 m over 10000 ohm-m with both default systems: the data plot zoomed to
// 2.05e-4 .. 8.3e-4 s, where 6, 7 and 8 x 10^-4 once ran together and past
// the axis end, then zooms of a twentieth of a decade to five decades at four
// places in a decade.
TEST_F(PlotTexts, ZoomedLogAxesKeepTheirLabelsApartAndOnTheAxis) {
  w->comboBox_Nlayer->setCurrentIndex(0);  // two layers
  w->tableWidget->item(0, 1)->setText("100");
  w->tableWidget->item(0, 2)->setText("50");
  w->tableWidget->item(1, 1)->setText("10000");
  w->runBut_s1->click();
  w->groupBox_s2->setChecked(true);
  w->runBut_s2->click();
  ASSERT_TRUE(popups.popups.empty()) << popups.popups[0].text;
  ASSERT_FALSE(w->TEMsys2.Model.Res_inv.empty());

  const auto expect_readable = [](QCPAxis* axis) {
    const std::vector<mpl::testing::TickLabel> labels = mpl::testing::DrawnTickLabels(*axis);
    const QCPRange r = axis->range();
    const std::string what = QString("%1 over %2 .. %3 on %4 x %5 pixels")
                                 .arg(axis->label())
                                 .arg(r.lower)
                                 .arg(r.upper)
                                 .arg(axis->axisRect()->width())
                                 .arg(axis->axisRect()->height())
                                 .toStdString();
    EXPECT_GE(labels.size(), 2u) << what;
    EXPECT_EQ(mpl::testing::MeetingLabels(*axis, labels), "") << what;
    EXPECT_EQ(mpl::testing::LabelOffTheAxis(*axis, labels), "") << what;
  };
  const QSize windows[] = {{1366, 768}, {1920, 1080}};
  for (const QSize& size : windows) {
    SCOPED_TRACE(::testing::Message() << size.width() << " x " << size.height());
    w->resize(size);
    QApplication::processEvents();
    ASSERT_EQ(w->size(), size);
    data().xAxis->setRange(2.05e-4, 8.3e-4);
    data().yAxis->setRange(1e-10, 1e-4);
    for (QCPAxis* axis : {data().xAxis, data().yAxis}) expect_readable(axis);

    for (const double decades : {0.05, 0.1, 0.2, 0.35, 0.5, 0.7, 1.0, 1.4, 2.0, 3.0, 5.0}) {
      for (const double place : {1.0, 1.9, 3.7, 7.1}) {
        const auto zoom = [&](QCPAxis* axis, double from) {
          axis->setRange(from * place, from * place * std::pow(10.0, decades));
        };
        zoom(data().xAxis, 1e-5);
        zoom(data().yAxis, 1e-9);
        zoom(model().xAxis, 10.0);
        for (QCPAxis* axis : {data().xAxis, data().yAxis, model().xAxis}) expect_readable(axis);
      }
    }
  }
}

TEST_F(PlotTexts, TheCurvesLegendNamesOnlyTheMomentsDrawn) {
  analyse("Kelvor2_40x40", "", 80);
  const SystemClass analysed = w->TEMsys1;
  struct Case {
    const char* what;
    bool mask_lm, zero_hm;
    QString label;
  };
  const Case cases[] = {
      {"both moments", false, false, "LM, HM: System 1"},
      {"every LM gate left out", true, false, "HM: System 1"},
      {"HM all zeros, which a log axis cannot show", false, true, "LM: System 1"},
      {"neither", true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SystemClass s = analysed;
    if (c.mask_lm) s.Model.mask_dBdt_LM.assign(s.Model.mask_dBdt_LM.size(), false);
    if (c.zero_hm) s.Model.dBdt_HM.assign(s.Model.dBdt_HM.size(), -0.0);
    w->PlotWidget_fwr->axes->clear();
    w->SoundingPlot(s);
    QStringList expected{"Noise level: System 1"};
    if (!c.label.isEmpty()) expected << c.label;
    EXPECT_EQ(w->PlotWidget_fwr->axes->legend_texts(), expected);
  }
}

}  // namespace
}  // namespace quarvel

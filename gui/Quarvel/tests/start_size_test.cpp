// What a user sees in the window at its start size, 1250 x 860, with the
// application's style sheet and the desktop's font: combo boxes that show
// their items in full, a layer table whose four columns stay in view however
// many layers it holds, and legends that hide little of what is drawn.
#include <qcustomplot.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QtTest/QTest>

#include "gui/Quarvel/tests/window_test_support.h"

namespace quarvel {
namespace {

// The width the style leaves a box's text: its edit field less the pixel the
// label keeps from each side; the line edit of an editable box less its margins.
int text_room(const QComboBox* box) {
  if (box->isEditable()) return box->lineEdit()->width() - 4;
  QStyleOptionComboBox option;
  option.initFrom(box);
  option.frame = box->hasFrame();
  return box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box).width() - 2;
}

class StartSize : public testing::ShownWindowTest {
 protected:
  // As a user types a layer count and leaves the box.
  void set_layers(int n) {
    w->comboBox_Nlayer->lineEdit()->setText(QString::number(n));
    emit w->comboBox_Nlayer->lineEdit()->editingFinished();
    QApplication::processEvents();
  }
};

TEST_F(StartSize, EveryComboBoxShowsItsWidestItemInFull) {
  for (QComboBox* box : {w->comboBox_Nlayer, w->comboBox_s1, w->comboBox_mod1, w->comboBox_Noise1, w->comboBox_Stack1,
                         w->comboBox_s2, w->comboBox_mod2, w->comboBox_Noise2, w->comboBox_Stack2}) {
    const QFontMetrics metrics(box->font());
    ASSERT_GT(box->count(), 0);
    for (int i = 0; i < box->count(); ++i) {
      EXPECT_LE(metrics.horizontalAdvance(box->itemText(i)), text_room(box))
          << box->objectName().toStdString() << ": \"" << box->itemText(i).toStdString() << "\"";
    }
    // Inside its slot, not cut off by the group's fixed width.
    QWidget* group = box->parentWidget()->parentWidget();
    const QRect in_group(box->mapTo(group, QPoint()), box->size());
    EXPECT_TRUE(group->rect().contains(in_group)) << box->objectName().toStdString();
  }
}

TEST_F(StartSize, TheLayerTableKeepsAllFourColumnsInViewWithAnyLayerCount) {
  QTableWidget* t = w->tableWidget;
  const QHeaderView* header = t->horizontalHeader();
  for (int layers : {3, 8, 9, 12, 50}) {
    set_layers(layers);
    ASSERT_EQ(t->rowCount(), layers);
    EXPECT_EQ(t->verticalScrollBar()->isVisible(), layers >= 9) << layers;
    EXPECT_FALSE(t->horizontalScrollBar()->isVisible()) << layers;
    EXPECT_EQ(t->horizontalScrollBar()->maximum(), 0) << layers;
    for (int c = 0; c < 4; ++c) {
      EXPECT_GE(header->sectionViewportPosition(c), 0) << layers << " layers, column " << c;
      EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c), t->viewport()->width())
          << layers << " layers, column " << c;
      EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << layers << " layers, column " << c;
    }
  }
}

TEST_F(StartSize, EveryDropDownListShowsEachItemAtLeastALineHighWithoutOverlap) {
  for (const QSize size : {QSize(1250, 860), w->minimumSizeHint(), QSize(1900, 1000)}) {
    w->resize(size);
    QApplication::processEvents();
    for (QComboBox* box : {w->comboBox_Nlayer, w->comboBox_s1, w->comboBox_mod1, w->comboBox_Noise1, w->comboBox_Stack1,
                           w->comboBox_s2, w->comboBox_mod2, w->comboBox_Noise2, w->comboBox_Stack2}) {
      const std::string where = box->objectName().toStdString() + " at " + std::to_string(size.width()) + " x " +
                                std::to_string(size.height());
      box->showPopup();
      QApplication::processEvents();
      const QAbstractItemView* view = box->view();
      const int line = QFontMetrics(view->font()).lineSpacing();
      QRect above;
      for (int i = 0; i < box->count(); ++i) {
        const QRect r = view->visualRect(view->model()->index(i, 0));
        EXPECT_GE(r.height(), line) << where << ", item " << i;
        if (i > 0) {
          EXPECT_FALSE(r.intersects(above)) << where << ", item " << i;
        }
        above = r;
      }
      box->hidePopup();
    }
  }
}

// Each curve of a canvas as its vertices in pixels, and whether it marks them.
struct Drawn {
  std::vector<QPointF> vertices;
  bool marked = false;
};
std::vector<Drawn> drawn_curves(QCustomPlot& plot) {
  std::vector<Drawn> out;
  for (int i = 0; i < plot.plottableCount(); ++i) {
    auto* curve = qobject_cast<QCPCurve*>(plot.plottable(i));
    if (!curve) continue;
    Drawn d;
    d.marked = curve->scatterStyle().shape() != QCPScatterStyle::ssNone;
    for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it) {
      d.vertices.emplace_back(curve->keyAxis()->coordToPixel(it->key), curve->valueAxis()->coordToPixel(it->value));
    }
    out.push_back(std::move(d));
  }
  return out;
}

TEST_F(StartSize, LegendsHideLittleWithBothSlotsAnalysed) {
  set_layers(9);
  w->comboBox_Noise1->setCurrentIndex(2);  // high noise in slot 1
  w->runBut_s1->click();
  w->groupBox_s2->setChecked(true);
  w->runBut_s2->click();
  ASSERT_FALSE(w->TEMsys1.Model.Res_inv.empty());
  ASSERT_FALSE(w->TEMsys2.Model.Res_inv.empty());

  // The data plot: both noise lines free (the only place that hides no gate
  // lies on them), and few of the gates under the legend.
  QCustomPlot& data = *w->PlotWidget_fwr->figCanvas;
  ASSERT_TRUE(data.legend->visible());
  QRectF legend = data.legend->outerRect();
  EXPECT_TRUE(data.axisRect()->rect().contains(data.legend->outerRect()));
  int marked = 0, hidden = 0;
  for (const Drawn& d : drawn_curves(data)) {
    if (!d.marked) {
      if (d.vertices.size() != 2) continue;  // a noise line
      const QLineF line(d.vertices[0], d.vertices[1]);
      for (int k = 0; k <= 200; ++k) EXPECT_FALSE(legend.contains(line.pointAt(k / 200.0))) << "noise line";
      continue;
    }
    for (const QPointF& p : d.vertices) {
      ++marked;
      hidden += legend.contains(p);
    }
  }
  EXPECT_GT(marked, 40);
  EXPECT_LE(hidden, marked / 20);

  // The model plot: no profile runs under its legend (sampled every pixel or so).
  QCustomPlot& model = *w->PlotWidget_mod->figCanvas;
  ASSERT_TRUE(model.legend->visible());
  legend = model.legend->outerRect();
  EXPECT_TRUE(model.axisRect()->rect().contains(model.legend->outerRect()));
  const std::vector<Drawn> profiles = drawn_curves(model);
  EXPECT_EQ(profiles.size(), 3u);
  for (const Drawn& d : profiles) {
    for (size_t i = 1; i < d.vertices.size(); ++i) {
      const QLineF segment(d.vertices[i - 1], d.vertices[i]);
      const int steps = static_cast<int>(segment.length()) + 1;
      for (int k = 0; k <= steps; ++k) {
        EXPECT_FALSE(legend.contains(segment.pointAt(static_cast<double>(k) / steps))) << "segment " << i;
      }
    }
  }
}

}  // namespace
}  // namespace quarvel

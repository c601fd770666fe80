// The navigation tool bar: its actions move the axes' ranges as their names
// say, and the figure is written as PNG or PDF.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>

#include "gui/MplWidget/MplWidget.h"

namespace {

using Range = std::pair<double, double>;

void send(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

void drag(QWidget* w, QPoint from, QPoint to) {
  send(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  send(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
  send(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  send(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

class Toolbar : public ::testing::Test {
 protected:
  void SetUp() override {
    w.resize(600, 450);
    w.addVerticalToolbar();
    w.axes->line({0, 10}, {0, 10}, {Qt::red}, "data");
    w.axes->set_xlim(0, 10);
    w.axes->set_ylim(0, 10);
    w.show();
    QApplication::processEvents();
    w.figCanvas->draw();
  }
  QPoint pixel(double x, double y) const {
    return QPoint(static_cast<int>(w.figCanvas->xAxis->coordToPixel(x)),
                  static_cast<int>(w.figCanvas->yAxis->coordToPixel(y)));
  }
  void trigger(const char* name) { w.toolbar->action(name)->trigger(); }
  MplWidget w;
};

TEST_F(Toolbar, OffersTheNavigationActions) {
  for (const char* name : {"Home", "Back", "Forward", "Pan", "Zoom", "Save"}) {
    EXPECT_NE(w.toolbar->action(name), nullptr) << name;
  }
  EXPECT_TRUE(w.toolbar->action("Pan")->isCheckable());
  trigger("Pan");
  trigger("Zoom");
  EXPECT_FALSE(w.toolbar->action("Pan")->isChecked());
  EXPECT_TRUE(w.toolbar->action("Zoom")->isChecked());
}

TEST_F(Toolbar, PanZoomThenWalkTheHistory) {
  const Range home_x = w.axes->xlim(), home_y = w.axes->ylim();

  trigger("Pan");
  drag(w.figCanvas, pixel(5, 5), pixel(7, 5));  // the data move right by 2
  const Range pan_x = w.axes->xlim();
  EXPECT_NEAR(pan_x.first, -2.0, 0.1);
  EXPECT_NEAR(pan_x.second, 8.0, 0.1);
  EXPECT_EQ(w.axes->ylim(), home_y);

  trigger("Zoom");
  drag(w.figCanvas, pixel(1, 2), pixel(4, 6));
  const Range zoom_x = w.axes->xlim(), zoom_y = w.axes->ylim();
  EXPECT_NEAR(zoom_x.first, 1.0, 0.1);
  EXPECT_NEAR(zoom_x.second, 4.0, 0.1);
  EXPECT_NEAR(zoom_y.first, 2.0, 0.1);
  EXPECT_NEAR(zoom_y.second, 6.0, 0.1);

  trigger("Back");
  EXPECT_EQ(w.axes->xlim(), pan_x);
  trigger("Back");
  EXPECT_EQ(w.axes->xlim(), home_x);
  trigger("Back");  // nothing before the first view
  EXPECT_EQ(w.axes->xlim(), home_x);
  trigger("Forward");
  EXPECT_EQ(w.axes->xlim(), pan_x);
  trigger("Forward");
  EXPECT_EQ(w.axes->xlim(), zoom_x);
  EXPECT_EQ(w.axes->ylim(), zoom_y);

  trigger("Home");
  EXPECT_EQ(w.axes->xlim(), home_x);
  EXPECT_EQ(w.axes->ylim(), home_y);
  trigger("Back");  // Home is a step of its own
  EXPECT_EQ(w.axes->xlim(), zoom_x);
}

TEST_F(Toolbar, ANewDrawingStartsANewHistory) {
  trigger("Pan");
  drag(w.figCanvas, pixel(5, 5), pixel(6, 5));
  w.axes->set_xlim(100, 200);
  w.figCanvas->draw();
  trigger("Back");
  trigger("Home");
  EXPECT_EQ(w.axes->xlim(), Range(100, 200));
}

TEST_F(Toolbar, SavesPngAndPdf) {
  QTemporaryDir dir;
  const struct {
    const char* name;
    QByteArray magic;
  } files[] = {{"figure.png", "\x89PNG"}, {"figure.pdf", "%PDF"}};
  for (const auto& f : files) {
    const QString path = dir.filePath(f.name);
    ASSERT_TRUE(w.toolbar->save_figure_to(path)) << f.name;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(4).startsWith(f.magic)) << f.name;
  }
  EXPECT_FALSE(w.toolbar->save_figure_to(dir.filePath("missing/figure.png")));
}

}  // namespace

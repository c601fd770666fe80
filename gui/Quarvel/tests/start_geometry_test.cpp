// The window's first size and place: 1250 x 860 where the screen has room,
// else the screen's available area, never below the form's minimum. The
// window tests run on two offscreen screens, 1366 x 768 and 1920 x 1080.
#include "gui/Quarvel/start_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest/QTest>

#include "gui/Quarvel/tests/window_test_support.h"

namespace quarvel {
namespace {

TEST(StartGeometry, TheStartSizeWhereItFitsElseTheAvailableArea) {
  const QSize minimum(964, 557);
  const struct {
    QRect available;
    QMargins frame;
    QSize size;
    std::optional<QPoint> top_left;
  } cases[] = {
      {{0, 0, 1920, 1040}, {}, {1250, 860}, std::nullopt},
      {{0, 0, 1250, 860}, {}, {1250, 860}, std::nullopt},  // just room
      {{0, 0, 1366, 728}, {}, {1366, 728}, QPoint(0, 0)},
      {{0, 0, 1250, 860}, {1, 30, 1, 1}, {1248, 829}, QPoint(0, 0)},  // the frame takes the room
      {{0, 0, 1249, 900}, {}, {1249, 900}, QPoint(0, 0)},
      {{70, 27, 1296, 741}, {}, {1296, 741}, QPoint(70, 27)},    // panels at the left and the top
      {{1366, 0, 1024, 600}, {}, {1024, 600}, QPoint(1366, 0)},  // a second screen
      {{0, 0, 800, 500}, {}, {964, 557}, QPoint(0, 0)},          // not below the minimum
  };
  for (const auto& c : cases) {
    const StartPlace place = StartGeometry(c.available, c.frame, minimum);
    EXPECT_EQ(place.size, c.size) << c.available.width() << " x " << c.available.height();
    EXPECT_EQ(place.frame_top_left, c.top_left) << c.available.width() << " x " << c.available.height();
  }
}

QScreen* screen_named(const char* name) {
  for (QScreen* s : QGuiApplication::screens()) {
    if (s->name() == name) return s;
  }
  return nullptr;
}

TEST(StartGeometry, TheWindowOpensWithinTheScreensAvailableArea) {
  testing::ProgramFolder folder;
  folder.add_shipped_systems();
  testing::PopupRecorder popups;
  const struct {
    const char* screen;
    bool start_size;
  } cases[] = {{"laptop", false}, {"desktop", true}};
  for (const auto& c : cases) {
    QScreen* screen = screen_named(c.screen);
    ASSERT_NE(screen, nullptr) << "no offscreen screen " << c.screen;
    MyApp w(folder.path());
    w.setScreen(screen);
    w.move(screen->availableGeometry().topLeft() + QPoint(40, 40));
    ShowAtStartGeometry(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect available = screen->availableGeometry();
    EXPECT_TRUE(available.contains(w.frameGeometry()))
        << c.screen << ": " << w.frameGeometry().width() << " x " << w.frameGeometry().height() << " at "
        << w.frameGeometry().x() << ", " << w.frameGeometry().y();
    if (c.start_size) {
      EXPECT_EQ(w.size(), QSize(1250, 860)) << c.screen;
    }
    // Every control of the input model and both slots is on the screen.
    const std::vector<QWidget*> controls = {w.LoadMod_But, w.SaveMod_But, w.HelpBut,
                                            w.runBut_s2,   w.clearBut_s2, w.comboBox_s2};
    for (QWidget* control : controls) {
      const QRect on_screen(control->mapToGlobal(QPoint()), control->size());
      EXPECT_TRUE(available.contains(on_screen)) << c.screen << ": " << control->objectName().toStdString();
    }
  }
  EXPECT_TRUE(popups.popups.empty());
}

}  // namespace
}  // namespace quarvel

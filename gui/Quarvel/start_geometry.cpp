/*
 * Works out a size and place that fit the screen and applies them before and after showing the
 * window, because the frame margins can change once it is on screen.
 */
#include "gui/Quarvel/start_geometry.h"

#include <QScreen>

namespace quarvel {

StartPlace StartGeometry(const QRect& available, const QMargins& frame, const QSize& minimum) {
  // A 1366 x 768 area with a frame of 30 on top and 1 elsewhere leaves 1364 x 737; 737 is below
  // 860, so that becomes the size.
  const QSize room = available.size().shrunkBy(frame);
  if (room.width() >= kStartSize.width() && room.height() >= kStartSize.height()) return {kStartSize, std::nullopt};
  return {room.expandedTo(minimum), available.topLeft()};
}

namespace {

void ApplyStartGeometry(QWidget& window) {
  const QRect outer = window.frameGeometry(), inner = window.geometry();
  const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                       outer.bottom() - inner.bottom());
  const StartPlace place = StartGeometry(window.screen()->availableGeometry(), frame,
                                         window.minimumSizeHint().expandedTo(window.minimumSize()));
  window.resize(place.size);
  if (place.frame_top_left) window.move(*place.frame_top_left);
}

}  // namespace

void ShowAtStartGeometry(QWidget& window) {
  ApplyStartGeometry(window);
  window.show();
  ApplyStartGeometry(window);
}

}  // namespace quarvel

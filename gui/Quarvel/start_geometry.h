// The main window's size and place when it is first shown, so that it fits
// the screen it opens on.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <optional>

namespace quarvel {

// The window's size at start-up where the screen has room for it.
inline constexpr QSize kStartSize{1250, 860};

struct StartPlace {
  QSize size;                            // of the window without its frame
  std::optional<QPoint> frame_top_left;  // none: the desktop places the window
};

// For a window whose frame adds `frame` around it, on a screen whose
// available area is `available`: kStartSize where the area holds it with the
// frame; otherwise the area less the frame, at least `minimum`, at the area's
// top left.
StartPlace StartGeometry(const QRect& available, const QMargins& frame, const QSize& minimum);

// Shows a top-level window at its start size and place on its screen, never
// below the form's minimum; once the desktop has given it a frame, the frame
// is fitted into the screen too.
void ShowAtStartGeometry(QWidget& window);

}  // namespace quarvel

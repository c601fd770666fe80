/*
 * Measures what a box would cover in a plot scene, keeping label area and ink as separate sums.
 * HiddenUnder goes through labels, markers and segments, and LengthInside clips each segment to
 * the box. Box and scene must share one coordinate system.
 */
#include "gui/MplWidget/hidden_ink.h"

#include <algorithm>
#include <cmath>

namespace mpl {

double LengthInside(const QRectF& box, const QLineF& segment) {
  // Liang-Barsky: the part t0..t1 of p1 + t (p2 - p1) within the box.
  const double dx = segment.dx(), dy = segment.dy();
  double t0 = 0.0, t1 = 1.0;
  const double p[] = {-dx, dx, -dy, dy};
  const double q[] = {segment.x1() - box.left(), box.right() - segment.x1(), segment.y1() - box.top(),
                      box.bottom() - segment.y1()};
  // For a box spanning 0 to 10 and a segment from (-5, 5) to (15, 5), t0 becomes 0.25 and t1 0.75,
  // so the length is 0.5 * 20 = 10.
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return 0.0;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0.0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return 0.0;
  }
  return (t1 - t0) * std::hypot(dx, dy);
}

Hidden HiddenUnder(const QRectF& box, const PlotScene& scene) {
  Hidden hidden;
  for (const QRectF& label : scene.labels) {
    const QRectF both = box.intersected(label);
    if (!both.isEmpty()) hidden.label_area += both.width() * both.height();
  }
  for (const auto& m : scene.markers) {
    // A marker counts in full or not at all, depending on its centre.
    if (box.contains(m.at)) hidden.ink += m.size * m.size;
  }
  // Widths below 1 count as 1, so a zero-width line still adds ink.
  for (const auto& s : scene.segments) hidden.ink += LengthInside(box, s.line) * std::max(s.width, 1.0);
  return hidden;
}

}  // namespace mpl

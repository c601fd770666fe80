// What a box laid over a plot (a legend) would hide, in pixels: the labels
// it overlaps and the ink of markers, lines and error bars under it.
#pragma once

#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <vector>

namespace mpl {

struct PlotScene {
  struct Marker {
    QPointF at;
    double size;  // diameter
  };
  struct Segment {
    QLineF line;
    double width;
  };
  std::vector<Marker> markers;
  std::vector<Segment> segments;
  std::vector<QRectF> labels;
};

struct Hidden {
  double label_area = 0.0;  // of the labels' rectangles under the box
  double ink = 0.0;         // marker areas and line lengths times widths
  // A label under the box is worse than any amount of ink.
  bool operator<(const Hidden& o) const { return label_area != o.label_area ? label_area < o.label_area : ink < o.ink; }
};

Hidden HiddenUnder(const QRectF& box, const PlotScene& scene);

// The length of `segment` inside `box`.
double LengthInside(const QRectF& box, const QLineF& segment);

}  // namespace mpl

// A figure of the plotting layer: a size in inches at a resolution, one set of
// axes, and the canvas widget that shows it. The figure reads the process-wide
// style once, when it is made.
#pragma once

#include <qcustomplot.h>

#include <QColor>
#include <QPointer>
#include <QSizeF>
#include <memory>

#include "gui/MplWidget/axes.h"
#include "gui/MplWidget/plot_style.h"

namespace mpl {

class Figure;

// The widget that shows a figure; a render request repaints it at once.
class FigureCanvas : public QCustomPlot {
  Q_OBJECT

 public:
  Figure& figure() const { return figure_; }
  // Full render of the figure now, not a request for a later one.
  void draw();

 signals:
  // After every draw: the program set new contents or ranges.
  void drawn();
  // After a mouse release has been handled, so a pan or a zoom is done.
  void navigated();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Ticks are made for the plot area of the layout before; when the layout
  // moves the plot area, it runs once more so that they fit the new one.
  void updateLayout() override;

 private:
  friend class Figure;
  explicit FigureCanvas(Figure& figure);
  Figure& figure_;
};

class Figure {
 public:
  Figure(double width_in, double height_in, double dpi);
  ~Figure();
  Figure(const Figure&) = delete;
  Figure& operator=(const Figure&) = delete;

  // The figure's one axes, filling a grid of one row and one column. Made on
  // the first call; later calls give the same axes.
  Axes& add_subplot();
  Axes* axes() const { return axes_.get(); }
  FigureCanvas* canvas() const { return canvas_; }

  QSizeF size_inches() const { return {width_in_, height_in_}; }
  double dpi() const { return dpi_; }
  const PlotStyle& style() const { return style_; }

  void set_facecolor(const QColor& color);
  QColor facecolor() const;
  // Margins just wide enough for titles, axis titles and tick labels.
  void tight_layout();

 private:
  double width_in_, height_in_, dpi_;
  PlotStyle style_;
  QColor face_;
  QPointer<FigureCanvas> canvas_;
  std::unique_ptr<Axes> axes_;
};

}  // namespace mpl

/*
 * Builds a figure's canvas and its single axes, and runs each render. The axes are made on the
 * canvas, so the canvas is created first and the axes are destroyed first. FigureCanvas::draw has
 * the axes hand over their data before the replot, then emits drawn.
 */
#include "gui/MplWidget/figure.h"

#include <cmath>

namespace mpl {

FigureCanvas::FigureCanvas(Figure& figure) : figure_(figure) {
  const double dpi = figure.dpi();
  resize(static_cast<int>(std::lround(figure.size_inches().width() * dpi)),
         static_cast<int>(std::lround(figure.size_inches().height() * dpi)));
}

void FigureCanvas::draw() {
  if (Axes* axes = figure_.axes()) axes->prepare_render();
  replot(rpImmediateRefresh);
  emit drawn();
}

void FigureCanvas::updateLayout() {
  // The second pass runs at most once, so a plot area that keeps shifting cannot cause a loop.
  const QRect before = axisRect()->rect();
  QCustomPlot::updateLayout();
  if (axisRect()->rect() != before) QCustomPlot::updateLayout();
}

void FigureCanvas::mouseReleaseEvent(QMouseEvent* event) {
  QCustomPlot::mouseReleaseEvent(event);
  emit navigated();
}

Figure::Figure(double width_in, double height_in, double dpi)
    : width_in_(width_in), height_in_(height_in), dpi_(dpi), style_(current_style()), face_(style_.figure_face) {
  canvas_ = new FigureCanvas(*this);
  canvas_->setBackground(face_);
}

Figure::~Figure() {
  // Left to member destruction, the axes would go only after the body, when their canvas may
  // already be deleted.
  axes_.reset();
  // A canvas placed in a widget belongs to that widget; one never placed is ours.
  if (canvas_ && !canvas_->parent()) delete canvas_.data();
}

Axes& Figure::add_subplot() {
  if (!axes_) axes_ = std::make_unique<Axes>(*canvas_, style_, dpi_);
  return *axes_;
}

void Figure::set_facecolor(const QColor& color) {
  face_ = color;
  canvas_->setBackground(color);
}

QColor Figure::facecolor() const { return face_; }

void Figure::tight_layout() {
  // At 144 dpi, 10.8 points make 21.6 pixels, halved to 10.8 and rounded to 11.
  const int pad = static_cast<int>(std::lround(1.08 * 10.0 * dpi_ / 72.0 / 2.0));
  canvas_->plotLayout()->setMargins(QMargins(pad, pad, pad, pad));
}

}  // namespace mpl

/*
 * Builds a figure, shows its canvas in a box layout and adds a tool bar on request by turning that
 * layout's direction.
 */
#include "gui/MplWidget/MplWidget.h"

VerticalToolbar::VerticalToolbar(mpl::FigureCanvas* canvas, QWidget* parent)
    : mpl::NavigationToolbar(canvas, parent, false) {
  setOrientation(Qt::Vertical);
}

bool MplWidget::asks_for_dark_style(const QPalette& palette) {
  if (palette.window() == palette.dark()) return true;
  const QColor c = palette.window().color();
  // 765 is three times 255, so the sum becomes a brightness from 0 to 1: a window colour of (50,
  // 50, 50) gives 0.196 and counts as dark.
  return (c.red() + c.green() + c.blue()) / 765.0 < 0.3;
}

MplWidget::MplWidget(QWidget* parent, double width, double height, double dpi) : QFrame(parent) {
  if (asks_for_dark_style(palette())) mpl::use_style("dark_background");
  fig = std::make_unique<mpl::Figure>(width, height, dpi);
  axes = &fig->add_subplot();
  figCanvas = fig->canvas();
  layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  layout_->addWidget(figCanvas);
}

void MplWidget::addVerticalToolbar() {
  toolbar = new VerticalToolbar(figCanvas, parentWidget());
  layout_->setDirection(QBoxLayout::LeftToRight);
  // Adding the tool bar to the layout makes it a child of this frame, whatever parent it was built
  // with.
  layout_->addWidget(toolbar);
}

void MplWidget::addHorizontalToolbar() {
  toolbar = new mpl::NavigationToolbar(figCanvas, parentWidget());
  layout_->setDirection(QBoxLayout::TopToBottom);
  layout_->addWidget(toolbar);
}

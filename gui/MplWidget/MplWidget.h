// The plot area of the main window: a frame holding one figure, its axes and
// the canvas that shows it, with an optional navigation tool bar.
#pragma once

#include <QBoxLayout>
#include <QFrame>
#include <QPalette>
#include <memory>

#include "gui/MplWidget/axes.h"
#include "gui/MplWidget/figure.h"
#include "gui/MplWidget/navigation_toolbar.h"

// The navigation tool bar turned upright, without the coordinate read-out.
class VerticalToolbar : public mpl::NavigationToolbar {
  Q_OBJECT

 public:
  VerticalToolbar(mpl::FigureCanvas* canvas, QWidget* parent);
};

class MplWidget : public QFrame {
  Q_OBJECT

 public:
  // A widget made under a dark palette puts the dark plot style in force for
  // the whole process before its figure is made (see asks_for_dark_style).
  explicit MplWidget(QWidget* parent = nullptr, double width = 5, double height = 4, double dpi = 100);

  // A tool bar at the right of the canvas, buttons top to bottom.
  void addVerticalToolbar();
  // A tool bar with the coordinate read-out below the canvas.
  void addHorizontalToolbar();

  // Dark when the window brush equals the dark brush, or when the window
  // colour's (R + G + B) / 765 is below 0.3.
  static bool asks_for_dark_style(const QPalette& palette);

  std::unique_ptr<mpl::Figure> fig;
  mpl::Axes* axes = nullptr;
  mpl::FigureCanvas* figCanvas = nullptr;
  mpl::NavigationToolbar* toolbar = nullptr;  // none until a tool bar is added

 private:
  QBoxLayout* layout_ = nullptr;
};

// Process-wide plotting style. Figures read the style in force when they are
// made; "dark_background" gives light text, ticks and lines on black.
#pragma once

#include <QColor>
#include <QString>

namespace mpl {

struct PlotStyle {
  QString name;
  QColor figure_face;
  QColor axes_face;
  QColor foreground;  // axis lines, ticks, tick labels, titles, texts
  QColor grid;
  QColor legend_face;
  QColor legend_edge;
};

// The style in force: "default" until use_style switches it.
const PlotStyle& current_style();

// Puts the named style ("default" or "dark_background") in force for every
// figure made afterwards. Throws std::invalid_argument for another name.
void use_style(const QString& name);

}  // namespace mpl

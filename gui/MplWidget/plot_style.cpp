/*
 * Keeps one plot style for the whole process and switches it by name. use_style overwrites the
 * single object that current_style refers to, so a reference obtained earlier shows the new
 * colours too.
 */
#include "gui/MplWidget/plot_style.h"

#include <stdexcept>

namespace mpl {
namespace {

PlotStyle default_style() {
  // Values follow the field order of PlotStyle; alpha 204 of 255 makes the legend face 80 %
  // opaque.
  return {"default",
          Qt::white,
          Qt::white,
          Qt::black,
          QColor(176, 176, 176),
          QColor(255, 255, 255, 204),
          QColor(204, 204, 204)};
}

PlotStyle dark_style() {
  return {"dark_background",    Qt::black, Qt::black, Qt::white, QColor(128, 128, 128), QColor(0, 0, 0, 204),
          QColor(204, 204, 204)};
}

PlotStyle& style_in_force() {
  static PlotStyle style = default_style();
  return style;
}

}  // namespace

const PlotStyle& current_style() { return style_in_force(); }

void use_style(const QString& name) {
  if (name == "default") {
    style_in_force() = default_style();
  } else if (name == "dark_background") {
    style_in_force() = dark_style();
  } else {
    // The style in force stays unchanged.
    throw std::invalid_argument("Unknown plot style \"" + name.toStdString() + "\".");
  }
}

}  // namespace mpl

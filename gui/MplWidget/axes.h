// The plotting adapter: one set of axes of a figure, drawn with QCustomPlot.
//
// The controller draws through this class only. It keeps every drawn element
// with its data as given, and pushes the data to QCustomPlot before each
// render (FigureCanvas::draw), so scales may change after the data were added:
// on a logarithmic axis points that are not positive or not finite are left
// out, error bars whose lower end would not be positive are cut at the bottom
// of the plot, and automatic ranges are taken over the values the axis can
// show. Texts are drawn above every curve and line, below the legend, each on
// a plate of the plot area's colour.
// Sizes are in points (1/72 inch at the figure's resolution).
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCustomPlot;
class QCPAxis;

namespace mpl {

struct PlotStyle;

enum class Scale { Linear, Log };
enum class LineStyle { Solid, Dashed, Dotted };
enum class Side { Left, Right };
// Where the legend stands in the plot area; ties go to the earlier place.
enum class LegendPlace {
  UpperRight,
  UpperLeft,
  LowerLeft,
  LowerRight,
  CenterRight,
  CenterLeft,
  LowerCenter,
  UpperCenter,
  Center
};

struct Stroke {
  QColor color;
  double width_pt = 1.5;
  LineStyle style = LineStyle::Solid;
};

// A colour left invalid takes the style's foreground colour.
struct TextStyle {
  double size_pt = 10.0;
  bool bold = false;
  QColor color;
};

// One drawn element as the caller gave it.
struct LineInfo {
  enum class Kind { Profile, Line, Errorbar, Points, HorizontalLine };
  Kind kind = Kind::Line;
  std::vector<double> x, y, yerr;  // a horizontal line holds its depth in y
  Stroke stroke;
  double marker_pt = 0.0;
  QString label;  // empty: not in the legend
};

struct TextInfo {
  QString text;
  double x_fraction = 0.0;  // of the plot area's width
  double y = 0.0;           // data coordinate
  Qt::Alignment alignment;  // which edges of the text stand at the position
  TextStyle style;
};

class Axes {
 public:
  Axes(QCustomPlot& plot, const PlotStyle& style, double dpi);
  ~Axes();
  Axes(const Axes&) = delete;
  Axes& operator=(const Axes&) = delete;

  // Drawing. Profiles, lines and error-bar curves join their points in the
  // order given.
  void step_profile(std::vector<double> x, std::vector<double> y, const Stroke& stroke, const QString& label);
  void line(std::vector<double> x, std::vector<double> y, const Stroke& stroke, const QString& label);
  // Points joined by a solid line, each with a symmetric vertical bar of
  // +-yerr capped by whiskers cap_pt long on each side.
  void errorbar(std::vector<double> x, std::vector<double> y, std::vector<double> yerr, const QColor& color,
                double marker_pt, double cap_pt, const QString& label);
  void points(std::vector<double> x, std::vector<double> y, const QColor& color, double marker_pt);
  // Across the whole width of the plot area, whatever the horizontal range.
  void horizontal_line(double y, const Stroke& stroke);
  // A text whose position lies in the plot area, or less than the text's own
  // size outside it, is moved as little as needed to lie wholly inside it;
  // one farther out is cut off at the plot area's edges.
  void text(double x_fraction, double y, const QString& text, Qt::Alignment alignment, const TextStyle& style);
  // The flush-left and flush-right titles above the plot area are independent.
  void set_title(Side side, const QString& text, const TextStyle& style);

  // Look and ranges.
  void set_xscale(Scale scale);
  void set_yscale(Scale scale);
  void set_xlim(double left, double right);
  // A bottom above the top reverses the axis (depth growing downwards).
  void set_ylim(double bottom, double top);
  void set_xlabel(const QString& text, double size_pt);
  void set_ylabel(const QString& text, double size_pt);
  void set_facecolor(const QColor& color);
  void grid(bool major, bool minor, const Stroke& stroke);
  void set_tick_label_size(double size_pt);
  // Major tick labels of the horizontal axis in fixed-point form.
  void set_xtick_fixed(int decimals);
  // Legend of the labelled elements: lines and profiles first, then error-bar
  // curves, each in drawing order. At every layout it goes to the place of
  // the plot area where it hides least: first the least of the texts, then
  // the least ink of markers, curves, lines and error bars (see
  // legend_place). Without a labelled element no legend is shown.
  void legend(double size_pt);
  // Removes everything drawn, the titles, axis labels and legend, and gives
  // back linear scales, automatic ranges and the style's look.
  void clear();

  // Read-back.
  std::vector<LineInfo> lines() const;
  const std::vector<TextInfo>& texts() const;
  QString title(Side side) const;
  QString xlabel() const;
  QString ylabel() const;
  Scale xscale() const;
  Scale yscale() const;
  std::pair<double, double> xlim() const;  // left, right
  std::pair<double, double> ylim() const;  // bottom, top
  QStringList legend_texts() const;        // empty without a legend
  std::optional<LegendPlace> legend_place() const;
  QColor facecolor() const;

  // Before each render: data to QCustomPlot, automatic ranges.
  void prepare_render();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace mpl

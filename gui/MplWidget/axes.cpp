/*
 * Draws one plot area on a QCustomPlot and keeps the given data beside the objects that draw it.
 * The drawing calls only record data and create empty plottables; prepare_render then reads the
 * axis scales, chooses the automatic ranges and hands over the points that can be shown. After
 * each layout of the plot, texts are moved into the area and the legend is put where it hides
 * least, since both need final pixel positions. clear brings data, titles and look back to the
 * start, so the same object can be drawn again.
 */
#include "gui/MplWidget/axes.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "gui/MplWidget/hidden_ink.h"
#include "gui/MplWidget/log_ticker.h"
#include "gui/MplWidget/plot_style.h"

namespace mpl {
namespace {

// Dash patterns in units of the line width, as the usual plotting defaults.
const QVector<qreal> kDashed = {3.7, 1.6};
const QVector<qreal> kDotted = {1.0, 1.65};
// Automatic ranges leave this fraction of the data span free at each end.
constexpr double kMargin = 0.05;
// Texts are drawn on a layer of their own above the curves.
const char* const kTextLayer = "texts";
// Pixels a text kept inside the plot area leaves to the frame.
constexpr int kTextInset = 2;
// Opacity of the plate under a text.
constexpr double kTextPlateAlpha = 0.8;

// Automatic ranges and the drawn data both use this test, so a value that cannot be drawn does not
// stretch an axis. A log axis also excludes 0 and negative numbers.
bool shows(double v, bool log) { return std::isfinite(v) && (!log || v > 0.0); }

QFont font_of(double size_pt, bool bold) {
  QFont font;
  font.setPointSizeF(size_pt);
  font.setBold(bold);
  return font;
}

// Starts with lo above hi, which means empty; the first value added sets both ends. Callers add
// only values that passed shows().
struct Bounds {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  bool empty() const { return lo > hi; }
};

// Data bounds of one axis widened by the margins, in the axis' own scale.
QCPRange padded(Bounds b, bool log) {
  // Without data there is nothing to take a logarithm of, so a log axis gets one decade and a
  // linear one 0 to 1.
  if (b.empty()) return log ? QCPRange(1.0, 10.0) : QCPRange(0.0, 1.0);
  double lo = log ? std::log10(b.lo) : b.lo;
  double hi = log ? std::log10(b.hi) : b.hi;
  // Equal or nearly equal bounds would give a range of no width, so they are spread first. A
  // single value of 100 becomes 95 to 105, and the margin below makes that 94.5 to 105.5. Zero has
  // no size to scale by and gets a fixed spread.
  if (hi - lo <= 1e-12 * std::max(std::abs(lo), std::abs(hi))) {
    if (hi == 0.0) {
      lo = -kMargin;
      hi = kMargin;
    } else {
      lo -= kMargin * std::abs(lo);
      hi += kMargin * std::abs(hi);
    }
  }
  // The margin is taken in the axis' own scale: 0 to 10 becomes -0.5 to 10.5, while 1 to 1000 on a
  // log axis is padded as 0 to 3 and becomes about 0.71 to 1413.
  const double pad = (hi - lo) * kMargin;
  lo -= pad;
  hi += pad;
  return log ? QCPRange(std::pow(10.0, lo), std::pow(10.0, hi)) : QCPRange(lo, hi);
}

}  // namespace

// The plot owns the curves, bars and items; the pointers here only refer to them. Whatever deletes
// them in the plot must also drop them here, as clear does.
struct Axes::Impl {
  // Holds either a curve, with bars for error data, or a horizontal line. The info keeps the data
  // as given, so points left out on a log axis come back after a change to linear.
  struct Artist {
    LineInfo info;
    QCPCurve* curve = nullptr;
    QCPErrorBars* bars = nullptr;
    QCPItemStraightLine* hline = nullptr;
  };

  QCustomPlot& plot;
  PlotStyle style;
  double dpi;
  std::vector<Artist> artists;
  std::vector<TextInfo> texts;
  // Entry i draws texts[i]; the two lists grow and are cleared together.
  std::vector<QCPItemText*> text_items;
  QString titles[2];
  QCPLayoutGrid* title_row = nullptr;
  QCPTextElement* title_elements[2] = {nullptr, nullptr};
  // True while the range follows the data. Setting limits turns it off for that axis until the
  // look is reset.
  bool auto_x = true;
  bool auto_y = true;
  QStringList legend_texts;
  std::optional<LegendPlace> place;
  QMetaObject::Connection placing;

  Impl(QCustomPlot& p, const PlotStyle& s, double d) : plot(p), style(s), dpi(d) {}

  // A point is 1/72 inch, so 1.5 pt at 100 dpi is about 2.1 pixels.
  double px(double pt) const { return pt * dpi / 72.0; }
  QCPAxis* x() const { return plot.xAxis; }
  QCPAxis* y() const { return plot.yAxis; }

  QPen pen(const Stroke& s) const {
    QPen p(s.color.isValid() ? s.color : style.foreground, px(s.width_pt));
    if (s.style != LineStyle::Solid) {
      // Qt's default square cap would lengthen each dash by half the pen width at both ends and
      // shrink the dotted gap from 1.65 widths to 0.65.
      p.setCapStyle(Qt::FlatCap);
      p.setDashPattern(s.style == LineStyle::Dashed ? kDashed : kDotted);
    }
    return p;
  }

  QColor color_or_foreground(const QColor& c) const { return c.isValid() ? c : style.foreground; }

  // Undoes whatever the setters may have changed on an axis. Scale type, ticker and number format
  // belong together and are reset as a set, as set_scale also changes them together.
  void reset_axis(QCPAxis* axis) {
    axis->setScaleType(QCPAxis::stLinear);
    axis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
    axis->setNumberFormat("gb");
    axis->setNumberPrecision(6);
    axis->setRangeReversed(false);
    axis->setRange(0.0, 1.0);
    axis->setLabel(QString());
    axis->setLabelFont(font_of(10.0, false));
    axis->setTickLabelFont(font_of(10.0, false));
    axis->setLabelColor(style.foreground);
    axis->setTickLabelColor(style.foreground);
    QPen line(style.foreground, px(0.8));
    axis->setBasePen(line);
    axis->setTickPen(line);
    axis->setSubTickPen(line);
    // The first length is the part inside the frame, so ticks point outwards only.
    axis->setTickLength(0, static_cast<int>(std::lround(px(3.5))));
    axis->setSubTickLength(0, static_cast<int>(std::lround(px(2.0))));
    axis->grid()->setVisible(false);
    axis->grid()->setSubGridVisible(false);
    axis->grid()->setZeroLinePen(Qt::NoPen);
  }

  void reset_look() {
    reset_axis(x());
    reset_axis(y());
    // The top and right axes only close the frame, so they show a line but no ticks or numbers.
    for (QCPAxis* frame : {plot.xAxis2, plot.yAxis2}) {
      frame->setVisible(true);
      frame->setTicks(false);
      frame->setTickLabels(false);
      frame->setBasePen(QPen(style.foreground, px(0.8)));
    }
    plot.axisRect()->setBackground(style.axes_face);
    plot.legend->setVisible(false);
    plot.legend->clearItems();
    auto_x = auto_y = true;
    legend_texts.clear();
    place.reset();
  }

  QCPCurve* new_curve(const QPen& line_pen) {
    // A curve joins points in the order given, while a graph would sort them by x. Profiles with
    // vertical steps or x values that go back need that order. Creating it on the axes hands it to
    // the plot.
    auto* curve = new QCPCurve(x(), y());
    curve->setPen(line_pen);
    curve->setLineStyle(QCPCurve::lsLine);
    return curve;
  }

  void add_line(LineInfo::Kind kind, std::vector<double> xs, std::vector<double> ys, const Stroke& stroke,
                const QString& label) {
    Artist a;
    a.info = {kind, std::move(xs), std::move(ys), {}, stroke, 0.0, label};
    // The curve stays empty here; push_data fills it once the scales and ranges are known.
    a.curve = new_curve(pen(stroke));
    a.curve->setName(label);
    artists.push_back(std::move(a));
  }

  void remove_title_row() {
    if (!title_row) return;
    // Removing the grid deletes it with both title elements, so the pointers are cleared below.
    // Simplifying drops the emptied row; otherwise rows would pile up each time a title is set
    // after a clear.
    plot.plotLayout()->remove(title_row);
    plot.plotLayout()->simplify();
    title_row = nullptr;
    title_elements[0] = title_elements[1] = nullptr;
  }

  // The row is made with the first title, so a plot without titles gives up no height. Both sides
  // are made at once, and bottom alignment keeps titles of different sizes on a common lower edge.
  void ensure_title_row() {
    if (title_row) return;
    title_row = new QCPLayoutGrid;
    plot.plotLayout()->insertRow(0);
    plot.plotLayout()->addElement(0, 0, title_row);
    for (int side = 0; side < 2; ++side) {
      auto* element = new QCPTextElement(&plot);
      element->setTextFlags((side == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignBottom);
      element->setMargins(QMargins(0, 2, 0, static_cast<int>(std::lround(px(6.0)))));
      title_row->addElement(0, side, element);
      title_elements[side] = element;
    }
  }

  void autoscale(bool xlog, bool ylog) {
    Bounds bx, by;
    for (const Artist& a : artists) {
      const LineInfo& l = a.info;
      // A horizontal line crosses the whole width, so it has a say in the y range but none in the
      // x range.
      if (l.kind == LineInfo::Kind::HorizontalLine) {
        if (shows(l.y[0], ylog)) by.add(l.y[0]);
        continue;
      }
      for (size_t i = 0; i < l.x.size(); ++i) {
        // A point counts only if both coordinates can be shown: x = 0 on a log axis keeps its y
        // out of the range too.
        if (!shows(l.x[i], xlog) || !shows(l.y[i], ylog)) continue;
        bx.add(l.x[i]);
        by.add(l.y[i]);
        if (l.kind != LineInfo::Kind::Errorbar || !std::isfinite(l.yerr[i])) continue;
        // Each end of an error bar is judged by itself. For y = 2 with an error of 3 on a log
        // axis, -1 is ignored and 5 still widens the range.
        for (double end : {l.y[i] - l.yerr[i], l.y[i] + l.yerr[i]}) {
          if (shows(end, ylog)) by.add(end);
        }
      }
    }
    if (auto_x) x()->setRange(padded(bx, xlog));
    if (auto_y) y()->setRange(padded(by, ylog));
  }

  void push_data(bool xlog, bool ylog) {
    // One decade under the visible bottom, so this must run after autoscale. With a range starting
    // at 1 the floor is 0.1, and a bar from 2 down to -1 gets a lower length of 1.9 and runs out
    // of the picture at the bottom.
    const double y_floor = y()->range().lower / 10.0;
    for (Artist& a : artists) {
      const LineInfo& l = a.info;
      if (a.hline) {
        a.hline->setVisible(shows(l.y[0], ylog));
        // The x values are fractions of the plot width, as set up in horizontal_line, so 0 and 1
        // are its two edges at any x range.
        a.hline->point1->setCoords(0.0, l.y[0]);
        a.hline->point2->setCoords(1.0, l.y[0]);
        continue;
      }
      QVector<double> xs, ys, minus, plus;
      for (size_t i = 0; i < l.x.size(); ++i) {
        // Points that cannot be shown are dropped, not passed on as gaps, so the line joins their
        // neighbours directly.
        if (!shows(l.x[i], xlog) || !shows(l.y[i], ylog)) continue;
        xs.push_back(l.x[i]);
        ys.push_back(l.y[i]);
        // Errors are stored only for points that were kept, so bar i belongs to curve point i. A
        // non-finite error is drawn as no bar, and a negative one by its size.
        if (!a.bars) continue;
        const double e = std::isfinite(l.yerr[i]) ? std::abs(l.yerr[i]) : 0.0;
        // A lower end a log axis cannot show is cut below the plot's bottom.
        minus.push_back(ylog && l.y[i] - e <= 0.0 ? l.y[i] - y_floor : e);
        plus.push_back(e);
      }
      a.curve->setData(xs, ys);
      if (a.bars) a.bars->setData(minus, plus);
    }
    for (size_t i = 0; i < texts.size(); ++i) text_items[i]->setVisible(shows(texts[i].y, ylog));
  }

  // Everything a legend could hide, in pixels, as laid out now.
  PlotScene scene() const {
    PlotScene out;
    const QRect frame = plot.axisRect()->rect();
    for (const Artist& a : artists) {
      if (a.hline) {
        if (!a.hline->visible()) continue;
        const double py = y()->coordToPixel(a.info.y[0]);
        // QRect::right() is one less than the left edge plus the width, hence the added 1 here and
        // in place_texts.
        out.segments.push_back({QLineF(frame.left(), py, frame.right() + 1, py), a.hline->pen().widthF()});
        continue;
      }
      const QCPScatterStyle marker = a.curve->scatterStyle();
      // Marker-only curves have no line to hide, so only their markers enter the scene.
      const bool joined = a.curve->lineStyle() != QCPCurve::lsNone && a.curve->pen().style() != Qt::NoPen;
      const double width = a.curve->pen().widthF();
      std::optional<QPointF> previous;
      int i = 0;
      for (auto it = a.curve->data()->constBegin(); it != a.curve->data()->constEnd(); ++it, ++i) {
        const QPointF p(x()->coordToPixel(it->key), y()->coordToPixel(it->value));
        if (!marker.isNone()) out.markers.push_back({p, marker.size()});
        if (joined && previous) out.segments.push_back({QLineF(*previous, p), width});
        previous = p;
        if (!a.bars || i >= a.bars->dataCount()) continue;
        const QCPErrorBarsData& e = a.bars->data()->at(i);
        out.segments.push_back({QLineF(p.x(), y()->coordToPixel(it->value - e.errorMinus), p.x(),
                                       y()->coordToPixel(it->value + e.errorPlus)),
                                a.bars->pen().widthF()});
      }
    }
    // These rectangles are right only after place_texts has moved the items in the same layout.
    for (const QCPItemText* item : text_items) {
      if (item->visible())
        out.labels.push_back(QRectF(item->topLeft->pixelPosition(), item->bottomRight->pixelPosition()));
    }
    return out;
  }

  // Moves each shown text that starts in or near the plot area into it, on a
  // plate of the plot area's colour that dims the lines under its letters.
  void place_texts() {
    const QRect frame = plot.axisRect()->rect().adjusted(kTextInset, kTextInset, -kTextInset, -kTextInset);
    QColor plate = plot.axisRect()->backgroundBrush().color();
    plate.setAlphaF(kTextPlateAlpha);
    for (size_t i = 0; i < texts.size(); ++i) {
      const TextInfo& t = texts[i];
      QCPItemText* item = text_items[i];
      item->setBrush(plate);
      // Measured with the item's own font and alignment, as the box size decides both the corner
      // and the limits below.
      const QSize size =
          QFontMetrics(item->font()).boundingRect(0, 0, 0, 0, Qt::TextDontClip | item->textAlignment(), t.text).size();
      const double ax = plot.axisRect()->left() + t.x_fraction * plot.axisRect()->width();
      const double ay = y()->coordToPixel(t.y);
      auto [left, top] = aligned_top_left(QRectF(ax, ay, 0.0, 0.0), size, t.alignment);
      // A text is pulled in only if its anchor is within one text size of the frame. With a frame
      // from 100 and a text 60 wide, an anchor at 50 moves the text to 100, while one at 30 leaves
      // it outside, where it is clipped.
      const QRectF near_frame = QRectF(frame).adjusted(-size.width(), -size.height(), size.width(), size.height());
      if (near_frame.contains(ax, ay)) {
        // std::clamp needs an upper limit not below the lower one. A text wider than the area
        // would break that, so the limit is raised to the left edge and the text starts there.
        left = std::clamp(left, static_cast<double>(frame.left()),
                          std::max<double>(frame.left(), frame.right() + 1 - size.width()));
        top = std::clamp(top, static_cast<double>(frame.top()),
                         std::max<double>(frame.top(), frame.bottom() + 1 - size.height()));
      }
      item->position->setCoords(left, top);
    }
  }

  // Puts a shown legend at the place of the plot area that hides least, the
  // first of equally good ones in the order of LegendPlace. Runs after every
  // layout, so the choice follows the plot's size and ranges.
  void place_legend() {
    if (!place) return;
    QCPLegend* legend = plot.legend;
    QCPLayoutInset* inset = plot.axisRect()->insetLayout();
    const QRect r = inset->rect();
    // Before the plot has a real size there is no place to choose, and the earlier choice stands.
    if (r.width() <= 0 || r.height() <= 0) return;
    const QSize size = legend->minimumOuterSizeHint();
    const PlotScene drawn = scene();
    std::optional<Hidden> least;
    // Tries each place by its number, so LegendPlace must count up from 0 without gaps and end
    // with Center. A new place also needs a case in alignment_of.
    for (int i = 0; i <= static_cast<int>(LegendPlace::Center); ++i) {
      const auto candidate = static_cast<LegendPlace>(i);
      const auto [left, top] = aligned_top_left(QRectF(r), size, alignment_of(candidate));
      const Hidden hidden = HiddenUnder(QRectF(left, top, size.width(), size.height()), drawn);
      if (!least || hidden < *least) {
        least = hidden;
        place = candidate;
      }
    }
    // Element 0 of the inset layout is the plot's own legend. The layout pass is already over, so
    // without the update the legend would stay at its old place until the next one.
    inset->setInsetAlignment(0, alignment_of(*place));
    inset->update(QCPLayoutElement::upLayout);
  }

  // The top left corner of a box of `size` aligned in `area` (a point for an
  // empty area): at its left, right or centre and its top, bottom or centre.
  static std::pair<double, double> aligned_top_left(const QRectF& area, const QSizeF& size, Qt::Alignment at) {
    // For a point at 200 and a box 60 wide, left alignment gives 200, right 140 and centred 170.
    const double left = at.testFlag(Qt::AlignLeft)    ? area.left()
                        : at.testFlag(Qt::AlignRight) ? area.right() - size.width()
                                                      : area.left() + 0.5 * (area.width() - size.width());
    const double top = at.testFlag(Qt::AlignTop)      ? area.top()
                       : at.testFlag(Qt::AlignBottom) ? area.bottom() - size.height()
                                                      : area.top() + 0.5 * (area.height() - size.height());
    return {left, top};
  }

  static Qt::Alignment alignment_of(LegendPlace p) {
    switch (p) {
      case LegendPlace::UpperRight:
        return Qt::AlignRight | Qt::AlignTop;
      case LegendPlace::UpperLeft:
        return Qt::AlignLeft | Qt::AlignTop;
      case LegendPlace::LowerLeft:
        return Qt::AlignLeft | Qt::AlignBottom;
      case LegendPlace::LowerRight:
        return Qt::AlignRight | Qt::AlignBottom;
      case LegendPlace::CenterRight:
        return Qt::AlignRight | Qt::AlignVCenter;
      case LegendPlace::CenterLeft:
        return Qt::AlignLeft | Qt::AlignVCenter;
      case LegendPlace::LowerCenter:
        return Qt::AlignHCenter | Qt::AlignBottom;
      case LegendPlace::UpperCenter:
        return Qt::AlignHCenter | Qt::AlignTop;
      case LegendPlace::Center:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    }
    return Qt::AlignRight | Qt::AlignTop;
  }
};

Axes::Axes(QCustomPlot& plot, const PlotStyle& style, double dpi) : d_(std::make_unique<Impl>(plot, style, dpi)) {
  // legend() chooses and orders the entries itself, so new plottables must not enter the legend on
  // their own.
  plot.setAutoAddPlottableToLegend(false);
  QCPLayoutInset* inset = plot.axisRect()->insetLayout();
  inset->setInsetPlacement(0, QCPLayoutInset::ipBorderAligned);
  const int pad = static_cast<int>(std::lround(d_->px(4.0)));
  inset->setAutoMargins(QCP::msNone);
  inset->setMargins(QMargins(pad, pad, pad, pad));
  // The layer belongs to the plot and may already exist there; adding a second one of the same
  // name would fail.
  if (!plot.layer(kTextLayer)) plot.addLayer(kTextLayer, plot.layer("main"), QCustomPlot::limAbove);
  // Texts go first because the legend choice counts their rectangles as things to avoid.
  d_->placing = QObject::connect(&plot, &QCustomPlot::afterLayout, &plot, [impl = d_.get()] {
    impl->place_texts();
    impl->place_legend();
  });
  d_->reset_look();
}

// The connection would last as long as the plot and its handler holds a bare pointer to Impl, so
// it is cut before Impl is destroyed.
Axes::~Axes() { QObject::disconnect(d_->placing); }

// The points are joined just as in line(), so the caller's data must already contain the corners
// of the steps. Only the recorded kind differs.
void Axes::step_profile(std::vector<double> x, std::vector<double> y, const Stroke& stroke, const QString& label) {
  d_->add_line(LineInfo::Kind::Profile, std::move(x), std::move(y), stroke, label);
}

// y must be at least as long as x, because later loops run over x and index y with it.
void Axes::line(std::vector<double> x, std::vector<double> y, const Stroke& stroke, const QString& label) {
  d_->add_line(LineInfo::Kind::Line, std::move(x), std::move(y), stroke, label);
}

void Axes::errorbar(std::vector<double> x, std::vector<double> y, std::vector<double> yerr, const QColor& color,
                    double marker_pt, double cap_pt, const QString& label) {
  // Missing errors become 0 and surplus ones are cut, so each x has an error. This has to come
  // before x is moved away.
  yerr.resize(x.size(), 0.0);
  Impl::Artist a;
  const Stroke stroke{color, 1.5, LineStyle::Solid};
  a.info = {LineInfo::Kind::Errorbar, std::move(x), std::move(y), std::move(yerr), stroke, marker_pt, label};
  a.curve = d_->new_curve(d_->pen(stroke));
  a.curve->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, color, color, d_->px(0.5 * marker_pt)));
  a.curve->setName(label);
  a.bars = new QCPErrorBars(d_->x(), d_->y());
  // The bars take their positions from the curve's points and hold only the error sizes.
  a.bars->setDataPlottable(a.curve);
  a.bars->setErrorType(QCPErrorBars::etValueError);
  a.bars->setPen(d_->pen(stroke));
  // cap_pt reaches from the bar to one end of the cap, while the plot wants the full width: 3 pt
  // gives 6 pt.
  a.bars->setWhiskerWidth(d_->px(2.0 * cap_pt));
  a.bars->setSymbolGap(0.0);
  d_->artists.push_back(std::move(a));
}

void Axes::points(std::vector<double> x, std::vector<double> y, const QColor& color, double marker_pt) {
  Impl::Artist a;
  a.info = {LineInfo::Kind::Points, std::move(x), std::move(y), {}, Stroke{color, 0.0}, marker_pt, QString()};
  a.curve = d_->new_curve(Qt::NoPen);
  a.curve->setLineStyle(QCPCurve::lsNone);
  a.curve->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, color, color, d_->px(0.5 * marker_pt)));
  // Without a label these points stay out of the legend.
  d_->artists.push_back(std::move(a));
}

void Axes::horizontal_line(double y, const Stroke& stroke) {
  Impl::Artist a;
  a.info = {LineInfo::Kind::HorizontalLine, {}, {y}, {}, stroke, 0.0, QString()};
  a.hline = new QCPItemStraightLine(&d_->plot);
  a.hline->setPen(d_->pen(stroke));
  for (QCPItemPosition* p : {a.hline->point1, a.hline->point2}) {
    p->setAxes(d_->x(), d_->y());
    p->setAxisRect(d_->plot.axisRect());
    // x is a fraction of the plot area and y a data value, so the line keeps its full width when
    // the x range changes.
    p->setTypeX(QCPItemPosition::ptAxisRectRatio);
    p->setTypeY(QCPItemPosition::ptPlotCoords);
  }
  d_->artists.push_back(std::move(a));
}

void Axes::text(double x_fraction, double y, const QString& text, Qt::Alignment alignment, const TextStyle& style) {
  auto* item = new QCPItemText(&d_->plot);
  item->setLayer(kTextLayer);
  item->setClipToAxisRect(true);
  // Placed in pixels after each layout (place_texts).
  item->position->setType(QCPItemPosition::ptAbsolute);
  // place_texts applies the caller's alignment itself and stores the finished top left corner, so
  // the item must not shift it again.
  item->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
  item->setText(text);
  item->setFont(font_of(style.size_pt, style.bold));
  item->setColor(d_->color_or_foreground(style.color));
  d_->texts.push_back({text, x_fraction, y, alignment, style});
  d_->text_items.push_back(item);
}

void Axes::set_title(Side side, const QString& text, const TextStyle& style) {
  d_->ensure_title_row();
  const int i = side == Side::Left ? 0 : 1;
  d_->titles[i] = text;
  d_->title_elements[i]->setText(text);
  d_->title_elements[i]->setFont(font_of(style.size_pt, style.bold));
  d_->title_elements[i]->setTextColor(d_->color_or_foreground(style.color));
}

// Leaves the range alone; an automatic one is recomputed by prepare_render. The number format is
// overwritten, so a call of set_xtick_fixed has to come after the scale is set.
static void set_scale(QCPAxis* axis, Scale scale) {
  if (scale == Scale::Log) {
    axis->setScaleType(QCPAxis::stLogarithmic);
    axis->setTicker(QSharedPointer<LogTicker>(new LogTicker(*axis)));
    axis->setNumberFormat("eb");
    axis->setNumberPrecision(0);
  } else {
    axis->setScaleType(QCPAxis::stLinear);
    axis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
    axis->setNumberFormat("gb");
    axis->setNumberPrecision(6);
  }
}

void Axes::set_xscale(Scale scale) { set_scale(d_->x(), scale); }
void Axes::set_yscale(Scale scale) { set_scale(d_->y(), scale); }

void Axes::set_xlim(double left, double right) {
  d_->auto_x = false;
  // The plot keeps its ranges in rising order, so the direction goes into a flag: limits of 10 and
  // 1 are stored as 1 to 10, reversed, and xlim() gives back 10 and 1.
  d_->x()->setRangeReversed(left > right);
  d_->x()->setRange(std::min(left, right), std::max(left, right));
}

void Axes::set_ylim(double bottom, double top) {
  d_->auto_y = false;
  d_->y()->setRangeReversed(bottom > top);
  d_->y()->setRange(std::min(bottom, top), std::max(bottom, top));
}

void Axes::set_xlabel(const QString& text, double size_pt) {
  d_->x()->setLabel(text);
  d_->x()->setLabelFont(font_of(size_pt, false));
}

void Axes::set_ylabel(const QString& text, double size_pt) {
  d_->y()->setLabel(text);
  d_->y()->setLabelFont(font_of(size_pt, false));
}

void Axes::set_facecolor(const QColor& color) { d_->plot.axisRect()->setBackground(color); }

void Axes::grid(bool major, bool minor, const Stroke& stroke) {
  Stroke s = stroke;
  if (!s.color.isValid()) s.color = d_->style.grid;
  for (QCPAxis* axis : {d_->x(), d_->y()}) {
    // The minor lines are drawn as part of the grid and vanish with it. For minor lines alone the
    // grid is therefore shown with an invisible major pen.
    axis->grid()->setVisible(major || minor);
    axis->grid()->setPen(major ? d_->pen(s) : QPen(Qt::NoPen));
    axis->grid()->setSubGridVisible(minor);
    axis->grid()->setSubGridPen(d_->pen(s));
  }
}

void Axes::set_tick_label_size(double size_pt) {
  for (QCPAxis* axis : {d_->x(), d_->y()}) axis->setTickLabelFont(font_of(size_pt, false));
}

void Axes::set_xtick_fixed(int decimals) {
  d_->x()->setNumberFormat("f");
  d_->x()->setNumberPrecision(decimals);
}

void Axes::legend(double size_pt) {
  QCPLegend* legend = d_->plot.legend;
  legend->clearItems();
  d_->legend_texts.clear();
  std::vector<const Impl::Artist*> order;
  // Two passes put plain curves before those with error bars, each group in the order it was
  // added. Horizontal lines have no curve and are skipped.
  for (bool bars : {false, true}) {
    for (const Impl::Artist& a : d_->artists) {
      if (a.curve && !a.info.label.isEmpty() && (a.bars != nullptr) == bars) order.push_back(&a);
    }
  }
  // With nothing labelled the legend is hidden, and the empty place tells place_legend to do
  // nothing.
  if (order.empty()) {
    legend->setVisible(false);
    d_->place.reset();
    return;
  }
  for (const Impl::Artist* a : order) {
    legend->addItem(new QCPPlottableLegendItem(legend, a->curve));
    d_->legend_texts << a->info.label;
  }
  legend->setFont(font_of(size_pt, false));
  legend->setTextColor(d_->style.foreground);
  legend->setBrush(d_->style.legend_face);
  legend->setBorderPen(QPen(d_->style.legend_edge, d_->px(0.8)));
  // The sample beside each entry grows with the text: 10 pt letters get one 20 pt wide and 7 pt
  // high.
  legend->setIconSize(static_cast<int>(d_->px(2.0 * size_pt)), static_cast<int>(d_->px(0.7 * size_pt)));
  legend->setVisible(true);
  d_->place = LegendPlace::UpperRight;  // until the next layout places it
}

void Axes::clear() {
  // The plot deletes its curves, bars and items here, so the lists that point to them are emptied
  // right after.
  d_->plot.clearPlottables();
  d_->plot.clearItems();
  d_->artists.clear();
  d_->texts.clear();
  d_->text_items.clear();
  d_->titles[0].clear();
  d_->titles[1].clear();
  d_->remove_title_row();
  d_->reset_look();
}

// Returns copies of the data as given, in the order added, including points that the current scale
// cannot show.
std::vector<LineInfo> Axes::lines() const {
  std::vector<LineInfo> out;
  for (const auto& a : d_->artists) out.push_back(a.info);
  return out;
}

const std::vector<TextInfo>& Axes::texts() const { return d_->texts; }
QString Axes::title(Side side) const { return d_->titles[side == Side::Left ? 0 : 1]; }
QString Axes::xlabel() const { return d_->x()->label(); }
QString Axes::ylabel() const { return d_->y()->label(); }

Scale Axes::xscale() const { return d_->x()->scaleType() == QCPAxis::stLogarithmic ? Scale::Log : Scale::Linear; }
Scale Axes::yscale() const { return d_->y()->scaleType() == QCPAxis::stLogarithmic ? Scale::Log : Scale::Linear; }

std::pair<double, double> Axes::xlim() const {
  const QCPRange r = d_->x()->range();
  return d_->x()->rangeReversed() ? std::pair{r.upper, r.lower} : std::pair{r.lower, r.upper};
}

std::pair<double, double> Axes::ylim() const {
  const QCPRange r = d_->y()->range();
  return d_->y()->rangeReversed() ? std::pair{r.upper, r.lower} : std::pair{r.lower, r.upper};
}

QStringList Axes::legend_texts() const { return d_->legend_texts; }
std::optional<LegendPlace> Axes::legend_place() const { return d_->place; }
QColor Axes::facecolor() const { return d_->plot.axisRect()->backgroundBrush().color(); }

// Call this after data, scales or limits change and before drawing. Ranges come first because
// push_data cuts error bars by the y range. Repeated calls are fine, since both steps start from
// the stored data.
void Axes::prepare_render() {
  const bool xlog = xscale() == Scale::Log;
  const bool ylog = yscale() == Scale::Log;
  d_->autoscale(xlog, ylog);
  d_->push_data(xlog, ylog);
}

}  // namespace mpl

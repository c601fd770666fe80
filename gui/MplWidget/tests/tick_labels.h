// The tick labels of a QCustomPlot axis as its plot draws them. Each label's
// box is its ink: the pixels that change when the plot is drawn with that
// label alone instead of with none, the plot area held where it is and the
// axis title taken away. So the box holds what QCustomPlot really paints (a
// raised exponent included), in the axis' tick label font at the plot's size.
#pragma once

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QFontMetrics>
#include <QImage>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace mpl::testing {

struct TickLabel {
  double tick;
  QString text;
  QRect ink;  // in the plot widget's pixels
};

namespace detail {

// The axis' own ticks, every label blanked but the one at `keep`.
class OneLabel : public QCPAxisTicker {
 public:
  explicit OneLabel(QSharedPointer<QCPAxisTicker> real) : real_(std::move(real)) {}
  void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision, QVector<double>& ticks,
                QVector<double>* subTicks, QVector<QString>* tickLabels) override {
    real_->generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
    if (!tickLabels) return;
    for (int i = 0; i < tickLabels->size(); ++i) {
      if (i != keep) (*tickLabels)[i].clear();
    }
  }
  int keep = -1;

 private:
  QSharedPointer<QCPAxisTicker> real_;
};

inline QImage Drawn(QCustomPlot& plot) {
  plot.replot(QCustomPlot::rpImmediateRefresh);
  return plot.grab().toImage();
}

// The bounding box of the pixels that differ; empty if none do.
inline QRect Difference(const QImage& a, const QImage& b) {
  QRect box;
  for (int y = 0; y < a.height(); ++y) {
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<size_t>(a.bytesPerLine())) == 0) continue;
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

}  // namespace detail

// The labels drawn now, in tick order; ticks without a label are left out.
inline std::vector<TickLabel> DrawnTickLabels(QCPAxis& axis) {
  QCustomPlot& plot = *axis.parentPlot();
  QCPAxisRect& rect = *axis.axisRect();
  plot.replot(QCustomPlot::rpImmediateRefresh);
  const QVector<double> ticks = axis.tickVector();
  const QVector<QString> labels = axis.tickVectorLabels();
  const QSharedPointer<QCPAxisTicker> real = axis.ticker();
  const QCP::MarginSides sides = rect.autoMargins();
  const QMargins margins = rect.margins();
  rect.setAutoMargins(QCP::msNone);
  rect.setMargins(margins);
  // The axis title stands beyond the widest label: out of the way meanwhile.
  const QString title = axis.label();
  axis.setLabel(QString());
  const auto one = QSharedPointer<detail::OneLabel>::create(real);
  axis.setTicker(one);

  std::vector<TickLabel> out;
  const QImage none = detail::Drawn(plot);
  for (int i = 0; i < labels.size(); ++i) {
    if (labels[i].isEmpty()) continue;
    one->keep = i;
    const QImage alone = detail::Drawn(plot);
    if (axis.tickVector() != ticks) ADD_FAILURE() << "the ticks moved while their labels were measured";
    out.push_back({ticks[i], labels[i], detail::Difference(alone, none)});
  }
  axis.setTicker(real);
  axis.setLabel(title);
  rect.setAutoMargins(sides);
  plot.replot(QCustomPlot::rpImmediateRefresh);
  return out;
}

// The first pair of labels less than a blank of the tick label font apart,
// or overlapping, as "a / b"; empty if none.
inline std::string MeetingLabels(const QCPAxis& axis, const std::vector<TickLabel>& labels) {
  const int blank = QFontMetrics(axis.tickLabelFont()).horizontalAdvance(QLatin1Char(' '));
  for (size_t i = 0; i < labels.size(); ++i) {
    for (size_t j = i + 1; j < labels.size(); ++j) {
      if (labels[i].ink.marginsAdded(QMargins(blank, blank, blank, blank)).intersects(labels[j].ink)) {
        return labels[i].text.toStdString() + " / " + labels[j].text.toStdString();
      }
    }
  }
  return {};
}

// The first label with ink beyond either end of the axis, or without ink at
// all; empty if none.
inline std::string LabelOffTheAxis(const QCPAxis& axis, const std::vector<TickLabel>& labels) {
  const QRect frame = axis.axisRect()->rect();
  for (const TickLabel& l : labels) {
    const bool off = l.ink.isEmpty() || (axis.orientation() == Qt::Horizontal
                                             ? l.ink.left() < frame.left() || l.ink.right() > frame.right()
                                             : l.ink.top() < frame.top() || l.ink.bottom() > frame.bottom());
    if (off) return l.text.toStdString();
  }
  return {};
}

}  // namespace mpl::testing

// The tick labels of a QCustomPlot axis as drawn after a replot, with
// rectangles measured generously from the tick label font: "1.2e-03" on a
// log axis is drawn as 1.2·10 with a raised exponent, here taken at the full
// font size. Labels stand centred on their ticks.
#pragma once

#include <qcustomplot.h>

#include <QFontMetricsF>
#include <vector>

namespace mpl::testing {

struct TickLabel {
  double tick;
  QString text;
  QRectF rect;  // along the axis in pixels; the other side starts at 0
};

inline std::vector<TickLabel> TickLabels(const QCPAxis& axis) {
  std::vector<TickLabel> out;
  const QVector<double> ticks = axis.tickVector();
  const QVector<QString> labels = axis.tickVectorLabels();
  for (int i = 0; i < ticks.size() && i < labels.size(); ++i) {
    QString drawn = labels[i];
    const int e = static_cast<int>(drawn.indexOf('e'));
    if (e > 0) drawn = drawn.left(e) + QString::fromUtf8("\u00b710") + QString::number(drawn.mid(e + 1).toInt());
    const QSizeF size = QFontMetricsF(axis.tickLabelFont()).boundingRect(drawn).size();
    const double at = axis.coordToPixel(ticks[i]);
    const QRectF rect = axis.orientation() == Qt::Horizontal
                            ? QRectF(at - 0.5 * size.width(), 0, size.width(), size.height())
                            : QRectF(0, at - 0.5 * size.height(), size.width(), size.height());
    out.push_back({ticks[i], labels[i], rect});
  }
  return out;
}

// The first pair of labels whose rectangles meet, as "a / b"; empty if none.
inline std::string MeetingLabels(const std::vector<TickLabel>& labels) {
  for (size_t i = 0; i < labels.size(); ++i) {
    for (size_t j = i + 1; j < labels.size(); ++j) {
      if (labels[i].rect.intersects(labels[j].rect)) {
        return labels[i].text.toStdString() + " / " + labels[j].text.toStdString();
      }
    }
  }
  return {};
}

}  // namespace mpl::testing

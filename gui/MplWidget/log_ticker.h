// Ticks of a base-10 logarithmic axis whose labels never overlap.
//
// Over two decades or more the labelled (major) ticks are powers of ten, every
// decade or, where their labels would not fit, every second, third, ...
// decade; the unlabelled (minor) ticks lie at 2 to 9 times a power of ten, or
// at the decades in between. Over fewer than two decades the major ticks come
// at finer steps so that at least two are labelled: 1, 2 and 5 times a power
// of ten, then every mantissa 1 to 9, then mantissa steps of 0.5, 0.2, 0.1,
// ... Labels name the tick exactly: fixed-point with at least the axis'
// precision for the 'f' number format, else mantissa and power of ten.
#pragma once

#include <qcustomplot.h>

#include <vector>

namespace mpl {

class LogTicker : public QCPAxisTicker {
 public:
  // `axis` gives the pixel positions and the label font when the ticks are
  // made; the ticker belongs to that axis.
  explicit LogTicker(const QCPAxis& axis) : axis_(axis) {}

  void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision, QVector<double>& ticks,
                QVector<double>* subTicks, QVector<QString>* tickLabels) override;

 private:
  bool labels_fit(const std::vector<double>& ticks, const QVector<QString>& labels) const;

  const QCPAxis& axis_;
};

// The size in pixels that QCustomPlot gives a tick label of a logarithmic
// axis with "b" (beautiful powers) in its number format: "1.2e-03" is drawn
// as 1.2·10 with a raised, smaller -3.
QSize LogTickLabelSize(const QFont& font, const QString& label);

}  // namespace mpl

// Ticks of a base-10 logarithmic axis whose labels stay apart and on the axis.
//
// The major ticks are powers of ten, every decade or, where their labels would
// not fit, every second, third, ... decade; the minor ticks lie at 2 to 9 times
// a power of ten, or at the decades in between. Where that labels fewer than
// two ticks (below two decades, or where the ends of the axis leave too little
// room), the major ticks come at the coarsest finer step that labels two: 1, 2
// and 5 times a power of ten, then every mantissa 1 to 9, then mantissa steps
// of 0.5, 0.2, 0.1, ...; where those labels would meet, only every second,
// third, ... major tick is labelled, counted from the roundest one. A label
// that would reach past an end of the axis is left out. Labels are measured as
// QCustomPlot draws them, in the axis' tick label font at the axis' length when
// the ticks are made, and name their tick exactly: fixed-point with at least
// the axis' precision for the 'f' number format, else mantissa and power of
// ten.
#pragma once

#include <qcustomplot.h>

namespace mpl {

class LogTicker : public QCPAxisTicker {
 public:
  // `axis` gives the pixel positions and the label font when the ticks are
  // made; the ticker belongs to that axis.
  explicit LogTicker(const QCPAxis& axis) : axis_(axis) {}

  void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision, QVector<double>& ticks,
                QVector<double>* subTicks, QVector<QString>* tickLabels) override;

 private:
  const QCPAxis& axis_;
};

}  // namespace mpl

#include "gui/MplWidget/log_ticker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace mpl {
namespace {

// Ends of the range within this fraction of a tick still hold it.
constexpr double kEndTolerance = 1e-9;
// Finest mantissa step tried: 10^-kFinestStep.
constexpr int kFinestStep = 12;

// A tick is n x 10^-p with a whole n; kept so that labels can be exact.
struct Tick {
  std::int64_t n;
  int p;
  double value() const {
    return p >= 0 ? static_cast<double>(n) / std::pow(10.0, p) : static_cast<double>(n) * std::pow(10.0, -p);
  }
};

// One way of spacing ticks over the decades.
struct Level {
  enum class Kind { Decades, OneTwoFive, Step } kind;
  int stride = 1;  // Decades: every stride-th power of ten
  int digit = 1;   // Step: mantissa step digit x 10^-places
  int places = 0;
};

bool within(double v, double lo, double hi) {
  const double tol = kEndTolerance * std::abs(v);
  return v >= lo - tol && v <= hi + tol;
}

std::vector<Tick> ticks_of(const Level& level, double lo, double hi) {
  std::vector<Tick> out;
  const int first = static_cast<int>(std::floor(std::log10(lo))) - 1;
  const int last = static_cast<int>(std::floor(std::log10(hi))) + 1;
  for (int e = first; e <= last; ++e) {
    switch (level.kind) {
      case Level::Kind::Decades:
        if (e % level.stride == 0 && within(Tick{1, -e}.value(), lo, hi)) out.push_back({1, -e});
        break;
      case Level::Kind::OneTwoFive:
        for (int m : {1, 2, 5}) {
          if (within(Tick{m, -e}.value(), lo, hi)) out.push_back({m, -e});
        }
        break;
      case Level::Kind::Step: {
        // Mantissas k x digit x 10^-places from 1 up to below 10.
        const double unit = level.digit * std::pow(10.0, e - level.places);
        const std::int64_t per_one =
            static_cast<std::int64_t>(std::llround(std::pow(10.0, level.places))) / level.digit;
        const std::int64_t k0 = std::max<std::int64_t>(per_one, static_cast<std::int64_t>(std::floor(lo / unit)));
        const std::int64_t k1 =
            std::min<std::int64_t>(10 * per_one - 1, static_cast<std::int64_t>(std::ceil(hi / unit)));
        for (std::int64_t k = k0; k <= k1; ++k) {
          const Tick t{k * level.digit, level.places - e};
          if (within(t.value(), lo, hi)) out.push_back(t);
        }
        break;
      }
    }
  }
  return out;
}

// The unlabelled ticks between the major ones of `level`.
std::optional<Level> minor_level(const Level& level) {
  switch (level.kind) {
    case Level::Kind::Decades:
      if (level.stride > 1) return Level{Level::Kind::Decades};
      return Level{Level::Kind::Step, 1, 1, 0};
    case Level::Kind::OneTwoFive:
      return Level{Level::Kind::Step, 1, 1, 0};
    case Level::Kind::Step:
      if (level.digit == 5) return Level{Level::Kind::Step, 1, 1, level.places};
      if (level.digit == 2) return Level{Level::Kind::Step, 1, 5, level.places + 1};
      return Level{Level::Kind::Step, 1, 2, level.places + 1};
  }
  return std::nullopt;
}

// Mantissa steps after 1, 2, 5: 1, 0.5, 0.2, 0.1, 0.05, ...
Level finer(const Level& level) {
  if (level.kind != Level::Kind::Step) return {Level::Kind::Step, 1, 1, 0};
  if (level.digit == 1) return {Level::Kind::Step, 1, 5, level.places + 1};
  if (level.digit == 5) return {Level::Kind::Step, 1, 2, level.places};
  return {Level::Kind::Step, 1, 1, level.places};
}

QString label_of(Tick t, const QLocale& locale, QChar format, int precision) {
  while (t.n % 10 == 0 && t.n != 0) {
    t.n /= 10;
    --t.p;
  }
  if (format == QLatin1Char('f')) return locale.toString(t.value(), 'f', std::max(precision, t.p));
  int digits = 0;
  for (std::int64_t n = t.n; n >= 10; n /= 10) ++digits;
  return locale.toString(t.value(), 'e', digits);
}

}  // namespace

QSize LogTickLabelSize(const QFont& font, const QString& label) {
  const int e = static_cast<int>(label.indexOf(QLatin1Char('e')));
  if (e <= 0) return QFontMetrics(font).boundingRect(0, 0, 0, 0, Qt::TextDontClip | Qt::AlignHCenter, label).size();
  QString base = label.left(e);
  base = base == QLatin1String("1") ? QStringLiteral("10") : base + QChar(0x00B7) + QStringLiteral("10");
  QString exponent = label.mid(e + 1);
  while (exponent.length() > 2 && exponent.at(1) == QLatin1Char('0')) exponent.remove(1, 1);
  if (exponent.startsWith(QLatin1Char('+'))) exponent.remove(0, 1);
  QFont small = font;
  if (small.pointSize() > 0) {
    small.setPointSize(static_cast<int>(small.pointSize() * 0.75));
  } else {
    small.setPixelSize(static_cast<int>(small.pixelSize() * 0.75));
  }
  const QRect b = QFontMetrics(font).boundingRect(0, 0, 0, 0, Qt::TextDontClip, base);
  const QRect x = QFontMetrics(small).boundingRect(0, 0, 0, 0, Qt::TextDontClip, exponent);
  return {b.width() + x.width() + 2, b.height()};
}

bool LogTicker::labels_fit(const std::vector<double>& ticks, const QVector<QString>& labels) const {
  const bool across = axis_.orientation() == Qt::Horizontal;
  if ((across ? axis_.axisRect()->width() : axis_.axisRect()->height()) <= 0) return true;  // not laid out yet
  const QFont& font = axis_.tickLabelFont();
  const double gap = 0.5 * QFontMetrics(font).height();
  struct Span {
    double at, half;
  };
  std::vector<Span> spans;
  for (size_t i = 0; i < ticks.size(); ++i) {
    const QSize size = LogTickLabelSize(font, labels[static_cast<int>(i)]);
    spans.push_back({axis_.coordToPixel(ticks[i]), 0.5 * (across ? size.width() : size.height())});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.at < b.at; });
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].at - spans[i - 1].at < spans[i].half + spans[i - 1].half + gap) return false;
  }
  return true;
}

void LogTicker::generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                         QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels) {
  const double lo = range.lower, hi = range.upper;
  if (!(lo > 0.0) || !(hi > lo) || !std::isfinite(hi)) {
    QCPAxisTicker::generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
    return;
  }
  // Candidates in the order of preference.
  std::vector<Level> candidates;
  const double decades = std::log10(hi / lo);
  if (decades >= 2.0) {
    for (int stride = 1; stride <= static_cast<int>(decades) + 1; ++stride) {
      candidates.push_back({Level::Kind::Decades, stride});
    }
  } else {
    // The coarsest spacing that labels two ticks, then coarser ones.
    std::vector<Level> ladder{{Level::Kind::Decades}, {Level::Kind::OneTwoFive}};
    while (ticks_of(ladder.back(), lo, hi).size() < 2) {
      if (ladder.back().kind == Level::Kind::Step && ladder.back().places > kFinestStep) {
        QCPAxisTicker::generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
        return;
      }
      ladder.push_back(finer(ladder.back()));
    }
    candidates.assign(ladder.rbegin(), ladder.rend());
    candidates.erase(std::remove_if(candidates.begin() + 1, candidates.end(),
                                    [&](const Level& l) { return ticks_of(l, lo, hi).size() < 2; }),
                     candidates.end());
  }

  const auto make = [&](const Level& level, std::vector<double>& values, QVector<QString>& labels) {
    values.clear();
    labels.clear();
    for (const Tick& t : ticks_of(level, lo, hi)) {
      values.push_back(t.value());
      labels.push_back(label_of(t, locale, formatChar, precision));
    }
  };
  std::vector<double> values;
  QVector<QString> labels;
  const Level* chosen = &candidates.back();
  for (const Level& level : candidates) {
    make(level, values, labels);
    if (values.size() >= 2 && labels_fit(values, labels)) {
      chosen = &level;
      break;
    }
  }
  make(*chosen, values, labels);
  ticks = QVector<double>(values.begin(), values.end());
  if (tickLabels) *tickLabels = labels;
  if (subTicks) {
    subTicks->clear();
    if (const std::optional<Level> minor = minor_level(*chosen)) {
      for (const Tick& t : ticks_of(*minor, lo, hi)) {
        const double v = t.value();
        const bool major = std::any_of(values.begin(), values.end(),
                                       [&](double m) { return std::abs(m - v) <= kEndTolerance * std::abs(v); });
        if (!major) subTicks->push_back(v);
      }
    }
  }
}

}  // namespace mpl

#include "gui/MplWidget/log_ticker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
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

// The ticks of `level` in lo .. hi in ascending order; it stops once it has
// more than `limit`.
std::vector<Tick> ticks_of(const Level& level, double lo, double hi,
                           size_t limit = std::numeric_limits<size_t>::max()) {
  std::vector<Tick> out;
  const int first = static_cast<int>(std::floor(std::log10(lo))) - 1;
  const int last = static_cast<int>(std::floor(std::log10(hi))) + 1;
  for (int e = first; e <= last && out.size() <= limit; ++e) {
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
          if (out.size() > limit) return out;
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

// The same tick without trailing zeros in n.
Tick trimmed(Tick t) {
  while (t.n % 10 == 0 && t.n != 0) {
    t.n /= 10;
    --t.p;
  }
  return t;
}

int digits_of(std::int64_t n) {
  int digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

QString label_of(Tick t, const QLocale& locale, QChar format, int precision) {
  t = trimmed(t);
  if (format == QLatin1Char('f')) return locale.toString(t.value(), 'f', std::max(precision, t.p));
  return locale.toString(t.value(), 'e', digits_of(t.n) - 1);
}

// Smaller is rounder: a power of ten, then fewer digits, then a last digit
// of 5, then an even one.
int roundness(Tick t) {
  t = trimmed(t);
  if (t.n == 1) return 0;
  const std::int64_t last = t.n % 10;
  return 3 * digits_of(t.n) + (last == 5 ? 0 : last % 2 == 0 ? 1 : 2);
}

// QCustomPlot's own measure of a tick label as the axis draws it: with "b" in
// the number format "1.2e-03" is drawn as 1.2·10 with a raised, smaller -3.
class LabelSizes : public QCPAxisPainterPrivate {
 public:
  explicit LabelSizes(const QCPAxis& axis) : QCPAxisPainterPrivate(axis.parentPlot()), font_(axis.tickLabelFont()) {
    const QString format = axis.numberFormat();
    substituteExponent = format.contains(QLatin1Char('b'));
    numberMultiplyCross = format.contains(QLatin1Char('c'));
    abbreviateDecimalPowers = axis.scaleType() == QCPAxis::stLogarithmic;
    tickLabelRotation = axis.tickLabelRotation();
  }
  QSize of(const QString& label) const { return getTickLabelData(font_, label).rotatedTotalBounds.size(); }

 private:
  QFont font_;
};

// A major tick with its label, where it stands on the axis and how far its
// label reaches to either side of it, in pixels.
struct Mark {
  Tick tick;
  QString label;
  double at, half;
};

// The axis as its labels find it when the ticks are made.
class Room {
 public:
  Room(const QCPAxis& axis, const QCPRange& range)
      : axis_(axis),
        across_(axis.orientation() == Qt::Horizontal),
        length_(across_ ? axis.axisRect()->width() : axis.axisRect()->height()),
        first_(std::min(axis.coordToPixel(range.lower), axis.coordToPixel(range.upper))),
        last_(std::max(axis.coordToPixel(range.lower), axis.coordToPixel(range.upper))),
        gap_(0.5 * QFontMetrics(axis.tickLabelFont()).height()),
        sizes_(axis) {}

  bool laid_out() const { return length_ > 0; }
  // More ticks than pixels cannot be labelled.
  size_t most() const { return laid_out() ? static_cast<size_t>(length_) : std::numeric_limits<size_t>::max(); }

  Mark mark(const Tick& t, const QString& label) const {
    const QSize size = sizes_.of(label);
    return {t, label, axis_.coordToPixel(t.value()), 0.5 * (across_ ? size.width() : size.height())};
  }
  // The marks whose labels stay within the ends of the axis, as indices.
  std::vector<size_t> inside(const std::vector<Mark>& marks) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < marks.size(); ++i) {
      if (marks[i].at - marks[i].half >= first_ && marks[i].at + marks[i].half <= last_) out.push_back(i);
    }
    return out;
  }
  // Whether the labels of `shown` (ascending indices into `marks`) keep apart.
  bool apart(const std::vector<Mark>& marks, const std::vector<size_t>& shown) const {
    for (size_t i = 1; i < shown.size(); ++i) {
      const Mark& a = marks[shown[i - 1]];
      const Mark& b = marks[shown[i]];
      if (std::abs(b.at - a.at) < a.half + b.half + gap_) return false;
    }
    return true;
  }

 private:
  const QCPAxis& axis_;
  bool across_;
  int length_;
  double first_, last_, gap_;
  LabelSizes sizes_;
};

// Every k-th of the labels `inside`, counted from the roundest one, for the
// smallest k whose labels keep apart; where none do, the sparsest choice of
// two or more.
std::vector<size_t> thinned(const Room& room, const std::vector<Mark>& marks, const std::vector<size_t>& inside) {
  const size_t roundest = static_cast<size_t>(
      std::min_element(inside.begin(), inside.end(),
                       [&](size_t a, size_t b) { return roundness(marks[a].tick) < roundness(marks[b].tick); }) -
      inside.begin());
  std::vector<size_t> shown;
  for (size_t k = 1;; ++k) {
    std::vector<size_t> every;
    for (size_t j = roundest % k; j < inside.size(); j += k) every.push_back(inside[j]);
    if (every.size() < 2) return shown;
    shown = std::move(every);
    if (room.apart(marks, shown)) return shown;
  }
}

// The major ticks of one level and which of them are labelled.
struct Choice {
  Level level;
  std::vector<Mark> marks;
  std::vector<size_t> shown;  // ascending indices into marks
};

// Every decade, every second, ... decade, then ever finer steps: the first
// that labels two ticks or more apart and on the axis. Without room for that,
// or before the axis is laid out, the first level of two ticks with all of
// them labelled.
std::optional<Choice> choose(const Room& room, double lo, double hi, const QLocale& locale, QChar format,
                             int precision) {
  const int strides = static_cast<int>(std::log10(hi / lo)) + 1;
  std::optional<Choice> plain;
  for (Level level{Level::Kind::Decades};;) {
    std::vector<Mark> marks;
    for (const Tick& t : ticks_of(level, lo, hi, room.most())) {
      marks.push_back(room.mark(t, label_of(t, locale, format, precision)));
    }
    if (!plain && marks.size() >= 2) {
      std::vector<size_t> all(marks.size());
      std::iota(all.begin(), all.end(), size_t{0});
      plain = Choice{level, marks, all};
    }
    if ((plain && !room.laid_out()) || marks.size() > room.most()) return plain;
    const std::vector<size_t> inside = room.inside(marks);
    if (inside.size() >= 2) {
      // Decades thin out by their stride, finer steps by their labels.
      if (level.kind != Level::Kind::Decades) return Choice{level, marks, thinned(room, marks, inside)};
      if (room.apart(marks, inside)) return Choice{level, marks, inside};
    }
    if (level.kind == Level::Kind::Decades && level.stride < strides) {
      ++level.stride;
    } else if (level.kind == Level::Kind::Step && level.places > kFinestStep) {
      return plain;
    } else {
      level = level.kind == Level::Kind::Decades ? Level{Level::Kind::OneTwoFive} : finer(level);
    }
  }
}

}  // namespace

void LogTicker::generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                         QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels) {
  const double lo = range.lower, hi = range.upper;
  const std::optional<Choice> choice = lo > 0.0 && hi > lo && std::isfinite(hi)
                                           ? choose(Room(axis_, range), lo, hi, locale, formatChar, precision)
                                           : std::nullopt;
  if (!choice) {
    QCPAxisTicker::generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
    return;
  }
  ticks.clear();
  if (tickLabels) tickLabels->clear();
  for (size_t i = 0, next = 0; i < choice->marks.size(); ++i) {
    ticks.push_back(choice->marks[i].tick.value());
    const bool shown = next < choice->shown.size() && choice->shown[next] == i;
    if (tickLabels) tickLabels->push_back(shown ? choice->marks[i].label : QString());
    next += shown;
  }
  if (subTicks) {
    subTicks->clear();
    if (const std::optional<Level> minor = minor_level(choice->level)) {
      for (const Tick& t : ticks_of(*minor, lo, hi)) {
        const double v = t.value();
        const bool major = std::any_of(ticks.begin(), ticks.end(),
                                       [&](double m) { return std::abs(m - v) <= kEndTolerance * std::abs(v); });
        if (!major) subTicks->push_back(v);
      }
    }
  }
}

}  // namespace mpl

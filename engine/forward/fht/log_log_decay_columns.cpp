/*
 * Evaluates the derivative of the interpolated decay with respect to a model parameter, from a
 * column's node values and slopes. ColumnAtPoint does this directly for one point. For many
 * points, AddPoint folds each weighted point into per-interval coefficients, Close moves these
 * into a form, and ColumnFormValue then applies the form to a column without the points. Both
 * paths must follow the same three cases (linear, log, blended), or the form stops matching the
 * weighted sum of ColumnAtPoint.
 */
#include "engine/forward/fht/log_log_decay.h"

#include <array>
#include <cmath>
#include <utility>

#include "engine/forward/fht/hermite_cubic.h"

// Derivative columns at query points: one point at a time, and as linear forms over many points.
namespace inversion {

double LogLogDecay::LogHermite(const Curve& c, long i, double logQ) const {
  return Hermite(logT_[i], logT_[i + 1], c.logValue[i], c.logValue[i + 1], c.logSlope[i], c.logSlope[i + 1], logQ);
}

double LogLogDecay::LinHermite(const Curve& c, long i, double q) const {
  return Hermite(t_[i], t_[i + 1], c.linValue[i], c.linValue[i + 1], c.linSlope[i], c.linSlope[i + 1], q);
}

// Valid only where the interval's weight lies strictly between 0 and 1, since linCubics_ is filled
// for no other interval.
std::array<double, 2> LogLogDecay::BlendForms(long i, double q, double logQ) const {
  const double magnitude = std::exp(Horner(cubics_[i], logQ - logT_[i]));
  return {b_[i] < 0.0 ? -magnitude : magnitude, Horner(linCubics_[i], q - t_[i])};
}

double LogLogDecay::ColumnAtPoint(const Curve& column, const Point& p) const {
  if (p.interval < 0) return 0.0;
  if (!logInterval_[p.interval]) return LinHermite(column, p.interval, p.q);
  // d exp(h(ln q)) / dm = b(q) dh / dm, with b(q) in the log form of this interval.
  const double w = weight_[p.interval];
  // With weight 1, p.value is the log form itself, which saves the exponential; in a blended
  // interval it is already the mix, so both forms are computed anew below.
  if (w == 1.0) return p.value * LogHermite(column, p.interval, p.logQ);
  // A blended interval: w b_log + (1 - w) b_lin, with the weight's change.
  const std::array<double, 2> forms = BlendForms(p.interval, p.q, p.logQ);
  return w * forms[0] * LogHermite(column, p.interval, p.logQ) + (1.0 - w) * LinHermite(column, p.interval, p.q) +
         (forms[0] - forms[1]) * column.weight[p.interval];
}

namespace {

// Interval -1 marks an entry no point has touched yet.
constexpr LogLogDecay::ColumnForm::Entry kEmptyEntry{-1, LogLogDecay::ColumnForm::Part::kForm, 0.0, 0.0, 0.0, 0.0};

void Accumulate(LogLogDecay::ColumnForm::Entry& e, const std::array<double, 4>& basis, double scale) {
  e.value0 += scale * basis[0];
  e.value1 += scale * basis[1];
  e.slope0 += scale * basis[2];
  e.slope1 += scale * basis[3];
}

}  // namespace

// Keeps a reference to the decay, which must outlive the builder.
LogLogDecay::ColumnFormBuilder::ColumnFormBuilder(const LogLogDecay& decay)
    : decay_(decay), scratch_(decay.t_.size() > 1 ? decay.t_.size() - 1 : 0, kEmptyEntry) {
  if (decay.blended_) {
    linear_.assign(scratch_.size(), kEmptyEntry);
    weights_.assign(scratch_.size(), kEmptyEntry);
  }
}

void LogLogDecay::ColumnFormBuilder::AddPoint(const Point& p, double weight) {
  if (p.interval < 0 || weight == 0.0) return;
  const long i = p.interval;
  const bool log = decay_.logInterval_[i];
  const std::vector<double>& x = log ? decay_.logT_ : decay_.t_;
  ColumnForm::Entry& e = scratch_[i];
  // Only the first point in an interval registers it, so Close emits each interval once.
  if (e.interval < 0) {
    e.interval = static_cast<std::int32_t>(i);
    touched_.push_back(i);
  }
  // The Hermite basis of the interval at the point; in log form times b(q), as ColumnAtPoint.
  const std::array<double, 4> basis = HermiteBasis(x[i + 1] - x[i], (log ? p.logQ : p.q) - x[i]);
  const double w = decay_.weight_[i];
  if (!log || w == 1.0) {
    Accumulate(e, basis, log ? weight * p.value : weight);
    return;
  }
  // For weight 3, w 0.25 and forms 2.0 and 1.8, the log basis is scaled by 1.5, the linear basis
  // by 2.25, and the weight coefficient grows by 0.6.
  const std::array<double, 2> forms = decay_.BlendForms(i, p.q, p.logQ);
  Accumulate(e, basis, weight * w * forms[0]);
  Accumulate(linear_[i], HermiteBasis(decay_.t_[i + 1] - decay_.t_[i], p.q - decay_.t_[i]), weight * (1.0 - w));
  weights_[i].value0 += weight * (forms[0] - forms[1]);
}

void LogLogDecay::ColumnFormBuilder::Close(ColumnForm& form) {
  for (long i : touched_) {
    form.entries.push_back(scratch_[i]);
    scratch_[i] = kEmptyEntry;
    const double w = decay_.weight_[i];
    // The same condition under which AddPoint fills the side arrays, which stay empty when nothing
    // blends.
    if (w > 0.0 && w < 1.0) {
      for (auto [part, parts] :
           {std::pair{ColumnForm::Part::kLinear, &linear_}, std::pair{ColumnForm::Part::kWeight, &weights_}}) {
        ColumnForm::Entry entry = (*parts)[i];
        // AddPoint adds only coefficients to the side entries, so their interval and part are set
        // here.
        entry.interval = static_cast<std::int32_t>(i);
        entry.part = part;
        form.entries.push_back(entry);
        (*parts)[i] = kEmptyEntry;
      }
    }
  }
  touched_.clear();
}

double LogLogDecay::ColumnFormValue(const Curve& c, const ColumnForm::Entry* begin,
                                    const ColumnForm::Entry* end) const {
  double sum = 0.0;
  for (const ColumnForm::Entry* e = begin; e != end; ++e) {
    const long i = e->interval;
    if (e->part == ColumnForm::Part::kWeight) {
      sum += e->value0 * c.weight[i];
      continue;
    }
    // A kForm entry follows its interval's form, while kLinear reads the linear nodes even though
    // its interval counts as log.
    const bool log = e->part == ColumnForm::Part::kForm && logInterval_[i];
    const std::vector<double>& v = log ? c.logValue : c.linValue;
    const std::vector<double>& s = log ? c.logSlope : c.linSlope;
    sum += e->value0 * v[i] + e->value1 * v[i + 1] + e->slope0 * s[i] + e->slope1 * s[i + 1];
  }
  return sum;
}

}  // namespace inversion

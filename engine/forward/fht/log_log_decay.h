// Interpolation and time derivative of a sampled decay b(t_i) in log-log form: where b keeps its sign
// over an interval, ln|b| is interpolated as a cubic Hermite curve in ln t, with node slopes from
// differences of ln|b| in ln t (the widest centred stencil of up to seven points over which the sign
// holds, else one-sided), so power laws b = C t^p are reproduced exactly and -db/dt = -(b / t) d ln|b| / d ln t
// carries no bias; the wide stencil also keeps the early step-off (b near a constant) accurate. Across a sign
// change or a zero, and next to one (where the local power |t b' / b| at a node of the interval exceeds 7.5), the
// linear form (cubic Hermite in t, three-point slopes within Fritsch and Carlson's monotone limits) is used,
// and the nodes beside it take their log slopes from it, so the curve's slope stays continuous. Between the
// powers 5 and 7.5 an interval blends the two forms with a weight that goes smoothly from the log form to
// the linear one, and so do its nodes' slopes and the stencils that reach into it: the curve moves
// continuously with the samples. Derivative columns db/dm go through the linearisation of the same
// operations (the weights' included), so a Jacobian stays the derivative of the data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace inversion {

class LogLogDecay {
 public:
  // times increasing; only intervals of positive times use the log form. Missing values count as 0.
  LogLogDecay(const std::vector<double>& times, const std::vector<double>& values);

  // Node values, slopes in ln t for the log form and in t for the linear form, of one series.
  struct Curve {
    std::vector<double> logValue;  // ln|b| for the decay itself, column / b for a column
    std::vector<double> linValue;
    std::vector<double> logSlope;
    std::vector<double> linSlope;
    std::vector<double> weight;  // per interval: the log form's weight, its derivative for a column
  };

  // The curve of a derivative column (one value per time) for ColumnAt and ColumnNegatedDerivative.
  Curve Column(const std::vector<double>& column) const;

  // b(q), or `outside` when q lies outside [t_0, t_last] or there are fewer than two samples.
  double At(double q, double outside) const;
  // d b(q) / dm for the column's curve, `outside` as for At.
  double ColumnAt(const Curve& column, double q, double outside) const;

  // What At found at one query, for evaluating many columns there: ColumnAt(column, q, 0) equals
  // ColumnAtPoint(column, PointAt(q)) (a cubic, no logarithm or exponential).
  struct Point {
    long interval = -1;  // -1 outside
    double q = 0.0;
    double logQ = 0.0;
    double value = 0.0;  // b(q), 0 outside
  };
  Point PointAt(double q) const;
  double ColumnAtPoint(const Curve& column, const Point& point) const;

  // A weighted sum of column values at many points, sum_p weight_p ColumnAtPoint(column, point_p), as a linear
  // form in the column's node values and slopes: a column then costs four products per interval the points
  // touch. AddPoint accumulates into a scratch of one entry per interval; Close moves it into the form.
  struct ColumnForm {
    // An interval's own form; in a blended interval also its linear part and the coefficient (value0) of the
    // derivative of its weight.
    enum class Part : char { kForm, kLinear, kWeight };
    struct Entry {
      std::int32_t interval;
      Part part;
      double value0, value1, slope0, slope1;  // coefficients of the interval's end nodes
    };
    std::vector<Entry> entries;
  };
  class ColumnFormBuilder {
   public:
    explicit ColumnFormBuilder(const LogLogDecay& decay);
    void AddPoint(const Point& point, double weight);
    // Appends the accumulated entries to `form` and clears the scratch.
    void Close(ColumnForm& form);

   private:
    const LogLogDecay& decay_;
    std::vector<ColumnForm::Entry> scratch_;  // one per interval
    std::vector<ColumnForm::Entry> linear_;   // the linear parts of blended intervals
    std::vector<ColumnForm::Entry> weights_;  // the weight coefficients of blended intervals
    std::vector<long> touched_;
  };
  // The form's value for one column: sum over entries of entry.begin .. entry.end.
  double ColumnFormValue(const Curve& column, const ColumnForm::Entry* begin, const ColumnForm::Entry* end) const;

  // -db/dt at every sample time (zeros for a single sample).
  std::vector<double> NegatedDerivative() const;
  std::vector<double> ColumnNegatedDerivative(const Curve& column) const;

 private:
  // The node weights, log values, stencils and slope limits of the current log intervals.
  void PrepareIntervals();
  // `decay` is the decay's own curve when making a column's, null when making that one (which then keeps the
  // candidate slopes of its blended nodes).
  Curve MakeCurve(const std::vector<double>& logValue, const std::vector<double>& linValue, const Curve* decay,
                  std::vector<std::array<double, 4>>* candidates) const;
  // The log and the linear form of a blended interval at q.
  std::array<double, 2> BlendForms(long i, double q, double logQ) const;
  // Interval holding q (logQ its logarithm when q > 0), or -1 outside.
  long IntervalOf(double q, double logQ) const;
  double LogHermite(const Curve& c, long i, double logQ) const;
  double LinHermite(const Curve& c, long i, double q) const;

  std::vector<double> t_;
  std::vector<double> logT_;
  double inverseLogStep_ = 0.0;  // 1 / mean step of ln t, for finding intervals; 0 without positive times
  std::vector<double> b_;
  std::vector<char> logInterval_;   // interval i = [t_i, t_i+1] in log form, wholly or blended
  std::vector<double> weight_;      // the log form's weight on interval i: 1 log, 0 linear, else blended
  std::vector<double> nodeWeight_;  // product of the weights of the intervals touching node i
  // Node i's normalised power (1 at the log form's limit), its weight and the weight's derivative in it.
  std::vector<double> power_, powerWeight_, powerWeightSlope_;
  std::vector<double> powerLimit_;  // the local power that the normalised power 1 stands for
  std::vector<double> threePoint_;  // the samples' three-point slopes in t
  bool blended_ = false;            // some interval or stencil blends
  std::vector<double> logValue_;    // ln|b_i| at nodes touching a log interval, else 0
  enum : char { kSlopeKept, kSlopeZero, kSlopeLeft, kSlopeRight };
  std::vector<char> linLimit_;  // limit of node i's linear slope (3 x the left or right secant)
  static constexpr std::size_t kStencilSize = 7;
  std::vector<unsigned char> stencilHalfWidth_;  // r of node i's centred stencil of 2r + 1 points
  std::vector<double> stencilWeights_;           // its derivative weights, kStencilSize per node
  std::vector<double> innerWeights_;             // the 5-point weights of a blended 7-point stencil
  std::vector<char> blendNode_;                  // node i's log slope blends stencils or forms
  // The slopes a blended node's log slope blends, narrowest stencil first, and their blend (the decay's own).
  std::vector<std::array<double, 4>> candidates_;
  Curve curve_;
  std::vector<std::array<double, 4>> cubics_;  // the curve's cubic per interval, in powers of q - t_i or ln q - ln t_i
  std::vector<std::array<double, 4>> linCubics_;  // the linear form's cubic of a blended interval
};

// Replaces the response by -db/dt on its time grid and every column (when given) by the matching
// linearisation. Values missing at the end of the response or a column count as zeros.
void DifferentiateOverTimeGrid(const std::vector<double>& times, std::vector<double>& response,
                               std::vector<std::vector<double>>* columns);

}  // namespace inversion

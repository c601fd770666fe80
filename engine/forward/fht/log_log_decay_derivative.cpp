/*
 * Turns a decay and its parameter columns into negated time derivatives, choosing at each node
 * between a log-log slope rescaled by value over time and a plain linear slope.
 */
#include "engine/forward/fht/log_log_decay.h"

// -db/dt on the decay's own time grid, from the node slopes of its curves.
namespace inversion {

std::vector<double> LogLogDecay::NegatedDerivative() const {
  const size_t n = t_.size();
  std::vector<double> d(n, 0.0);
  if (n < 2) return d;
  for (size_t i = 0; i < n; ++i) {
    // With b_ 0.25, t_ 2 and log slope -2 this gives 0.25, which is 2 / t^3, the negated slope of
    // t^-2.
    d[i] = nodeWeight_[i] > 0.0 ? -(b_[i] / t_[i]) * curve_.logSlope[i] : -curve_.linSlope[i];
  }
  return d;
}

std::vector<double> LogLogDecay::ColumnNegatedDerivative(const Curve& column) const {
  const size_t n = t_.size();
  std::vector<double> d(n, 0.0);
  if (n < 2) return d;
  for (size_t i = 0; i < n; ++i) {
    // Product rule on b_ * logSlope / t_: the column changes both the value and its slope.
    d[i] = nodeWeight_[i] > 0.0 ? -(column.linValue[i] * curve_.logSlope[i] + b_[i] * column.logSlope[i]) / t_[i]
                                : -column.linSlope[i];
  }
  return d;
}

void DifferentiateOverTimeGrid(const std::vector<double>& times, std::vector<double>& response,
                               std::vector<std::vector<double>>* columns) {
  response.resize(times.size(), 0.0);
  const LogLogDecay decay(times, response);
  if (columns != nullptr) {
    for (auto& c : *columns) c = decay.ColumnNegatedDerivative(decay.Column(c));
  }
  response = decay.NegatedDerivative();
}

}  // namespace inversion

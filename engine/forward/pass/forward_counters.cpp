/*
 * Keeps one set of atomic tallies that many threads can raise without a lock; relaxed ordering is
 * enough because no other data is published through them.
 */
#include "engine/forward/pass/forward_counters.h"

#include <chrono>

namespace inversion {

ForwardEvaluationCounters& GlobalForwardCounters() {
  static ForwardEvaluationCounters counters;
  return counters;
}

void ResetForwardCounters() {
  ForwardEvaluationCounters& c = GlobalForwardCounters();
  c.with_derivatives = 0;
  c.with_derivatives_seconds = 0.0;
  c.without_derivatives = 0;
  c.without_derivatives_seconds = 0.0;
  c.gate_integrations = 0;
}

void AtomicAdd(std::atomic<double>& total, double value) {
  double expected = total.load(std::memory_order_relaxed);
  // A failed exchange puts the current total into expected, so the next try adds to that and no
  // concurrent addition is lost.
  while (!total.compare_exchange_weak(expected, expected + value, std::memory_order_relaxed)) {
  }
}

double SteadySeconds() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(ns.count()) * 1e-9;
}

}  // namespace inversion

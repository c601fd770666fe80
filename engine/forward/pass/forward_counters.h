// Process-wide counts of forward evaluations, shared by every forward pass and worker thread. The
// inversion driver zeroes them at the start of each evaluation phase and reports them afterwards.
#pragma once

#include <atomic>
#include <cstdint>

namespace inversion {

struct ForwardEvaluationCounters {
  std::atomic<std::uint64_t> with_derivatives{0};
  std::atomic<double> with_derivatives_seconds{0.0};
  std::atomic<std::uint64_t> without_derivatives{0};
  std::atomic<double> without_derivatives_seconds{0.0};
  std::atomic<std::uint64_t> gate_integrations{0};
};

// The one instance of the process.
ForwardEvaluationCounters& GlobalForwardCounters();

// Sets all five counters to 0.
void ResetForwardCounters();

// Adds `value` to `total` by a compare-and-swap loop.
void AtomicAdd(std::atomic<double>& total, double value);

// Four running totals (seconds) of one forward pass, logged when the Laplace solver is selected.
struct ForwardTiming {
  std::atomic<double> raw_forward{0.0};
  std::atomic<double> repetition{0.0};
  std::atomic<double> convolution{0.0};
  std::atomic<double> matrix_ops{0.0};
};

// Seconds of a steady clock since an arbitrary epoch (nanoseconds x 1e-9).
double SteadySeconds();

}  // namespace inversion

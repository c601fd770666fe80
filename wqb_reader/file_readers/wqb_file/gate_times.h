// Choices and result of Datastack::get_gate_times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "wqb_reader/file_readers/wqb_file/time.h"

namespace wqb::wqb_file {

// Which gates: every stored raw transient, the stacked or the tapered gates.
enum class GateData { raw, stacked, tapered };

// first_gate: relative, raw transients all on one time base;
// datastack_start: relative, each raw transient one period later;
// absolute: from the datastack's GPS start time, shifted like datastack_start.
enum class TimeReference { first_gate, datastack_start, absolute };

// Microseconds, seconds, or calendar times (absolute reference only).
enum class TimeUnit { us, s, datetime };

// Flat ({gates}) or one row per transient ({rows, gates}), row-major.
// Elements: calendar times for datetime; 64-bit integers (truncated toward
// zero) for raw gates in microseconds; doubles otherwise.
struct GateTimes {
  std::vector<std::size_t> shape;
  std::variant<std::vector<double>, std::vector<std::int64_t>, std::vector<Timestamp>> values;

  template <class T>
  const std::vector<T>& as() const {
    return std::get<std::vector<T>>(values);
  }
};

}  // namespace wqb::wqb_file

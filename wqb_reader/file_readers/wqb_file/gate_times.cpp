// Datastack::get_gate_times: gate centre times from the header's gate layout
// for the datastack's moment (HIMO: HM_, else LM_) and channel (A or B).
#include <cmath>
#include <string>

#include "wqb_reader/file_readers/wqb_file/datastack.h"
#include "wqb_reader/file_readers/wqb_file/errors.h"
#include "wqb_reader/file_readers/wqb_file/header.h"

namespace wqb::wqb_file {
namespace {

// The pointers borrow vectors of the Header, so a layout must not outlive the header it was made
// from.
struct GateLayout {
  std::int64_t period = 0;   // µs
  std::int64_t on_time = 0;  // µs
  const std::vector<std::int64_t>* opening = nullptr;
  const std::vector<std::int64_t>* closing = nullptr;
  const std::vector<double>* centre = nullptr;  // processed centre times, µs
};

GateLayout layout_of(const Header& h, bool high, bool channel_a) {
  const auto& t = h.Timing;
  const auto& g = h.Gate;
  const auto& c = h.ProcessedGateTimes;
  if (high) {
    return channel_a ? GateLayout{t.HM_PeriodTime, t.HM_OnTime, &g.HM_ChA_GateIndex0, &g.HM_ChA_GateIndex1,
                                  &c.HM_ChA_CenterTime}
                     : GateLayout{t.HM_PeriodTime, t.HM_OnTime, &g.HM_ChB_GateIndex0, &g.HM_ChB_GateIndex1,
                                  &c.HM_ChB_CenterTime};
  }
  return channel_a ? GateLayout{t.LM_PeriodTime, t.LM_OnTime, &g.LM_ChA_GateIndex0, &g.LM_ChA_GateIndex1,
                                &c.LM_ChA_CenterTime}
                   : GateLayout{t.LM_PeriodTime, t.LM_OnTime, &g.LM_ChB_GateIndex0, &g.LM_ChB_GateIndex1,
                                &c.LM_ChB_CenterTime};
}

// Centre times from the sample indexes, in gate order. Sample index 1 lies
// at -T, so time zero lies T after the first sample.
std::vector<double> centre_times_from_indexes(const GateLayout& layout, double rate) {
  const auto& opening = *layout.opening;
  const auto& closing = *layout.closing;
  // The two lists are paired by position below, so unequal lengths would read past the shorter
  // one.
  if (opening.size() != closing.size()) {
    throw ValueError("The header gives " + std::to_string(opening.size()) + " gate opening and " +
                     std::to_string(closing.size()) + " gate closing sample indexes.");
  }
  // Written as a negation so that NaN is refused along with zero and negative rates.
  if (!(rate > 0.0)) throw ValueError("The sample rate of the header must be a positive number of MHz.");
  const double on_time = static_cast<double>(layout.on_time);
  std::vector<double> centre;
  centre.reserve(opening.size());
  for (std::size_t k = 0; k < opening.size(); ++k) {
    // Samples divided by MHz give microseconds. At 2 MHz with an on time of 100, index 1 gives 0 /
    // 2 - 100 = -100 and index 241 gives 240 / 2 - 100 = 20.
    const double open = static_cast<double>(opening[k] - 1) / rate - on_time;
    const double close = static_cast<double>(closing[k] - 1) / rate - on_time;
    // A gate that opens before time zero takes the arithmetic mean, since a product of mixed signs
    // has no real root. Later gates take the geometric mean: 20 to 30 µs gives the root of 600,
    // about 24.5, not 25.
    centre.push_back(open < 0 ? (open + close) / 2 : std::sqrt(open * close));
  }
  return centre;
}

// The first `rows` rows of gate times, row k from convert(t, k); later rows stay zero.
template <class T, class Convert>
std::vector<T> rows_of(std::size_t total, std::size_t rows, const std::vector<double>& gates, Convert convert) {
  // Elements start value-initialised, so rows that are not filled hold 0, or the epoch for
  // calendar times. The total must cover rows times gates; the caller's checks on columns and
  // transients see to that.
  std::vector<T> out(total);
  for (std::size_t k = 0; k < rows; ++k) {
    // Row-major: with 3 gates, gate 1 of row 2 lands at index 2 * 3 + 1 = 7.
    for (std::size_t i = 0; i < gates.size(); ++i) out[k * gates.size() + i] = convert(gates[i], k);
  }
  return out;
}

}  // namespace

// Works in three stages: pick the centre times for the wanted gates, check that the record and the
// choices fit together, then add a time base per row and convert to the unit. Stacked and tapered
// gates use a single row; raw gates use one per counted transient.
GateTimes Datastack::get_gate_times(const Header& header, GateData stack_type, TimeReference time_reference,
                                    TimeUnit unit) const {
  // Any channel other than "A" is taken as channel B.
  const GateLayout layout = layout_of(header, HIMO, Channel == "A");
  const bool header_tapered = stack_type_has(header.stack_type, '3');
  std::vector<double> gates = *layout.centre;
  switch (stack_type) {
    case GateData::tapered:
      if (TaperedData.empty()) throw ValueError("Cannot get tapered gate times, without taperedData");
      // Times set by the caller win over the header's, and they make a header without tapering
      // acceptable.
      if (tapered_gate_times) {
        gates = *tapered_gate_times;
      } else if (!header_tapered) {
        throw ValueError("tapered gate times is not in object, or in header");
      }
      break;
    case GateData::stacked:
      if (RawStackData.empty()) throw ValueError("Cannot get Stacked gate times without RawStackData");
      // With tapering the header's centre times belong to the tapered gates, so the untapered ones
      // are computed from the sample indexes. Without it the header's times are used directly.
      if (header_tapered) gates = centre_times_from_indexes(layout, header.InstrumentInfo.SampleRateInMHz);
      break;
    case GateData::raw:
      if (RawData.empty()) throw ValueError("Cannot get raw gate times without RawData");
      if (header_tapered) gates = centre_times_from_indexes(layout, header.InstrumentInfo.SampleRateInMHz);
      break;
  }

  const bool absolute = time_reference == TimeReference::absolute;
  if (!absolute && unit == TimeUnit::datetime) {
    throw ValueError("unit cannot be datetime when time is relative to start");
  }
  // The start time is dereferenced below without a further test.
  if (absolute && !GPS.StartTime()) throw ValueError("GPS.StartTime of datastack is None");

  std::size_t rows = 1;
  GateTimes result;
  if (stack_type == GateData::raw) {
    if (!RawData.is_2d()) {
      throw ValueError("Raw gate times need raw data of two or more gates, one row per transient.");
    }
    if (RawData.columns() != gates.size()) {
      throw ValueError("The header gives " + std::to_string(gates.size()) + " gate times for raw data of " +
                       std::to_string(RawData.columns()) + " gates.");
    }
    // More rows than are stored would make rows_of write past the output.
    if (NTransients > RawData.rows()) {
      throw ValueError("The datastack counts " + std::to_string(NTransients) + " transients but holds " +
                       std::to_string(RawData.rows()) + " rows of raw data.");
    }
    // May be less than the stored rows: with 3 counted and 5 stored, the shape stays {5, gates}
    // and the last two rows are left unfilled. Zero is fine too, as the base loops start at 1.
    rows = static_cast<std::size_t>(NTransients);
    result.shape = RawData.shape;
  } else {
    result.shape = {gates.size()};
  }
  const std::size_t total = stack_type == GateData::raw ? RawData.values.size() : gates.size();
  // Row k starts from the time base S_k: S_0 is 0 (relative) or the GPS start
  // time; each further raw transient adds one period, except for first_gate.
  const bool shifted = time_reference != TimeReference::first_gate;
  const bool integers = stack_type == GateData::raw && unit == TimeUnit::us;

  if (!absolute) {
    // The step is in the unit of the result: a period of 1000 µs is 1000 in microseconds and 0.001
    // in seconds.
    const double step = !shifted              ? 0.0
                        : unit == TimeUnit::s ? static_cast<double>(layout.period) / 1000000
                                              : static_cast<double>(layout.period);
    std::vector<double> base(rows, 0.0);
    for (std::size_t k = 1; k < rows; ++k) base[k] = base[k - 1] + step;
    // For a gate at 20 µs, row 2 and a period of 1000 µs this gives 2020, or 0.00202 in seconds.
    // The integer form truncates only after the base is added.
    auto value = [&](double t, std::size_t k) { return (unit == TimeUnit::s ? t / 1000000 : t) + base[k]; };
    if (integers) {
      result.values = rows_of<std::int64_t>(total, rows, gates,
                                            [&](double t, std::size_t k) { return truncated_integer(value(t, k)); });
    } else {
      result.values = rows_of<double>(total, rows, gates, value);
    }
    return result;
  }

  std::vector<Timestamp> base(rows, *GPS.StartTime());
  for (std::size_t k = 1; k < rows; ++k) {
    std::int64_t next = 0;
    // The overflow test comes first, so the range tests judge a true sum and not a wrapped one.
    // Each base builds on the previous one, which has already passed, or on the GPS start for row
    // 1.
    if (__builtin_add_overflow(base[k - 1].time_since_epoch().count(), layout.period, &next) ||
        Timestamp{std::chrono::microseconds(next)} < earliest_time() ||
        Timestamp{std::chrono::microseconds(next)} > latest_time()) {
      throw ValueError("The raw transients of the datastack run past the years 1 to 9999.");
    }
    base[k] = Timestamp{std::chrono::microseconds(next)};
  }
  // Seconds and microseconds below are both derived from this calendar time, so the three units
  // describe the same instants.
  auto at = [&](double t, std::size_t k) { return shifted_time(base[k], t); };
  switch (unit) {
    case TimeUnit::datetime:
      result.values = rows_of<Timestamp>(total, rows, gates, at);
      break;
    case TimeUnit::s:
      result.values =
          rows_of<double>(total, rows, gates, [&](double t, std::size_t k) { return posix_seconds(at(t, k)); });
      break;
    case TimeUnit::us:
      if (integers) {
        result.values = rows_of<std::int64_t>(total, rows, gates, [&](double t, std::size_t k) {
          return truncated_integer(posix_seconds(at(t, k)) * 1000000);
        });
      } else {
        result.values = rows_of<double>(total, rows, gates,
                                        [&](double t, std::size_t k) { return posix_seconds(at(t, k)) * 1000000; });
      }
      break;
  }
  return result;
}

}  // namespace wqb::wqb_file

/*
 * Checks Datastack::get_gate_times on headers and datastacks built in memory, without any file.
 * Gate centres come from sample indexes when the stack type has the digit 3, and otherwise from
 * the processed centres in the header. They are then moved to the requested time reference and
 * converted to the requested unit, with raw data getting one row per transient. The later tests
 * cover the order of the error checks and inputs whose shapes or numbers do not fit together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "wqb_reader/file_readers/wqb_file/datastack.h"
#include "wqb_reader/file_readers/wqb_file/errors.h"
#include "wqb_reader/file_readers/wqb_file/header.h"

namespace wqb::wqb_file {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using GD = GateData;
using TR = TimeReference;
using TU = TimeUnit;

// Sample rate 4 MHz, on time 1000 us: sample index i lies at (i - 1) / 4 - 1000 us.
Header worked_header(std::uint64_t stack_type = 123) {
  // For index 3997 the formula gives 3996 / 4 - 1000 = -1 us, and for 4041 it gives 4040 / 4 -
  // 1000 = 10 us. The sample rate is not set here but comes from the default in InstrumentInfo.
  Header h;
  h.stack_type = stack_type;
  h.Timing.LM_OnTime = 1000;
  h.Timing.LM_PeriodTime = 5000;
  h.Gate.LM_ChA_GateIndex0 = {3997, 4005};  // opening at -1 and 1 us
  h.Gate.LM_ChA_GateIndex1 = {4009, 4041};  // closing at 2 and 10 us
  return h;
}

FloatArray floats(std::vector<std::size_t> shape) {
  FloatArray a;
  std::size_t n = 1;
  for (auto s : shape) n *= s;
  a.shape = std::move(shape);
  // The values are arbitrary, since the gate times depend on the shapes of the blocks only.
  a.values.assign(n, 1.f);
  return a;
}

Datastack worked_datastack() {
  Datastack d;
  d.RawStackData = floats({2});
  d.RawData = floats({2, 2});
  d.TaperedData = floats({2});
  d.NTransients = 2;
  // With a start at the epoch, absolute times in microseconds can be compared directly with times
  // relative to the start.
  d.GPS.Start.Time = Timestamp{};
  return d;
}

// Catches ValueError alone; an exception of another type escapes and fails the test.
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const ValueError& e) {
    return e.what();
  }
  return "no error";
}

const double kSqrt10 = std::sqrt(10.0);  // centre of a gate from 1 to 10 us: the geometric mean

TEST(GateTimes, StackedCentresFromSampleIndexes) {
  const Datastack d = worked_datastack();
  const Header h = worked_header();
  // The first gate opens before zero, where a geometric mean is of no use, so its centre is the
  // arithmetic mean (-1 + 2) / 2 = 0.5. The second, from 1 to 10 us, gives the square root of 10.
  EXPECT_EQ(d.get_gate_times(h, GD::stacked, TR::datastack_start, TU::us).as<double>(),
            (std::vector<double>{0.5, 3.1622776601683795}));
  EXPECT_EQ(kSqrt10, 3.1622776601683795);
  // The first gate's own centre is not subtracted under first_gate: it stays at 0.5 us. For
  // stacked data this reference and datastack_start give the same times.
  EXPECT_EQ(d.get_gate_times(h, GD::stacked, TR::first_gate, TU::s).as<double>(),
            (std::vector<double>{5e-07, 3.1622776601683796e-06}));
  Header at_zero = h;
  // Zero belongs to the geometric case: a gate from 0 to 5 us has its centre at sqrt(0 * 5) = 0,
  // not at 2.5.
  at_zero.Gate.LM_ChA_GateIndex0 = {4001};  // opens exactly at 0
  at_zero.Gate.LM_ChA_GateIndex1 = {4021};
  EXPECT_EQ(d.get_gate_times(at_zero, GD::stacked, TR::first_gate, TU::us).as<double>(), (std::vector<double>{0.0}));
  Header reversed = h;  // gates keep their own order, also when it is not the order in time
  std::swap(reversed.Gate.LM_ChA_GateIndex0[0], reversed.Gate.LM_ChA_GateIndex0[1]);
  std::swap(reversed.Gate.LM_ChA_GateIndex1[0], reversed.Gate.LM_ChA_GateIndex1[1]);
  EXPECT_EQ(d.get_gate_times(reversed, GD::stacked, TR::first_gate, TU::us).as<double>(),
            (std::vector<double>{kSqrt10, 0.5}));
  Header none = h;  // no indexes for this moment and channel
  // Missing indexes give an empty result rather than an error, even though the stacked block holds
  // two values.
  none.Gate = {};
  EXPECT_TRUE(d.get_gate_times(none, GD::stacked, TR::first_gate, TU::us).as<double>().empty());
}

TEST(GateTimes, MomentAndChannelChooseTheHeaderFields) {
  Header h;
  h.stack_type = 12;
  h.ProcessedGateTimes.LM_ChA_CenterTime = {1};
  h.ProcessedGateTimes.LM_ChB_CenterTime = {2};
  h.ProcessedGateTimes.HM_ChA_CenterTime = {3};
  h.ProcessedGateTimes.HM_ChB_CenterTime = {4};
  Datastack d = worked_datastack();
  // Each field holds a different centre, so the result names the field that was read. The "X" row
  // shows that a channel other than "A" is treated as B.
  const std::tuple<bool, const char*, double> cases[] = {
      {false, "A", 1}, {false, "B", 2}, {true, "A", 3}, {true, "B", 4}, {true, "X", 4}};
  for (const auto& [high, channel, centre] : cases) {
    d.HIMO = high;
    d.Channel = channel;
    EXPECT_EQ(d.get_gate_times(h, GD::stacked, TR::first_gate, TU::us).as<double>(), (std::vector<double>{centre}));
  }
}

TEST(GateTimes, WithoutTheTaperedDigitTheProcessedCentresStand) {
  // The sample indexes are still in this header, but without the digit 3 they are ignored;
  // otherwise 0.5 and 3.16 would come out.
  Header h = worked_header(12);
  h.ProcessedGateTimes.LM_ChA_CenterTime = {10.0, 20.0};
  const Datastack d = worked_datastack();
  EXPECT_EQ(d.get_gate_times(h, GD::stacked, TR::datastack_start, TU::us).as<double>(),
            (std::vector<double>{10.0, 20.0}));
  EXPECT_EQ(d.get_gate_times(h, GD::stacked, TR::datastack_start, TU::s).as<double>(),
            (std::vector<double>{1e-05, 2e-05}));
}

TEST(GateTimes, RawRowsShiftByOnePeriodPerTransient) {
  const Datastack d = worked_datastack();
  const Header h = worked_header();
  const auto shifted = d.get_gate_times(h, GD::raw, TR::datastack_start, TU::us);
  EXPECT_EQ(shifted.shape, (std::vector<std::size_t>{2, 2}));
  // Raw times in microseconds are whole numbers: 0.5 and 3.16 become 0 and 3, and the second
  // transient lies one period of 5000 us later.
  EXPECT_EQ(shifted.as<std::int64_t>(), (std::vector<std::int64_t>{0, 3, 5000, 5003}));
  // Relative to the first gate each transient starts anew, so no period is added and the rows are
  // equal.
  EXPECT_EQ(d.get_gate_times(h, GD::raw, TR::first_gate, TU::us).as<std::int64_t>(),
            (std::vector<std::int64_t>{0, 3, 0, 3}));
  EXPECT_EQ(d.get_gate_times(h, GD::raw, TR::absolute, TU::us).as<std::int64_t>(),
            (std::vector<std::int64_t>{0, 3, 5000, 5003}));
  // In seconds the raw times are floating-point, so the fractions of a microsecond lost above are
  // kept.
  EXPECT_EQ(d.get_gate_times(h, GD::raw, TR::datastack_start, TU::s).as<double>(),
            (std::vector<double>{5e-07, 3.1622776601683796e-06, 5e-07 + 0.005, 3.1622776601683796e-06 + 0.005}));
  Header processed = worked_header(12);
  // A negative centre tells truncation from rounding down: -2.7 becomes -2, where a floor would
  // give -3.
  processed.ProcessedGateTimes.LM_ChA_CenterTime = {-2.7, 2.9};
  EXPECT_EQ(d.get_gate_times(processed, GD::raw, TR::first_gate, TU::us).as<std::int64_t>(),
            (std::vector<std::int64_t>{-2, 2, -2, 2}));  // truncated toward zero
  const auto times = d.get_gate_times(h, GD::raw, TR::absolute, TU::datetime).as<Timestamp>();
  EXPECT_EQ(times[3], Timestamp{5003us});
}

TEST(GateTimes, AbsoluteTimesRoundToWholeMicrosecondsHalvesToEven) {
  Header h = worked_header(12);
  h.ProcessedGateTimes.LM_ChA_CenterTime = {0.5, 1.5, 2.5, -1.5, 3.1622776601683795};
  Datastack d = worked_datastack();
  // Rounding to the even neighbour takes 0.5 to 0 but 1.5 to 2, and 2.5 also to 2.
  EXPECT_EQ(d.get_gate_times(h, GD::stacked, TR::absolute, TU::us).as<double>(),
            (std::vector<double>{0.0, 2.0, 2.0, -2.0, 3.0}));
  // The rounding to microseconds comes before the change of unit, so absolute seconds lose the
  // fraction too: 3.16 us becomes 3e-06.
  EXPECT_EQ(d.get_gate_times(h, GD::stacked, TR::absolute, TU::s).as<double>()[4], 3e-06);
  // Without further arguments the times are absolute and come as timestamps.
  EXPECT_EQ(d.get_gate_times(h, GD::stacked).as<Timestamp>()[1], Timestamp{2us});
  d.GPS.Start.Time = sys_days{2023y / March / 15} + 12h;
  // The start is 1678881600 s after the epoch, and the centre of -1.5 us rounds to -2 us, hence
  // the value just below it.
  EXPECT_EQ(d.get_gate_times(h, GD::stacked, TR::absolute, TU::s).as<double>()[3], 1678881599.999998);
}

TEST(GateTimes, TaperedTimesComeFromTheRecordOrTheHeader) {
  Header h = worked_header(12);
  h.ProcessedGateTimes.LM_ChA_CenterTime = {7.0};
  Datastack d = worked_datastack();
  // The record's own tapered times are taken whatever the stack type, here 12; 100 us become 1e-4
  // s.
  d.tapered_gate_times = std::vector<double>{100.0, 200.0};
  EXPECT_EQ(d.get_gate_times(h, GD::tapered, TR::first_gate, TU::s).as<double>(), (std::vector<double>{1e-4, 2e-4}));
  d.tapered_gate_times.reset();
  // The header does hold a centre of 7.0, but with type 12 it does not count for tapered data.
  // Changing the type to 13 below is enough to make it usable.
  EXPECT_EQ(message_of([&] { d.get_gate_times(h, GD::tapered, TR::first_gate, TU::us); }),
            "tapered gate times is not in object, or in header");
  h.stack_type = 13;
  EXPECT_EQ(d.get_gate_times(h, GD::tapered, TR::first_gate, TU::us).as<double>(), (std::vector<double>{7.0}));
}

TEST(GateTimes, ErrorsInTheirOrder) {
  const Header h = worked_header();
  const Datastack full = worked_datastack();
  Datastack empty = full;
  empty.RawStackData = {};
  empty.RawData = {};
  empty.TaperedData = {};
  empty.GPS = {};
  Datastack no_time = full;
  no_time.GPS = {};
  struct Case {
    const Datastack* d;
    GD data;
    TR reference;
    TU unit;
    const char* message;
  };
  // The cases with `empty` break several rules at once, so the message shows which check runs
  // first: missing data is reported ahead of a missing start time and ahead of an unsuitable unit.
  const Case cases[] = {
      {&empty, GD::tapered, TR::absolute, TU::datetime, "Cannot get tapered gate times, without taperedData"},
      {&empty, GD::stacked, TR::absolute, TU::datetime, "Cannot get Stacked gate times without RawStackData"},
      {&empty, GD::raw, TR::first_gate, TU::datetime, "Cannot get raw gate times without RawData"},
      {&no_time, GD::stacked, TR::absolute, TU::datetime, "GPS.StartTime of datastack is None"},
      {&full, GD::stacked, TR::first_gate, TU::datetime, "unit cannot be datetime when time is relative to start"},
      {&full, GD::raw, TR::datastack_start, TU::datetime, "unit cannot be datetime when time is relative to start"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of([&] { c.d->get_gate_times(h, c.data, c.reference, c.unit); }), c.message);
  }
  EXPECT_EQ(message_of([&] { no_time.get_gate_times(h); }), "GPS.StartTime of datastack is None");
}

TEST(GateTimes, LayoutsThatDisagreeAreRejected) {
  const Header h = worked_header();
  const auto rejects = [&](const Datastack& d, const Header& header, GD data) {
    EXPECT_THROW(d.get_gate_times(header, data, TR::datastack_start, TU::us), ValueError);
  };
  Datastack more_transients = worked_datastack();
  // A transient without a row of its own is an error, while a row without a transient is accepted,
  // as the end of this test shows.
  more_transients.NTransients = 3;  // only two rows
  rejects(more_transients, h, GD::raw);
  Datastack three_gates = worked_datastack();
  // Three columns cannot be matched with the two gate centres that the header yields.
  three_gates.RawData = floats({2, 3});
  rejects(three_gates, h, GD::raw);
  Datastack flat_raw = worked_datastack();
  flat_raw.RawData = floats({2});
  rejects(flat_raw, h, GD::raw);
  Header unequal = h;
  unequal.Gate.LM_ChA_GateIndex1.pop_back();
  rejects(worked_datastack(), unequal, GD::stacked);
  // NaN needs its own case because every ordered comparison with it is false, so a plain test for
  // rate <= 0 would let it through.
  for (double rate : {0.0, -4.0, std::nan("")}) {
    Header bad_rate = h;
    bad_rate.InstrumentInfo.SampleRateInMHz = rate;
    rejects(worked_datastack(), bad_rate, GD::stacked);
  }
  Header not_finite = worked_header(12);
  // Two centres match the two raw columns, so the rejection comes from the infinity, which has no
  // whole number of microseconds.
  not_finite.ProcessedGateTimes.LM_ChA_CenterTime = {std::numeric_limits<double>::infinity(), 1.0};
  rejects(worked_datastack(), not_finite, GD::raw);
  EXPECT_THROW(worked_datastack().get_gate_times(not_finite, GD::stacked, TR::absolute, TU::us), ValueError);
  Header long_period = h;  // rows that run past the calendar
  // The second row would start at the largest 64-bit value, and its gate at 3 us would go beyond
  // it.
  long_period.Timing.LM_PeriodTime = std::numeric_limits<std::int64_t>::max();
  EXPECT_THROW(worked_datastack().get_gate_times(long_period, GD::raw, TR::absolute, TU::us), ValueError);

  Datastack fewer_transients = worked_datastack();
  fewer_transients.NTransients = 1;  // the second row is not a transient's: it stays zero
  EXPECT_EQ(fewer_transients.get_gate_times(h, GD::raw, TR::datastack_start, TU::us).as<std::int64_t>(),
            (std::vector<std::int64_t>{0, 3, 0, 0}));
}

}  // namespace
}  // namespace wqb::wqb_file

// The system files shipped with the program must load without any warning
// and describe measurable systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/tests/test_support.h"

namespace wqb::protocol {
namespace {

using testing_support::warnings_of;

// Looks only at the folder itself, not below it, and the extension must match in case. A missing
// folder makes directory_iterator throw, so the test cannot pass by finding nothing.
std::vector<std::filesystem::path> shipped_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(QUARVEL_SOURCE_DIR) / "Systems_wqs")) {
    if (entry.path().extension() == ".wqs") files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes runs and their messages repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// Looks for a neighbouring pair whose left value is greater than or equal to the right one. Equal
// neighbours therefore fail, as in 1, 2, 2, while an empty or one-element list passes.
bool increasing(const std::vector<std::int64_t>& v) {
  return std::adjacent_find(v.begin(), v.end(), std::greater_equal<>()) == v.end();
}

// One moment's tables: raw gates inside the off time, tapering inside the
// raw gates, a waveform that rises from zero at -OnTime and ends at zero.
void check_moment(const std::string& system, const std::string& moment, std::int64_t on_time, std::int64_t period_time,
                  const std::vector<std::int64_t>& open, const std::vector<std::int64_t>& close,
                  std::int64_t gate_count, double tap_start, const std::vector<double>& wave_time,
                  const std::vector<double>& wave_amplitude) {
  SCOPED_TRACE(system + " " + moment);
  // A failed ASSERT leaves only this function, so the caller still checks the other moment and the
  // remaining files.
  ASSERT_FALSE(open.empty());
  EXPECT_EQ(static_cast<std::int64_t>(open.size()), gate_count);
  EXPECT_EQ(open.size(), close.size());
  EXPECT_TRUE(increasing(open));
  EXPECT_TRUE(increasing(close));
  for (std::size_t i = 0; i < open.size(); ++i) EXPECT_LT(open[i], close[i]);
  // Gate times at 4 MHz from the start of the on time, counted from turn-off.
  const double first_open = (static_cast<double>(open.front()) - 1) / 4 - static_cast<double>(on_time);
  // Indices start at 1 and four samples make one microsecond. Index 16801 with an on time of 4000
  // gives 16800 / 4 - 4000 = 200.
  const double last_close = (static_cast<double>(close.back()) - 1) / 4 - static_cast<double>(on_time);
  EXPECT_GT(first_open, 0.0);
  // Each half period holds one pulse and its off time: a period of 1000 with an on time of 200
  // leaves 300 for the gates.
  EXPECT_LT(last_close, static_cast<double>(period_time) / 2 - static_cast<double>(on_time));
  EXPECT_GT(tap_start, 0.0);
  // A start of 5 and an end of 200 give log10(40), about 1.6, and pass; an end of 150 gives about
  // 1.48 and fails.
  EXPECT_GE(std::log10(last_close / tap_start), 1.5);  // at least one and a half decades of tapered gates
  ASSERT_EQ(wave_time.size(), wave_amplitude.size());
  // Guarantees that the reads of the first, last and largest elements below have something to
  // read.
  ASSERT_GE(wave_time.size(), 3u);
  EXPECT_EQ(wave_time.front(), -static_cast<double>(on_time));
  EXPECT_EQ(wave_amplitude.front(), 0.0);
  EXPECT_EQ(wave_amplitude.back(), 0.0);
  EXPECT_EQ(*std::max_element(wave_amplitude.begin(), wave_amplitude.end()), 1.0);
  EXPECT_TRUE(std::is_sorted(wave_time.begin(), wave_time.end()));
  // Time 0 is the turn-off, so the ramp down to zero has to end after it.
  EXPECT_GT(wave_time.back(), 0.0);
}

// Loads each file, then checks relations between its sections: which moment is larger or longer,
// and how gates, tapering and waveform fit the on time.
TEST(ShippedSystems, EveryFileLoadsWithoutWarning) {
  const std::vector<std::filesystem::path> files = shipped_files();
  ASSERT_GE(files.size(), 17u);  // the program preselects the 9th and 17th system
  std::set<std::pair<double, double>> moments;
  for (const std::filesystem::path& file : files) {
    const std::string name = file.stem().string();
    SCOPED_TRACE(name);
    EXPECT_NE(name.find('_'), std::string::npos);
    ProtocolParser parser(0);
    const std::vector<Warning> warnings = warnings_of([&] {
      parser = ProtocolParser::from_file(file, LATEST_SUPPORTED_VERSION);
      parser.Timing();
      parser.RxTxSpecs();
      parser.Processing();
      parser.Gate();
      parser.Aux();
      parser.Tapering();
      // Comes after the single accessors on purpose: the sections read above are already kept, and
      // reading everything must not bring up a warning either.
      parser._read_all_();
    });
    // Adds one failure per warning with its text, so the log shows what is wrong with the file.
    for (const Warning& w : warnings) ADD_FAILURE() << w.message;
    EXPECT_EQ(parser.Meta(), (ProtocolMeta{PROTOCOL_MAJOR, PROTOCOL_MINOR}));

    const ProtocolTiming& t = parser.Timing();
    const ProtocolRxTxSpecs& rx = parser.RxTxSpecs();
    const ProtocolGate& g = parser.Gate();
    const ProtocolTapering& tap = parser.Tapering();
    // The moment is current times turns times loop area. A loop of 40 by 40 with one turn has
    // 1600, so 8.5 of current gives 13600.
    const double turn_area = static_cast<double>(rx.TxLoop_NTurns) * rx.TxLoop_XYLength.x * rx.TxLoop_XYLength.y;
    const double lm_moment = rx.LM_Tx_TargetCurrent * turn_area;
    const double hm_moment = rx.HM_Tx_TargetCurrent * turn_area;
    EXPECT_GT(lm_moment, 0.0);
    EXPECT_GT(hm_moment, 2 * lm_moment);
    EXPECT_GT(t.LM_StackSize, 0);
    EXPECT_GT(t.HM_StackSize, 0);
    EXPECT_LT(t.LM_OnTime, t.HM_OnTime);
    EXPECT_LT(t.LM_PeriodTime, t.HM_PeriodTime);
    EXPECT_FALSE(rx.LPFilter_1order.empty());
    EXPECT_GT(tap.ChA_GatePerDecade, 0);
    EXPECT_GE(tap.ChA_GateOverlap, 0.0);
    EXPECT_LT(tap.ChA_GateOverlap, 1.0);
    // Only the ChA gates and tapering are checked; the ChB tables are read but not examined.
    check_moment(name, "LM", t.LM_OnTime, t.LM_PeriodTime, g.LM_ChA_GateIndex0, g.LM_ChA_GateIndex1, g.LM_ChA_GateNum,
                 tap.LM_ChA_TapStartTime, rx.LM_Waveform_Time, rx.LM_Waveform_Amplitude);
    check_moment(name, "HM", t.HM_OnTime, t.HM_PeriodTime, g.HM_ChA_GateIndex0, g.HM_ChA_GateIndex1, g.HM_ChA_GateNum,
                 tap.HM_ChA_TapStartTime, rx.HM_Waveform_Time, rx.HM_Waveform_Amplitude);
    // The set drops equal pairs, so two files with the same LM and HM moments leave it smaller
    // than the file list.
    moments.insert({lm_moment, hm_moment});
  }
  EXPECT_EQ(moments.size(), files.size());  // no two systems alike
}

}  // namespace
}  // namespace wqb::protocol

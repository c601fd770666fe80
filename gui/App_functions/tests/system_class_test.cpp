/*
 * Checks how a system record is filled step by step and which input each step refuses. load_wqs
 * reads the file at wqsFilePath and sets the name, the timing and the moments; get_gate_times then
 * works from what was loaded. set_stack_size looks up a stack time by the system name and turns
 * it, with the timing, into whole numbers of stacks. The loading tests start from one complete
 * system text and change single lines of it, so each case differs from a valid file only in the
 * values under test.
 */
#include "gui/App_functions/system_class.h"

#include <gtest/gtest.h>

#include <limits>

#include "gui/App_functions/tests/app_test_support.h"
#include "wqb_reader/file_readers/protocol/errors.h"

namespace quarvel {
namespace {

using testing::kCompleteSystem;
using testing::replace_line;
using testing::ScratchFolder;
using testing::WriteWholeFile;
using wqb::protocol::ValueError;
using wqb::protocol::ZeroDivisionError;

// The expected times below rest on the default table: Morvik 300, Talune 30, Dessar 5, Yelmar 10
// and Pondix 300. A change of those defaults changes these results too.
const StackTimeTable kTable = DefaultClass().InstrumentType_StackTime;

TEST(SystemClass, StartsWithDefaults) {
  const SystemClass s;
  EXPECT_EQ(s.SystemName, "xxx");
  EXPECT_EQ(s.DOIMaxDepth, 600);
  EXPECT_EQ(s.Timing, wqb::protocol::ProtocolTiming());
  EXPECT_EQ(s.Model.DataFit, -999);
  EXPECT_EQ(s.Model.doi, -999);
  // The gate time lists hold nothing until get_gate_times fills them.
  EXPECT_TRUE(s.Model.time_center_HM.empty());
}

// Letter case is ignored, and an instrument without an entry gets 60 s. Where two entries fit, as
// "Mor" and "Morvik" do for morvik5, the one listed first in the table wins. A second part that is
// exactly "talune" beats the first part, but "talune2" does not.
TEST(StackTime, LookupByInstrumentPrefix) {
  const struct {
    StackTimeTable table;
    const char* name;
    double seconds;
  } cases[] = {
      {kTable, "morvik5_40x40", 300},
      {kTable, "morvik10_talune_compact", 30},
      {kTable, "yelmar2_x", 10},
      {kTable, "abc_def", 60},
      {kTable, "pondix_morvik", 300},
      {kTable, "morvik_talune2", 300},
      {kTable, "_talune", 30},
      {{}, "morvik5_a", 60},
      {{{"Mor", 1}, {"Morvik", 2}}, "morvik5_a", 1},
      {{{"MORVIK", 7}}, "morvik5_a", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemClass::get_stack_time(c.table, c.name), c.seconds) << c.name;
  // "dessar" is in the table, yet the name has no underscore and so no second part, which is an
  // error and not a reason to use 60 s.
  EXPECT_THROW(SystemClass::get_stack_time(kTable, "dessar"), std::out_of_range);
}

// The name starts with a space and still has to match the "Morvik" entry; otherwise the stack time
// would be 60 s.
SystemClass Timed(std::int64_t lm_period, std::int64_t lm_stack, std::int64_t hm_period, std::int64_t hm_stack) {
  SystemClass s;
  s.SystemName = " Morvik5_a";
  s.Timing.LM_PeriodTime = lm_period;
  s.Timing.LM_StackSize = lm_stack;
  s.Timing.HM_PeriodTime = hm_period;
  s.Timing.HM_StackSize = hm_stack;
  return s;
}

// One cycle lasts period times stack size, summed over both moments, in microseconds: 1000 * 50 +
// 10000 * 25 = 300000, or 0.3 s. The nominal sizes are the stacks of one cycle times n, so 300 s
// gives 50 * 1000 and 25 * 1000.
TEST(StackSize, CyclesRoundHalfToEven) {
  const struct {
    double stack_time;
    std::int64_t lm_period, lm_stack, hm_period, hm_stack;
    std::int64_t lm_nom, hm_nom;
  } cases[] = {
      {300, 1000, 50, 10000, 25, 50000, 25000},  // 0.3 s cycles: n = 1000
      {5, 1000000, 1, 1000000, 1, 2, 2},         // 2.5 cycles of 2 s: n = 2
      {7, 1000000, 1, 1000000, 1, 4, 4},         // 3.5 cycles: n = 4
      {3, 1000000, 1, 1000000, 1, 2, 2},         // 1.5 cycles: n = 2
  };
  for (const auto& c : cases) {
    SystemClass s = Timed(c.lm_period, c.lm_stack, c.hm_period, c.hm_stack);
    s.set_stack_size({{"Morvik", c.stack_time}});
    EXPECT_EQ(s.StackSize_LM_nom, c.lm_nom) << c.stack_time;
    EXPECT_EQ(s.StackSize_HM_nom, c.hm_nom) << c.stack_time;
    EXPECT_EQ(s.StackTime, c.stack_time);
  }
}

TEST(StackSize, CycleErrors) {
  EXPECT_THROW(Timed(0, 0, 0, 0).set_stack_size(kTable), ZeroDivisionError);
  // Below half a cycle no whole cycle fits: n = 0 is an error, not zero stacks.
  EXPECT_THROW(Timed(1000000, 1, 1000000, 1).set_stack_size({{"Morvik", 0.9}}), ValueError);
  // -1000 * 50 makes the cycle negative, which is refused as a value and not as a division by
  // zero.
  EXPECT_THROW(Timed(-1000, 50, 0, 0).set_stack_size(kTable), ValueError);
  const std::int64_t big = std::numeric_limits<std::int64_t>::max() / 2;
  // Three times half the largest 64-bit integer does not fit in 64 bits, so the product itself
  // must be caught.
  EXPECT_THROW(Timed(big, 3, 0, 0).set_stack_size(kTable), ValueError);
  // This sum is one below the largest integer and still fits, but far less than half of such a
  // cycle goes into 300 s.
  EXPECT_THROW(Timed(big, 1, big, 1).set_stack_size(kTable), ValueError);
  SystemClass nameless = Timed(1000, 50, 10000, 25);
  // A name without an underscore fails in the lookup, and set_stack_size passes that error on.
  nameless.SystemName = "demo";
  EXPECT_THROW(nameless.set_stack_size(kTable), std::out_of_range);
}

// An empty turns or sides argument takes the key out of the text, which tests a missing value; the
// two currents are written in each case.
std::string WithLoop(const std::string& turns, const std::string& sides, const std::string& lm_current,
                     const std::string& hm_current) {
  std::string text = replace_line(kCompleteSystem, "TxLoop_NTurns", turns.empty() ? "" : "TxLoop_NTurns = " + turns);
  text = replace_line(text, "TxLoop_XYLength", sides.empty() ? "" : "TxLoop_XYLength = " + sides);
  text = replace_line(text, "LM_Tx_TargetCurrent", "LM_Tx_TargetCurrent = " + lm_current);
  return replace_line(text, "HM_Tx_TargetCurrent", "HM_Tx_TargetCurrent = " + hm_current);
}

// A moment is turns times both side lengths times current: 4 * 20 * 40 * 2.5 = 8000 for LM, and
// with 60 A 192000 for HM. The name is the file name without its last extension only, so ".v2"
// stays.
TEST(LoadWqs, MomentsAndName) {
  const struct {
    std::string turns, sides, lm, hm;
    double moment_lm, moment_hm;
  } cases[] = {
      {"1", "40.0, 40.0", "1.0", "10.0", 1600, 16000},
      {"4", "20.0, 40.0", "2.5", "60", 8000, 192000},
  };
  ScratchFolder dir;
  for (const auto& c : cases) {
    SystemClass s;
    s.wqsFilePath = dir / "Morvik5_40x40.v2.wqs";
    WriteWholeFile(s.wqsFilePath, WithLoop(c.turns, c.sides, c.lm, c.hm));
    s.load_wqs();
    EXPECT_EQ(s.Moment_LM, c.moment_lm);
    EXPECT_EQ(s.Moment_HM, c.moment_hm);
    EXPECT_EQ(s.SystemName, "Morvik5_40x40.v2");
    EXPECT_EQ(s.Timing.LM_PeriodTime, 1000);
  }
}

// The four texts lack the turns, lack the sides, make the LM moment negative and make the HM
// moment infinite. One bad moment is enough to fail the load.
TEST(LoadWqs, MomentThatIsNotPositiveFails) {
  ScratchFolder dir;
  for (const auto& text : {WithLoop("", "40.0, 40.0", "1.0", "10.0"), WithLoop("1", "", "1.0", "10.0"),
                           WithLoop("1", "40.0, 40.0", "-1.0", "10.0"), WithLoop("1", "40.0, 40.0", "1.0", "inf")}) {
    SystemClass s;
    s.wqsFilePath = dir / "a_b.wqs";
    WriteWholeFile(s.wqsFilePath, text);
    wqb::protocol::WarningCapture quiet;
    EXPECT_THROW(s.load_wqs(), ValueError);
  }
  SystemClass missing;
  missing.wqsFilePath = dir / "none_here.wqs";
  // A missing file is reported as a file system error, apart from the ValueError for bad content.
  EXPECT_THROW(missing.load_wqs(), std::filesystem::filesystem_error);
}

TEST(GateTimes, BothMomentsFromChannelAOnly) {
  ScratchFolder dir;
  SystemClass s;
  s.wqsFilePath = dir / "morvik5_a.wqs";
  // Channel B gets a very different gate density; if it were used, the counts below would be far
  // from 7 and 8.
  WriteWholeFile(s.wqsFilePath, replace_line(kCompleteSystem, "ChB_GatePerDecade", "ChB_GatePerDecade = 50"));
  s.load_wqs();
  s.get_gate_times();
  // LM: 5 .. 50 µs, HM: 20 .. 200 µs, one decade each at 8 gates per decade;
  // log10(50) - log10(5) lies just below 1, and the count takes no tolerance.
  ASSERT_EQ(s.Model.time_center_LM.size(), 7u);
  ASSERT_EQ(s.Model.time_center_HM.size(), 8u);
  // The first gate opens at the start of the span and the last one closes at its end, whatever the
  // count.
  EXPECT_NEAR(s.Model.time_open_LM.front(), 5e-6, 1e-18);
  EXPECT_NEAR(s.Model.time_close_LM.back(), 50e-6, 1e-17);
  EXPECT_NEAR(s.Model.time_open_HM.front(), 20e-6, 1e-18);
  EXPECT_NEAR(s.Model.time_close_HM.back(), 200e-6, 1e-16);
}

}  // namespace
}  // namespace quarvel

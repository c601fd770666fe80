/*
 * Reads protocol text through ProtocolParser and compares both the records and the exact, ordered
 * list of warnings. Most tests edit a complete text with replace_line, parse it for a chosen
 * parser version and capture the warnings around a section accessor. A section is read at its
 * first access and then kept, so the capture has to surround that first call; later calls return
 * the kept record silently. [Meta] is the exception, being read while the text is parsed. Sections
 * also pull each other in: format-1 RxTxSpecs needs Timing, Aux looks into RxTxSpecs, and
 * ProcessedGateTimes asks Aux.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/tests/test_support.h"

namespace wqb::protocol {
namespace {

using namespace testing_support;

// Parsing happens inside the captured action, so warnings about [Meta] are part of the result,
// ahead of those from the sections.
std::vector<Warning> warnings_reading_all(const std::string& text, double version = LATEST_SUPPORTED_VERSION) {
  ProtocolParser parser(version);
  return warnings_of([&] {
    parser = ProtocolParser::from_string(text, version);
    parser._read_all_();
  });
}

TEST(Sections, CompleteTextReadsWithoutWarning) {
  // A placeholder: the parser must outlive the lambda to be inspected below, while from_string has
  // to run inside it to have its warnings captured.
  ProtocolParser parser(0);
  const auto warnings = warnings_of([&] {
    parser = ProtocolParser::from_string(kCompleteSystem, LATEST_SUPPORTED_VERSION);
    parser._read_all_();
  });
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(parser.Timing().HM_OnTime, 4000);
  // The ChB values differ from the ChA ones (10, 20, 30, 40) in the text, so mixing up the
  // channels would show here.
  EXPECT_EQ(parser.Timing().LM_FG_ChB_Time, (std::vector<std::int64_t>{11, 21, 31, 41}));
  EXPECT_EQ(parser.RxTxSpecs().TxLoop_XYLength, (Vector2{40, 40}));
  EXPECT_EQ(parser.RxTxSpecs().HM_Tx_TargetCurrent, Decimal(8.5));
  EXPECT_EQ(parser.RxTxSpecs().LPFilter_1order, (std::vector<double>{300000, 450000}));
  EXPECT_EQ(parser.Gate().HM_ChA_GateIndex1.back(), 16801);
  EXPECT_EQ(parser.Aux().SaveStackType, 13);
  EXPECT_EQ(parser.Processing().AutoSignDetection, "On");
  EXPECT_EQ(parser.Tapering().ChA_GateOverlap, 0.3);
  EXPECT_EQ(parser.Meta(), (ProtocolMeta{2, 0}));
}

TEST(Sections, EachMissingSectionWarnsOnceInReadingOrder) {
  // The order is the one in which _read_all_ reaches the sections. RxTxSpecs comes before Timing
  // although the text, having no [Meta], falls under the old rules: an absent RxTxSpecs does not
  // pull Timing in first. The optional sections are not reported here.
  EXPECT_EQ(warnings_reading_all(""),
            (std::vector<Warning>{user("Missing section: Processing"), user("Missing section: RxTxSpecs"),
                                  user("Missing section: Timing"), user("Missing section: Gate"),
                                  user("Missing section: Aux"), user("Missing section: Tapering")}));
  // Section names are exact: "[timing]" is not the Timing section.
  ProtocolParser parser = ProtocolParser::from_string("[timing]\nLM_StackSize = 5\n", 4.3);
  // The first access warns and keeps a default record, which the second access further down
  // returns without warning again.
  EXPECT_EQ(warnings_of([&] { parser.Timing(); }), std::vector<Warning>{user("Missing section: Timing")});
  EXPECT_EQ(parser.Timing(), ProtocolTiming{});
  EXPECT_TRUE(warnings_of([&] { parser.Timing(); }).empty());
}

TEST(Sections, EmptySectionListsEveryOptionInReadingOrder) {
  struct Case {
    std::string text;
    // Reads just the section under test, since other accessors would add warnings of their own to
    // the list.
    std::function<void(ProtocolParser&)> read;
    Warning expected;
  };
  // Needed by the RxTxSpecs and Aux cases. Without it the text counts as format 1, where RxTxSpecs
  // reads Timing too and a missing waveform table is an error instead of a name in the summary.
  const std::string format2 = "[Meta]\nVersion_Major = 2\nVersion_Minor = 0\n";
  // Every case yields one warning however many options are absent. AutoSignDetection is not in the
  // Processing list because it has a silent fallback. The Aux case carries an empty [RxTxSpecs]
  // since Aux looks there for an older key and throws if the section is absent; that lookup does
  // not report the options RxTxSpecs itself lacks.
  const Case cases[] = {
      {"[Timing]\n", [](ProtocolParser& p) { p.Timing(); },
       missing("Missing options in Timing: LM_StackSize, LM_OnTime, LM_PeriodTime, LM_FG_ChA_Time, LM_SW_ChA_Time, "
               "LM_Damper_TimeOn, LM_Damper_TimeOff, HM_StackSize, HM_OnTime, HM_PeriodTime, HM_FG_ChA_Time, "
               "HM_SW_ChA_Time, LM_FG_ChB_Time, LM_SW_ChB_Time, HM_FG_ChB_Time, HM_SW_ChB_Time, HM_Damper_TimeOn, "
               "HM_Damper_TimeOff")},
      {"[Tapering]\n", [](ProtocolParser& p) { p.Tapering(); },
       missing("Missing options in Tapering: LM_ChA_TapStartTime, HM_ChA_TapStartTime, ChA_GatePerDecade, "
               "ChA_GateOverlap, ChA_WinFunc, ChA_WinFuncPar1, ChA_GateSymLog, LM_ChB_TapStartTime, "
               "HM_ChB_TapStartTime, ChB_GatePerDecade, ChB_GateOverlap, ChB_WinFunc, ChB_WinFuncPar1, "
               "ChB_GateSymLog")},
      {"[Gate]\n", [](ProtocolParser& p) { p.Gate(); },
       missing("Missing options in Gate: LM_ChA_GateNum, LM_ChA_GateIndex0, LM_ChA_GateIndex1, HM_ChA_GateNum, "
               "HM_ChA_GateIndex0, HM_ChA_GateIndex1, LM_ChB_GateNum, LM_ChB_GateIndex0, LM_ChB_GateIndex1, "
               "HM_ChB_GateNum, HM_ChB_GateIndex0, HM_ChB_GateIndex1")},
      {"[Processing]\n", [](ProtocolParser& p) { p.Processing(); },
       missing("Missing options in Processing: LM_ChA_FiltCof, HM_ChA_FiltCof, LM_ChA_NSkipRawTrans, "
               "HM_ChA_NSkipRawTrans, LM_ChB_FiltCof, HM_ChB_FiltCof, LM_ChB_NSkipRawTrans, HM_ChB_NSkipRawTrans, "
               "UniStd, PowerLineMonitorFreq, PowerLineMonitorGateTime")},
      {format2 + "[RxTxSpecs]\n", [](ProtocolParser& p) { p.RxTxSpecs(); },
       missing("Missing options in RxTxSpecs: RxCoil_XYZPos, RxCoil_AreaChA, RxCoil_AreaChB, TxLoop_XYZPos, "
               "TxLoop_XYLength, TxLoop_NTurns, LPFilter_1order, LM_Waveform_Time, LM_Waveform_Amplitude, "
               "HM_Waveform_Time, HM_Waveform_Amplitude, LM_Tx_TargetCurrent, HM_Tx_TargetCurrent, Calibration_ID")},
      {format2 + "[RxTxSpecs]\n[Aux]\n", [](ProtocolParser& p) { p.Aux(); },
       missing("Missing options in Aux: ActiveChannel, MomentSequence, TxOnSequence, SaveStackType, ActiveMoment, "
               "GPS0_XYZPos, GPS1_XYZPos, GPS2_XYZPos, GPS_InUse, AuxDevice1_XYZPos, AuxDevice2_XYZPos")},
  };
  for (const Case& c : cases) {
    ProtocolParser parser = ProtocolParser::from_string(c.text, 4.3);
    EXPECT_EQ(warnings_of([&] { c.read(parser); }), std::vector<Warning>{c.expected}) << c.text;
  }
  // [Meta] warns while the text is parsed.
  EXPECT_EQ(warnings_of([] { ProtocolParser::from_string("[Meta]\n", 4.3); }),
            std::vector<Warning>{missing("Missing options in Meta: Version_Major, Version_Minor")});
}

// One section collects several faults at once, and they come out as two warnings: first the absent
// options, then the unreadable ones. The edits are made in a different order from the expected
// names, which follow the reading order.
TEST(Sections, SummariesNameMissingBeforeBadOptionsInReadingOrder) {
  std::string text = replace_line(kCompleteSystem, "LM_StackSize", "");
  text = replace_line(text, "HM_OnTime", "HM_OnTime = abc");
  // An integer option does not accept a fraction: 2.5 is a bad value and is not rounded to 2 or 3.
  text = replace_line(text, "LM_OnTime", "LM_OnTime = 2.5");
  text = replace_line(text, "HM_FG_ChB_Time", "HM_FG_ChB_Time = 1, x");
  // A key with nothing after the equals sign counts as present with a bad value, not as missing.
  text = replace_line(text, "LM_FG_ChA_Time", "LM_FG_ChA_Time =");
  // Text after a semicolon on an option line belongs to the value, so "5 ; stacks" is not a
  // number.
  text = replace_line(text, "HM_StackSize", "HM_StackSize = 5 ; stacks");
  // Option names match in any case, unlike section names, so this line causes no warning and gives
  // 3.0 below.
  text = replace_line(text, "LM_Damper_TimeOn", "lm_damper_timeon = 3");
  // Three numbers where the default has four are accepted: the length of a list is not checked.
  text = replace_line(text, "LM_FG_ChB_Time", "LM_FG_ChB_Time = 1, 2, 3");
  ProtocolParser parser = ProtocolParser::from_string(text, 4.3);
  EXPECT_EQ(warnings_of([&] { parser.Timing(); }),
            (std::vector<Warning>{missing("Missing options in Timing: LM_StackSize"),
                                  bad("Bad values in Timing: LM_OnTime, LM_FG_ChA_Time, HM_StackSize, HM_OnTime, "
                                      "HM_FG_ChB_Time")}));
  const ProtocolTiming& t = parser.Timing();
  // A bad value leaves the default in place, here 0 for numbers and four zeros for gate time
  // lists.
  EXPECT_EQ(t.LM_OnTime, 0);
  EXPECT_EQ(t.HM_StackSize, 0);
  EXPECT_EQ(t.LM_FG_ChA_Time, (std::vector<std::int64_t>{0, 0, 0, 0}));
  // One unreadable element spoils the whole list: "1, x" does not leave a 1 in the first place.
  EXPECT_EQ(t.HM_FG_ChB_Time, (std::vector<std::int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(t.LM_FG_ChB_Time, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(t.LM_Damper_TimeOn, 3.0);
  // Options next to bad ones are still read.
  EXPECT_EQ(t.LM_PeriodTime, 1000);
}

// The same format-2 text is read for several parser versions. The version decides which absences
// are reported and in which unit times are taken, while the fallback values stay the same.
TEST(Sections, VersionRulesAtParserVersions) {
  std::string text = replace_line(kCompleteSystem, "Calibration_ID", "");
  // The replacement holds a line break, so one call also slips the older key GPS_XYZPos into
  // [RxTxSpecs].
  text = replace_line(text, "TxLoop_NTurns", "TxLoop_NTurns = 1\nGPS_XYZPos = 1, 2, 3");
  text = replace_line(text, "LM_Waveform_Time", "LM_Waveform_Time = -0.0002, 0.0");
  text = replace_line(text, "LM_Waveform_Amplitude", "LM_Waveform_Amplitude = 0.0, 1.0");
  for (const char* key : {"GPS0_XYZPos", "GPS1_XYZPos", "GPS2_XYZPos", "AuxDevice1_XYZPos", "AuxDevice2_XYZPos"}) {
    text = replace_line(text, key, "");
  }
  // The complete text ends with a line break, so a new section can simply be appended.
  text += "[InstrumentInfo]\nStationStack = x\nLM_GateTimeShift = 0.0000015\nHM_GateTimeShift = 2\n";
  struct Case {
    double version;
    std::vector<Warning> warnings;
    // At 3.1 the waveform times are scaled by a million, so -0.0002 becomes -200; from 4.1 on the
    // number is taken as written.
    double first_waveform_time;
    // The gate time shift follows a different rule: 0.0000015 becomes 1.5 at 4.1 but stays 1.5e-06
    // at 3.1 and 4.3.
    double lm_shift;
  };
  // Only 4.3 reports the gaps. Its three warnings stand in the order in which the action below
  // calls the accessors.
  const std::vector<Case> cases = {
      {3.1, {}, -200.0, 1.5e-06},
      {4.1, {}, -0.0002, 1.5},
      {4.3,
       {missing("Missing options in RxTxSpecs: Calibration_ID"),
        missing("Missing options in Aux: GPS0_XYZPos, GPS1_XYZPos, GPS2_XYZPos, AuxDevice1_XYZPos, "
                "AuxDevice2_XYZPos"),
        optional("Bad values in InstrumentInfo: StationStack")},
       -0.0002,
       1.5e-06},
  };
  for (const Case& c : cases) {
    ProtocolParser parser = ProtocolParser::from_string(text, c.version);
    const auto warnings = warnings_of([&] {
      parser.RxTxSpecs();
      parser.Aux();
      parser.InstrumentInfo();
    });
    EXPECT_EQ(warnings, c.warnings) << c.version;
    EXPECT_EQ(parser.RxTxSpecs().Calibration_ID, 0);
    EXPECT_EQ(parser.RxTxSpecs().LM_Waveform_Time.front(), c.first_waveform_time) << c.version;
    // GPS0_XYZPos is taken from the older GPS_XYZPos at all three versions, even at 4.3 where its
    // absence is reported as well.
    EXPECT_EQ(parser.Aux().GPS0_XYZPos, (Vector3{1, 2, 3}));
    EXPECT_EQ(parser.InstrumentInfo().LM_GateTimeShift, c.lm_shift) << c.version;
    // "x" is unreadable at every version and leaves 0, though only 4.3 says so.
    EXPECT_EQ(parser.InstrumentInfo().StationStack, 0);
  }
  // Shifts of version 4.0 are seconds as well; the GPS flag is checked from format 2 on.
  EXPECT_EQ(ProtocolParser::from_string(text, 4.0).InstrumentInfo().HM_GateTimeShift, 2000000.0);
  const std::string no_gps_flag = replace_line(kCompleteSystem, "GPS_InUse", "");
  EXPECT_EQ(warnings_of([&] { ProtocolParser::from_string(no_gps_flag, 4.3).Aux(); }),
            std::vector<Warning>{missing("Missing options in Aux: GPS_InUse")});
  // The parser version stays 4.3 and just the format number in the file changes, which shows that
  // the rule for GPS_InUse depends on the file's format.
  const std::string format1 = replace_line(no_gps_flag, "Version_Major", "Version_Major = 1");
  EXPECT_TRUE(warnings_of([&] { ProtocolParser::from_string(format1, 4.3).Aux(); }).empty());
}

// A format-1 system: no [Meta], the receiver filter as two filters and both
// waveforms over a whole period with both polarities.
std::string format1_system() {
  // Cutting at [Timing] drops the comments and [Meta]; a text without [Meta] is read under the
  // format-1 rules.
  std::string text = kCompleteSystem.substr(kCompleteSystem.find("[Timing]"));
  // The on time of 100 matches the sample at -100 in the LM table below, where its positive half
  // begins. The HM on time stays 4000 and matches -4000 in the HM table.
  text = replace_line(text, "LM_OnTime", "LM_OnTime = 100");
  // Each old filter is a pair of numbers. The second ones, 250000 and 300000, are what ends up in
  // LPFilter_1order, the RxCoil value first.
  text = replace_line(text, "LPFilter_1order", "LPFilter_RxCoil = 1, 250000\nLPFilter_RxInst = 2, 300000");
  text = replace_line(text, "LM_Waveform_Time", "LM_Waveform_Time = -300, -200, -150, -100, -50, 0");
  text = replace_line(text, "LM_Waveform_Amplitude", "LM_Waveform_Amplitude = 0, -1, 0, 0, 1, 0");
  text = replace_line(text, "HM_Waveform_Time", "HM_Waveform_Time = -14000, -10000, -8000, -4000, -3960, 0, 8");
  text = replace_line(text, "HM_Waveform_Amplitude", "HM_Waveform_Amplitude = 0, -1, 0, 0, 1, 1, 0");
  return text;
}

// Reads nearly the same tables under both formats. Format 1 joins the two filters and cuts each
// waveform to its last positive pulse; format 2 does neither.
TEST(Sections, FormatOneAndFormatTwoWaveformsAndFilters) {
  ProtocolParser old_file = ProtocolParser::from_string(format1_system(), 4.3);
  EXPECT_TRUE(warnings_of([&] { old_file.RxTxSpecs(); }).empty());
  const ProtocolRxTxSpecs& old_specs = old_file.RxTxSpecs();
  EXPECT_EQ(old_specs.LPFilter_1order, (std::vector<double>{250000, 300000}));
  // The cut falls at minus the LM on time, so the last three of six samples remain. The amplitudes
  // are cut at the same index, which keeps the pairs together.
  EXPECT_EQ(old_specs.LM_Waveform_Time, (std::vector<double>{-100, -50, 0}));
  EXPECT_EQ(old_specs.LM_Waveform_Amplitude, (std::vector<double>{0, 1, 0}));
  // The cut at -4000 keeps four of seven samples, including the one at 8, after turn-off.
  EXPECT_EQ(old_specs.HM_Waveform_Time, (std::vector<double>{-4000, -3960, 0, 8}));

  // The same tables in a format-2 file are taken as they stand.
  ProtocolParser new_file =
      ProtocolParser::from_string("[Meta]\nVersion_Major = 2\nVersion_Minor = 0\n" +
                                      replace_line(replace_line(format1_system(), "LPFilter_RxInst", ""),
                                                   "LPFilter_RxCoil", "LPFilter_1order = 250000"),
                                  4.3);
  EXPECT_TRUE(warnings_of([&] { new_file.RxTxSpecs(); }).empty());
  // All six samples survive, the negative pulse included, although the on time is still 100.
  EXPECT_EQ(new_file.RxTxSpecs().LM_Waveform_Time, (std::vector<double>{-300, -200, -150, -100, -50, 0}));
  EXPECT_EQ(new_file.RxTxSpecs().LPFilter_1order, (std::vector<double>{250000}));

  // A missing old filter names "LPFilter" and sets nothing.
  ProtocolParser no_inst = ProtocolParser::from_string(replace_line(format1_system(), "LPFilter_RxInst", ""), 4.3);
  EXPECT_EQ(warnings_of([&] { no_inst.RxTxSpecs(); }),
            std::vector<Warning>{missing("Missing options in RxTxSpecs: LPFilter")});
  // The RxCoil filter is still in the text, but half of the pair is not used alone.
  EXPECT_TRUE(no_inst.RxTxSpecs().LPFilter_1order.empty());
  ProtocolParser no_filter = ProtocolParser::from_string(
      "[Meta]\nVersion_Major = 2\nVersion_Minor = 0\n" + replace_line(format1_system(), "LPFilter_RxCoil", ""), 4.3);
  // LPFilter_RxInst is still present here; under format 2 it does not stand in for the missing
  // option.
  EXPECT_EQ(warnings_of([&] { no_filter.RxTxSpecs(); }),
            std::vector<Warning>{missing("Missing options in RxTxSpecs: LPFilter_1order")});

  // An old table that cannot be reduced fails the reader with a bad value
  // naming the table, and the reader caches nothing.
  for (const char* option : {"HM_Waveform_Time", "LM_Waveform_Time"}) {
    ProtocolParser no_table = ProtocolParser::from_string(replace_line(format1_system(), option, ""), 4.3);
    // The second round shows that the failure is repeated. Had the first attempt left a record
    // behind, the call would return and reach ADD_FAILURE.
    for (int access = 0; access < 2; ++access) {
      try {
        no_table.RxTxSpecs();
        ADD_FAILURE() << option;
      } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find(option), std::string::npos) << e.what();
      }
    }
  }

  // A bad format version reads the file under the old rules.
  ProtocolParser bad_meta(0);
  // "2.0" is not an integer, so the major version is bad and the old filter pair is read, although
  // the header was meant for format 2.
  EXPECT_EQ(warnings_of([&] {
              bad_meta = ProtocolParser::from_string(
                  "[Meta]\nVersion_Major = 2.0\nVersion_Minor = 0\n" + format1_system(), 4.3);
            }),
            std::vector<Warning>{bad("Bad values in Meta: Version_Major")});
  EXPECT_EQ(bad_meta.RxTxSpecs().LPFilter_1order, (std::vector<double>{250000, 300000}));
}

TEST(Sections, FormatOneTimingReadForTheWaveformsWarnsInItsOwnSummary) {
  ProtocolParser parser = ProtocolParser::from_string(replace_line(format1_system(), "HM_StackSize", ""), 4.3);
  // RxTxSpecs needs the on times to cut the format-1 tables and so reads Timing. The gap is
  // reported under Timing, and since that section is then kept, asking for it afterwards adds
  // nothing.
  EXPECT_EQ(warnings_of([&] { parser.RxTxSpecs(); }),
            std::vector<Warning>{missing("Missing options in Timing: HM_StackSize")});
  EXPECT_TRUE(warnings_of([&] { parser.Timing(); }).empty());

  std::string no_timing = format1_system();
  no_timing = no_timing.substr(no_timing.find("[RxTxSpecs]"));
  ProtocolParser without = ProtocolParser::from_string(no_timing, 4.3);
  const std::vector<Warning> warnings = warnings_of([&] { without.RxTxSpecs(); });
  // Stops the test here if the list is empty, as front() below needs an element. Just the first
  // warning is compared, because cutting the tables without a real on time can add others.
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.front(), user("Missing section: Timing"));
}

// Calls the cutting function directly with an on time of 100, so the wanted start is the sample at
// -100. Both arrays are cut at the same index.
TEST(Sections, ReduceToSingleWaveform) {
  struct Case {
    std::vector<double> time;
    std::vector<double> amplitude;
    std::vector<double> kept_time;
    std::vector<double> kept_amplitude;
    bool warns;
  };
  // A sample 0.4 away from -100 still counts as being there, while one 0.6 away (-99.4) does not.
  // In that second case the first positive amplitude, 0.2, has index 3, so the kept part starts at
  // index 2, the time -150. In the last case the start index is 3, past the end of the two
  // amplitudes, so none remain.
  const Case cases[] = {
      {{-300, -200, -150, -100, -50, 0}, {0, -1, 0, 0, 1, 0}, {-100, -50, 0}, {0, 1, 0}, false},
      // No time at -OnTime: start one sample before the first positive amplitude.
      {{-300, -200, -150, -99.4, -50, 0}, {0, -1, 0, 0.2, 1, 0}, {-150, -99.4, -50, 0}, {0, 0.2, 1, 0}, true},
      // Within 5 % of the on time the table is not cut.
      {{-104, 0}, {0, 1}, {-104, 0}, {0, 1}, true},
      {{-100.4, 0}, {0, 1}, {-100.4, 0}, {0, 1}, false},
      // The current rises at the very first sample: the whole table is kept
      // (not just its last sample).
      {{-300, -200, 0}, {1, 1, 0}, {-300, -200, 0}, {1, 1, 0}, true},
      // An amplitude table shorter than the kept start: each array is cut
      // within its own bounds.
      {{-300, -200, -150, -100, 0}, {0, -1}, {-100, 0}, {}, false},
  };
  for (const Case& c : cases) {
    std::pair<std::vector<double>, std::vector<double>> kept;
    const auto warnings = warnings_of([&] { kept = Reduce2SingleWaveform(c.time, c.amplitude, 100); });
    EXPECT_EQ(kept.first, c.kept_time);
    EXPECT_EQ(kept.second, c.kept_amplitude);
    EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u);
    // The size check above does not stop the test when it fails, so the list is tested again
    // before its first element is read.
    if (c.warns && !warnings.empty()) {
      // The text is compared to the letter, including its spelling and the blank at its end.
      EXPECT_EQ(warnings[0], (Warning{WarningKind::ProtocolWaveformWarning,
                                      "Waveform amplitude is not zerro at -OnTime (not zerro at start) "}));
    }
  }
  EXPECT_THROW(Reduce2SingleWaveform({}, {}, 100), std::out_of_range);
  // No sample lies at -100 and no amplitude is positive, so there is no start to be found.
  EXPECT_THROW(Reduce2SingleWaveform({-300, 0}, {0, -1}, 100), std::out_of_range);
  // The amplitude rises after the last time: nothing of the time table is left.
  EXPECT_THROW(Reduce2SingleWaveform({-300, -200}, {0, 0, 0, 1}, 100), std::out_of_range);
}

// The waveform is preceded by a copy of itself, shifted back by 1000 and with its sign turned:
// -100 and 0 give -1100 and -1000, and the amplitudes 0 and 1 give -0.0 and -1.
TEST(Sections, AlternatingWaveform) {
  ProtocolRxTxSpecs specs;
  specs.LM_Waveform_Time = {-100, 0};
  specs.LM_Waveform_Amplitude = {0, 1};
  const auto [time, amplitude] = specs.Make_alternating_Waveform(1000, true);
  EXPECT_EQ(time, (std::vector<double>{-1100, -1000, -100, 0}));
  EXPECT_EQ(amplitude, (std::vector<double>{-0.0, -1, 0, 1}));
  // -0.0 and 0.0 compare equal, so only the sign bit proves that the first amplitude was negated.
  EXPECT_TRUE(std::signbit(amplitude[0]));
  // With false the LM tables filled above are not used, and the result is empty.
  EXPECT_TRUE(specs.Make_alternating_Waveform(1000, false).first.empty());
}

// Section names are matched exactly, but Aux has a second accepted spelling, [AUX], and the
// warning then uses the spelling found in the file. [aux] is not accepted.
TEST(Sections, AuxNamesPositionsAndItsDependencyOnRxTxSpecs) {
  const std::string aux_upper = replace_line(kCompleteSystem, "[Aux]", "[AUX]");
  ProtocolParser upper =
      ProtocolParser::from_string(replace_line(aux_upper, "SaveStackType", "SaveStackType = x"), 4.3);
  EXPECT_EQ(warnings_of([&] { upper.Aux(); }), std::vector<Warning>{bad("Bad values in AUX: SaveStackType")});
  EXPECT_EQ(upper.Aux().ActiveChannel, "A");

  ProtocolParser lower = ProtocolParser::from_string(replace_line(kCompleteSystem, "[Aux]", "[aux]"), 4.3);
  EXPECT_EQ(warnings_of([&] { lower.Aux(); }), std::vector<Warning>{user("Missing section: Aux")});

  // The newer key wins over the older one, silently.
  ProtocolParser both = ProtocolParser::from_string(
      replace_line(kCompleteSystem, "TxLoop_NTurns", "TxLoop_NTurns = 1\nGPS_XYZPos = 9, 9, 9"), 4.3);
  EXPECT_TRUE(warnings_of([&] { both.Aux(); }).empty());
  EXPECT_EQ(both.Aux().GPS0_XYZPos, (Vector3{0, 0, 1.5}));

  // Aux without RxTxSpecs fails on the older key's section.
  const std::size_t rx = kCompleteSystem.find("[RxTxSpecs]");
  // Joins the text before [RxTxSpecs] to the text from [Processing] on, which removes exactly that
  // section.
  const std::string no_rx =
      kCompleteSystem.substr(0, rx) + kCompleteSystem.substr(kCompleteSystem.find("[Processing]"));
  ProtocolParser failing = ProtocolParser::from_string(no_rx, 4.3);
  std::vector<Warning> during;
  EXPECT_THROW(during = warnings_of([&] { failing.Aux(); }), NoSectionError);
  EXPECT_TRUE(during.empty());

  ProtocolAux aux;
  // Nothing in Aux is replaced by a channel override, but the channel name is still checked, and
  // its case matters.
  aux.override_channel("ChB");
  EXPECT_EQ(aux, ProtocolAux{});
  EXPECT_THROW(aux.override_channel("chb"), ValueError);
}

TEST(Sections, ProcessingTextFallbackAndCoefficients) {
  ProtocolParser parser =
      ProtocolParser::from_string(replace_line(replace_line(kCompleteSystem, "AutoSignDetection", ""), "HM_ChB_FiltCof",
                                               "HM_ChB_FiltCof = 1, 2, 3"),
                                  4.3);
  EXPECT_TRUE(warnings_of([&] { parser.Processing(); }).empty());
  EXPECT_EQ(parser.Processing().AutoSignDetection, "Off");
  EXPECT_EQ(parser.Processing().HM_ChB_FiltCof, (std::vector<double>{1.0, 2.0, 3.0}));
  ProtocolParser only_sign = ProtocolParser::from_string("[Processing]\nAutoSignDetection = Auto\n", 4.3);
  // All the other options go into one summary, whose wording the empty-section test already
  // covers.
  EXPECT_EQ(warnings_of([&] { only_sign.Processing(); }).size(), 1u);
  EXPECT_EQ(only_sign.Processing().AutoSignDetection, "Auto");
}

// A single percent sign breaks the syntax of references such as %(name)s. That raises an error
// instead of marking LM_PeriodTime as a bad value.
TEST(Sections, InterpolationErrorEndsTheReaderWithoutSummary) {
  ProtocolParser parser =
      ProtocolParser::from_string(replace_line(kCompleteSystem, "LM_PeriodTime", "LM_PeriodTime = 50%"), 4.3);
  std::vector<Warning> during;
  EXPECT_THROW(during = warnings_of([&] { parser.Timing(); }), InterpolationError);
  EXPECT_TRUE(during.empty());
  // Nothing was kept from the failed attempt, so the next access fails in the same way.
  EXPECT_THROW(parser.Timing(), InterpolationError);
}

TEST(Sections, OptionalSections) {
  ProtocolParser none = ProtocolParser::from_string("", 4.3);
  EXPECT_EQ(warnings_of([&] { none.InstrumentInfo(); }),
            std::vector<Warning>{optional("Missing section: InstrumentInfo")});
  EXPECT_EQ(none.InstrumentInfo(), ProtocolInstrumentInfo{});
  EXPECT_EQ(none.InstrumentInfo().LateTimeGateAmpFactor.to_string(), "41");
  // The active channel decides which gate times are wanted, so Aux is read first and its warning
  // leads the list.
  EXPECT_EQ(warnings_of([&] { none.ProcessedGateTimes(); }),
            (std::vector<Warning>{user("Missing section: Aux"), optional("Missing section: ProcessedGateTimes")}));

  ProtocolParser empty_info = ProtocolParser::from_string("[InstrumentInfo]\nTIRNVersion = 2.4.1\n", 4.3);
  // One option is enough here: those absent from InstrumentInfo keep their defaults, such as the
  // sample rate of 4.0, without a summary.
  EXPECT_TRUE(warnings_of([&] { empty_info.InstrumentInfo(); }).empty());
  EXPECT_EQ(empty_info.InstrumentInfo().TIRNVersion, "2.4.1");
  EXPECT_EQ(empty_info.InstrumentInfo().SampleRateInMHz, 4.0);

  // The complete text has ActiveChannel = A, so the lone ChB line is ignored and the other ChB
  // options are not reported as missing. The lower-case key is found, which leaves
  // LM_ChA_CenterTime as the only gap.
  const std::string gates =
      "[ProcessedGateTimes]\nLM_ChA_OpenTime = 10, 20.5, 40\nlm_cha_closetime = 1\nHM_ChA_OpenTime = 1.0, x\n"
      "HM_ChA_CenterTime = 1\nHM_ChA_CloseTime = 1\nLM_ChB_OpenTime = 1\n";
  ProtocolParser channel_a = ProtocolParser::from_string(kCompleteSystem + gates, 4.3);
  EXPECT_EQ(warnings_of([&] { channel_a.ProcessedGateTimes(); }),
            (std::vector<Warning>{optional("Missing options in ProcessedGateTimes: LM_ChA_CenterTime"),
                                  optional("Bad values in ProcessedGateTimes: HM_ChA_OpenTime")}));
  EXPECT_EQ(channel_a.ProcessedGateTimes().LM_ChA_OpenTime, (std::vector<double>{10, 20.5, 40}));
  EXPECT_TRUE(channel_a.ProcessedGateTimes().LM_ChB_OpenTime.empty());
}

// The argument names the channel that is overwritten: "ChA" fills the ChA fields from ChB, and
// "ChB" does the reverse. Fields that belong to no channel, such as LM_StackSize and UniStd, keep
// their values.
TEST(Sections, OverrideChannelCopiesTheOtherChannel) {
  ProtocolTiming timing;
  timing.LM_FG_ChB_Time = {5, 6, 7, 8};
  timing.LM_SW_ChB_Time = 3;
  timing.LM_StackSize = 9;
  timing.override_channel("ChA");
  EXPECT_EQ(timing.LM_FG_ChA_Time, (std::vector<std::int64_t>{5, 6, 7, 8}));
  // Changing the target afterwards must not reach the source, which shows that the lists are
  // copied and not shared.
  timing.LM_FG_ChA_Time[0] = 1;
  EXPECT_EQ(timing.LM_FG_ChB_Time[0], 5);
  EXPECT_EQ(timing.LM_SW_ChA_Time, 3);
  EXPECT_EQ(timing.LM_StackSize, 9);

  ProtocolTapering tapering;
  tapering.ChA_WinFunc = 2;
  tapering.LM_ChA_TapStartTime = 7;
  tapering.override_channel("ChB");
  EXPECT_EQ(tapering.ChB_WinFunc, 2);
  EXPECT_EQ(tapering.LM_ChB_TapStartTime, 7);

  ProtocolGate gate;
  gate.LM_ChB_GateIndex0 = {1, 5, 9};
  gate.HM_ChB_GateNum = 3;
  gate.override_channel("ChA");
  EXPECT_EQ(gate.LM_ChA_GateIndex0, (std::vector<std::int64_t>{1, 5, 9}));
  EXPECT_EQ(gate.HM_ChA_GateNum, 3);

  ProtocolProcessing processing;
  processing.LM_ChA_NSkipRawTrans = 2;
  processing.UniStd = 0.1;
  processing.override_channel("ChB");
  EXPECT_EQ(processing.LM_ChB_NSkipRawTrans, 2);
  EXPECT_EQ(processing.UniStd, 0.1);

  // An unknown channel name has to be refused before any field is changed.
  const ProtocolGate before = gate;
  EXPECT_THROW(gate.override_channel("chb"), ValueError);
  EXPECT_EQ(gate, before);
}

TEST(Sections, FieldLabels) {
  // In the first three records moment and channel do not appear in the label, so HM_FG_ChB_Time is
  // just "Front gate time". The RxTxSpecs labels keep them and add a unit.
  const std::pair<Label, const char*> cases[] = {
      {ProtocolTiming::field_to_label("HM_FG_ChB_Time"), "Front gate time"},
      {ProtocolTiming::field_to_label("LM_SW_ChA_Time"), "Switch time"},
      {ProtocolTiming::field_to_label("LM_Damper_TimeOff"), "Damper time off"},
      {ProtocolTapering::field_to_label("ChB_WinFuncPar1"), "Window function parameter"},
      {ProtocolTapering::field_to_label("ChA_WinFunc"), "Window function"},
      {ProtocolTapering::field_to_label("HM_ChB_TapStartTime"), "Tapering start time"},
      {ProtocolProcessing::field_to_label("HM_ChB_FiltCof"), "Filter coefficients"},
      {ProtocolProcessing::field_to_label("UniStd"), "Uni std"},
      {ProtocolRxTxSpecs::field_to_label("RxCoil_AreaChA"), "Rx-coil area, Channel A (m<sup>2</sup>)"},
      {ProtocolRxTxSpecs::field_to_label("LM_Waveform_Time"), "LM Waveform times (\u03bcs)"},
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(label, std::optional<std::string>(expected));
  // No label is returned for a field of another record, for a name in the wrong case, or for some
  // of a record's own fields, such as AutoSignDetection and LM_ChA_GateNum.
  EXPECT_FALSE(ProtocolTiming::field_to_label("LM_ChA_GateNum"));
  EXPECT_FALSE(ProtocolTapering::field_to_label("LM_OnTime"));
  EXPECT_FALSE(ProtocolProcessing::field_to_label("AutoSignDetection"));
  EXPECT_FALSE(ProtocolProcessing::field_to_label("unistd"));
  EXPECT_FALSE(ProtocolRxTxSpecs::field_to_label("rxcoil_areacha"));
  EXPECT_FALSE(ProtocolGate::field_to_label("LM_ChA_GateNum"));
}

// A change to one record must not show up in another or in one created later, which it would if
// the defaults were shared.
TEST(Sections, DefaultRecordsOwnTheirSequences) {
  ProtocolTiming a;
  ProtocolTiming b;
  a.LM_FG_ChA_Time.push_back(5);
  EXPECT_EQ(b.LM_FG_ChA_Time, (std::vector<std::int64_t>{0, 0, 0, 0}));
  ProtocolRxTxSpecs c;
  c.RxCoil_XYZPos.x = 3;
  EXPECT_EQ(ProtocolRxTxSpecs{}.RxCoil_XYZPos, Vector3{});
  EXPECT_EQ(ProtocolRxTxSpecs{}.LM_Tx_TargetCurrent.to_string(), "1");
  EXPECT_EQ(ProtocolRxTxSpecs{}.HM_Tx_TargetCurrent, Decimal(10.0));
}

}  // namespace
}  // namespace wqb::protocol

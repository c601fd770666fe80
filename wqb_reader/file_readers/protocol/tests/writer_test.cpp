/*
 * Drives the writer from record to file text and back through the parser. Sections and comments
 * are collected in memory, where text() shows them, and reach the disk on close() or when the
 * writer goes out of scope. The tests fix the exact bytes, the refused inputs, a full round trip
 * of the records, what defaults look like after reading, and how failed writes behave. Most tests
 * work in their own temporary folder, which has to outlive the writers in it.
 */
#include "wqb_reader/file_readers/protocol/protocol_writer.h"

#include <gtest/gtest.h>

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/section_json.h"
#include "wqb_reader/file_readers/protocol/tests/test_support.h"

namespace wqb::protocol {
namespace {

using namespace testing_support;

TEST(Writer, EmptyWriterFileBytes) {
  TempDir dir;
  ProtocolWriter(dir / "empty.wqs").close();
  // The [Meta] section is there although nothing was added, as the writer supplies it itself.
  EXPECT_EQ(read_file(dir / "empty.wqs"), ";[ProtocolDesigner] \n[Meta]\nVersion_Major = 2\nVersion_Minor = 0\n\n");
  // That bare designer line does not read back.
  EXPECT_THROW(ProtocolParser::from_file(dir / "empty.wqs", 4.3), ValueError);
}

TEST(Writer, DesignerLineAndCommentsComeFirst) {
  // Declared before the writers so that it is destroyed after them, because their destructors
  // still write into this folder.
  TempDir dir;
  ProtocolWriter writer(dir / "designer.wqs");
  writer.add_protocol_section(ProtocolDesignerSettings{});
  writer.add_comment("first");
  writer.add_comment("second");
  EXPECT_EQ(writer.text(),
            ";[ProtocolDesigner] SampleFrequencyMHz = 4, MinimumGateWidthIdx = 1, MinimumGateTimeLM = 5, "
            "MaximumGateTimeLM = 600, MinimumGateTimeHM = 20, MaximumGateTimeHM = 20000, NumberOfGatesPerDecade = "
            "120, SignGateEnabled = False, SignGateWidth = 2, SignGatePadding = 4, SignGateTimeLM = 300, "
            "SignGateTimeHM = 1000, UseFrontGateLM = False, UseFrontGateHM = False\n"
            ";first\n;second\n[Meta]\nVersion_Major = 2\nVersion_Minor = 0\n\n");
  // Settings read from a line are decimals and keep ".0".
  ProtocolWriter read_back(dir / "read_back.wqs");
  // The line names three settings. The others keep their defaults, so MaximumGateTimeLM still
  // prints as 600 while the given MinimumGateTimeLM prints as 5.0.
  read_back.add_protocol_section(ProtocolDesignerSettings::from_string(
      ";[ProtocolDesigner] SampleFrequencyMHz = 4, MinimumGateTimeLM = 5, SignGateEnabled = True"));
  EXPECT_TRUE(read_back.text().starts_with(
      ";[ProtocolDesigner] SampleFrequencyMHz = 4.0, MinimumGateWidthIdx = 1, MinimumGateTimeLM = 5.0, "
      "MaximumGateTimeLM = 600, "));
  EXPECT_NE(read_back.text().find("SignGateEnabled = True"), std::string::npos);
}

TEST(Writer, RejectsTextsThatWouldMakeTheFileUnreadable) {
  TempDir dir;
  ProtocolWriter writer(dir / "checked.wqs");
  // A line break would end the comment line and leave the rest of the text standing as a line of
  // its own.
  EXPECT_THROW(writer.add_comment("two\nlines"), ValueError);
  EXPECT_THROW(writer.add_comment("carriage\rreturn"), ValueError);
  // In the designer line a comma separates entries, an equals sign separates key from value, and a
  // line break ends the line. Each is refused in a key as well as in a text value.
  for (const char* text : {"a,b", "a=b", "a\nb"}) {
    EXPECT_THROW(writer.set_protocol_design_settings({{text, std::int64_t{1}}}), ValueError) << text;
    EXPECT_THROW(writer.set_protocol_design_settings({{"Key", std::string(text)}}), ValueError) << text;
  }
  // The writer already holds its own [Meta], so even the first attempt to add one is a duplicate.
  EXPECT_THROW(writer.add_protocol_section(ProtocolMeta{}), DuplicateSectionError);
  writer.add_protocol_section(ProtocolGate{});
  EXPECT_THROW(writer.add_protocol_section(ProtocolGate{}), DuplicateSectionError);
  // A refused comment leaves no trace in the text.
  EXPECT_EQ(writer.text().find("two"), std::string::npos);
}

// Non-default values in every field of every writable record.
struct AllRecords {
  ProtocolDesignerSettings designer{.SampleFrequencyMHz = 8.0,
                                    .MinimumGateWidthIdx = 2,
                                    .MinimumGateTimeLM = 3.5,
                                    .MaximumGateTimeLM = 800.0,
                                    .MinimumGateTimeHM = 15.0,
                                    .MaximumGateTimeHM = 12000.0,
                                    .NumberOfGatesPerDecade = 60,
                                    .SignGateEnabled = true,
                                    .SignGateWidth = 3,
                                    .SignGatePadding = 5,
                                    .SignGateTimeLM = 250,
                                    .SignGateTimeHM = 900,
                                    .UseFrontGateLM = true,
                                    .UseFrontGateHM = false};
  // These values are positional and depend on the declaration order of the members. Swapping two
  // members of one type would still compile, and the round trip would still pass.
  ProtocolTiming timing{40, 250,  1250,  {1, 2, 3}, {4, 5, 6, 7, 8}, 7,  8, 0.5,   1.25,
                        20, 3000, 10000, {9},       {10, 11},        -3, 4, 1e-05, 2.0};
  ProtocolTapering tapering{4.5, 18.0, 10, 0.25, 1, 0.5, 1, 5.5, 19.0, 12, 0.125, 2, 0.75, 0};
  ProtocolAux aux{{1, 0, 1}, {1, 2},          13,       "AB", "50% LM", {1, 2, 3}, {-1.5, 0, 0.25}, {0, 0, 1e-06},
                  2,         {0.1, 0.2, 0.3}, {7, 8, 9}};
  // The leading 2, 2, 3, 3 agree with the list lengths: the first four lists hold two entries and
  // the last four hold three.
  ProtocolGate gate{2,
                    2,
                    3,
                    3,
                    {801, 841},
                    {841, 901},
                    {805, 845},
                    {845, 905},
                    {16001, 16101, 16301},
                    {16101, 16301, 16701},
                    {16005, 16105, 16305},
                    {16105, 16305, 16705}};
  ProtocolProcessing processing{{1.0, 0.5}, {0.25}, 2, 1, {0.1, 0.2, 0.3}, {1e-07}, 0, 3, "On", 0.05, 60.0, 16666.5};
  ProtocolRxTxSpecs rxtx{{0, 0, -0.5},
                         5.0,
                         104.5,
                         {1, -1, 0.5},
                         {40, 20},
                         2,
                         {250000, 450000.5},
                         {-250, -245.5, 0, 2.5},
                         {0, 1, 1, 0},
                         {-4000, -3960, 0, 7.75},
                         {0, 1, 1, 0},
                         1.5,
                         9.0,
                         42};
};

TEST(Writer, EveryRecordRoundTripsThroughAFile) {
  TempDir dir;
  const AllRecords r;
  {
    // The inner block is needed because the parser below reads the file, which does not exist
    // until this writer has been destroyed.
    ProtocolWriter writer(dir / "system.wqs");
    writer.add_protocol_section(r.designer);
    writer.add_comment("round trip");
    writer.add_protocol_section(r.timing);
    writer.add_protocol_section(r.tapering);
    writer.add_protocol_section(r.aux);
    writer.add_protocol_section(r.gate);
    writer.add_protocol_section(r.processing);
    writer.add_protocol_section(r.rxtx);
  }  // written at scope end
  // A placeholder, since the real parser is made inside the lambda but is used after it.
  ProtocolParser parser(0);
  // Parsing and reading of the sections both run under the capture, so an option that is missing
  // or unreadable would show up in the list checked below.
  const auto warnings = warnings_of([&] {
    parser = ProtocolParser::from_file(dir / "system.wqs", LATEST_SUPPORTED_VERSION);
    parser._read_all_();
  });
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(parser.DesignerSettings(), r.designer);
  EXPECT_EQ(parser.Timing(), r.timing);
  EXPECT_EQ(parser.Tapering(), r.tapering);
  EXPECT_EQ(parser.Aux(), r.aux);
  EXPECT_EQ(parser.Gate(), r.gate);
  EXPECT_EQ(parser.Processing(), r.processing);
  EXPECT_EQ(parser.RxTxSpecs(), r.rxtx);
  // Meta was never added by this test; 2 and 0 come from the writer.
  EXPECT_EQ(parser.Meta(), (ProtocolMeta{2, 0}));

  // Export each written record and compare the record read back with it.
  auto exported_matches = [&](const auto& original, const auto& read, const std::string& name) {
    section_to_json(dir / name, original);
    return compare_section_with_file(read, dir / name, true);
  };
  EXPECT_TRUE(exported_matches(r.designer, parser.DesignerSettings(), "designer.json"));
  EXPECT_TRUE(exported_matches(r.timing, parser.Timing(), "timing.json"));
  EXPECT_TRUE(exported_matches(r.tapering, parser.Tapering(), "tapering.json"));
  EXPECT_TRUE(exported_matches(r.aux, parser.Aux(), "aux.json"));
  EXPECT_TRUE(exported_matches(r.gate, parser.Gate(), "gate.json"));
  EXPECT_TRUE(exported_matches(r.processing, parser.Processing(), "processing.json"));
  EXPECT_TRUE(exported_matches(r.rxtx, parser.RxTxSpecs(), "rxtx.json"));
  EXPECT_TRUE(exported_matches(ProtocolMeta{2, 0}, parser.Meta(), "meta.json"));
  // A counter-check that the comparison can fail: the exported file holds 2.0 for this field, and
  // the changed record holds 2.5.
  ProtocolTiming changed = parser.Timing();
  changed.HM_Damper_TimeOff = 2.5;
  EXPECT_FALSE(compare_section_with_file(changed, dir / "timing.json"));
}

TEST(Writer, DefaultRecordsWriteEmptySequencesThatReadBackAsBadValues) {
  TempDir dir;
  {
    ProtocolWriter writer(dir / "defaults.wqs");
    writer.add_protocol_section(ProtocolDesignerSettings{});
    writer.add_protocol_section(ProtocolGate{});
    writer.add_protocol_section(ProtocolAux{});
    writer.add_protocol_section(ProtocolProcessing{});
    writer.add_protocol_section(ProtocolRxTxSpecs{});
    writer.close();
  }
  const std::string text = read_file(dir / "defaults.wqs");
  // Default currents print without ".0". The last check of this test shows that the same value
  // prints as "1.0" once it has been read from a file.
  EXPECT_NE(text.find("LM_Tx_TargetCurrent = 1\nHM_Tx_TargetCurrent = 10\n"), std::string::npos);
  // An empty sequence is written as its name, the equals sign and nothing after it, so the option
  // exists but has no number to convert.
  EXPECT_NE(text.find("LM_ChA_GateIndex0 = \n"), std::string::npos);
  ProtocolParser parser = ProtocolParser::from_file(dir / "defaults.wqs", 4.3);
  const auto warnings = warnings_of([&] {
    parser.Gate();
    parser.Aux();
    parser.Processing();
    parser.RxTxSpecs();
  });
  // Each section gives a single warning that lists its bad options. They count as bad and not as
  // missing, because their names are in the file.
  EXPECT_EQ(warnings,
            (std::vector<Warning>{
                bad("Bad values in Gate: LM_ChA_GateIndex0, LM_ChA_GateIndex1, HM_ChA_GateIndex0, HM_ChA_GateIndex1, "
                    "LM_ChB_GateIndex0, LM_ChB_GateIndex1, HM_ChB_GateIndex0, HM_ChB_GateIndex1"),
                bad("Bad values in Aux: MomentSequence, TxOnSequence"),
                bad("Bad values in Processing: LM_ChA_FiltCof, HM_ChA_FiltCof, LM_ChB_FiltCof, HM_ChB_FiltCof"),
                bad("Bad values in RxTxSpecs: LPFilter_1order, LM_Waveform_Time, LM_Waveform_Amplitude, "
                    "HM_Waveform_Time, HM_Waveform_Amplitude")}));
  // An option that cannot be read keeps its default, so the record still equals a fresh one
  // despite the warnings.
  EXPECT_EQ(parser.Gate(), ProtocolGate{});
  EXPECT_EQ(parser.RxTxSpecs(), ProtocolRxTxSpecs{});
  // Equality goes by value and not by number type: the record above compares equal to the default
  // although its current now prints as a decimal.
  EXPECT_EQ(parser.RxTxSpecs().LM_Tx_TargetCurrent.to_string(), "1.0");
}

TEST(Writer, WritesOnceAndOnlyWhenAskedOrAtScopeEnd) {
  TempDir dir;
  {
    ProtocolWriter writer(dir / "once.wqs");
    writer.close();
    // With the file removed, a second write by close() or by the destructor would bring it back
    // and be noticed.
    std::filesystem::remove(dir / "once.wqs");
    writer.close();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "once.wqs"));

  // A failing close throws; the destructor then does not try again.
  ProtocolWriter missing_folder(dir / "no" / "such" / "folder.wqs");
  EXPECT_THROW(missing_folder.close(), std::filesystem::filesystem_error);

  // A writer left to its scope end reports a failure on standard error.
  testing::internal::CaptureStderr();
  { ProtocolWriter unwritable(dir / "no" / "folder.wqs"); }
  // An exception leaving the destructor would end the program, so this message is the only sign of
  // the failed write.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not write the system file"), std::string::npos);
}

TEST(Writer, FailedReplaceLeavesTheOldContentWhole) {
  TempDir dir;
  // A folder stands where the file should go: the rename fails.
  std::filesystem::create_directories(dir / "target.wqs");
  // The content of the blocking folder shows afterwards whether the failed write touched it.
  write_file(dir / "target.wqs" / "keep.txt", "kept");
  ProtocolWriter writer(dir / "target.wqs");
  EXPECT_THROW(writer.close(), std::filesystem::filesystem_error);
  EXPECT_EQ(read_file(dir / "target.wqs" / "keep.txt"), "kept");
  std::size_t entries = 0;
  // The iterator does not descend into folders, so keep.txt is not counted and target.wqs is the
  // one entry expected.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

}  // namespace
}  // namespace wqb::protocol

/*
 * Covers the export of section records to JSON and the comparison of a record with such a file.
 * section_to_json writes the fields in their order with fixed indentation, and
 * compare_section_with_file reads a file back, either loosely or, with true as last argument,
 * exactly. The tests check the written text character by character, then the rules of equality,
 * and last the errors for files that cannot be read or parsed.
 */
#include "wqb_reader/file_readers/protocol/section_json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/tests/test_support.h"

namespace wqb::protocol {
namespace {

using namespace testing_support;

// The text shows what the exact form depends on: four blanks per level, one list element per line,
// integers as 0 but floats as 0.0, and no line feed after the last brace.
TEST(SectionJson, DefaultTimingExportText) {
  TempDir dir;
  section_to_json(dir / "timing.json", ProtocolTiming{});
  const std::string zeros = "[\n        0,\n        0,\n        0,\n        0\n    ]";
  const std::string expected =
      "{\n    \"LM_StackSize\": 0,\n    \"LM_OnTime\": 0,\n    \"LM_PeriodTime\": 0,\n"
      "    \"LM_FG_ChA_Time\": " +
      zeros + ",\n    \"LM_FG_ChB_Time\": " + zeros +
      ",\n    \"LM_SW_ChA_Time\": 0,\n    \"LM_SW_ChB_Time\": 0,\n"
      "    \"LM_Damper_TimeOn\": 0.0,\n    \"LM_Damper_TimeOff\": 0.0,\n"
      "    \"HM_StackSize\": 0,\n    \"HM_OnTime\": 0,\n    \"HM_PeriodTime\": 0,\n"
      "    \"HM_FG_ChA_Time\": " +
      zeros + ",\n    \"HM_FG_ChB_Time\": " + zeros +
      ",\n    \"HM_SW_ChA_Time\": 0,\n    \"HM_SW_ChB_Time\": 0,\n"
      "    \"HM_Damper_TimeOn\": 0.0,\n    \"HM_Damper_TimeOff\": 0.0\n}";
  EXPECT_EQ(read_file(dir / "timing.json"), expected);
}

TEST(SectionJson, ValuesOfEveryKind) {
  ProtocolRxTxSpecs specs;
  specs.RxCoil_XYZPos = Vector3::from_string("1, 2, 3");
  specs.LPFilter_1order = {1e-05, 2.5};
  EXPECT_EQ(json_text(section_field_map(specs)["RxCoil_XYZPos"]),
            "{\n    \"x\": 1.0,\n    \"y\": 2.0,\n    \"z\": 3.0\n}");
  EXPECT_EQ(json_text(section_field_map(specs)["LPFilter_1order"]), "[\n    1e-05,\n    2.5\n]");
  EXPECT_EQ(json_text(section_field_map(specs)["LM_Waveform_Time"]), "[]");
  // Whole defaults are integers.
  EXPECT_EQ(json_text(section_field_map(specs)["HM_Tx_TargetCurrent"]), "10");
  ProtocolAux aux;
  aux.ActiveMoment = "LM\u00b5\"";
  EXPECT_EQ(json_text(section_field_map(aux)["ActiveMoment"]), "\"LM\\u00b5\\\"\"");
  ProtocolDesignerSettings designer;
  designer.SignGateEnabled = true;
  EXPECT_EQ(json_text(section_field_map(designer)["SignGateEnabled"]), "true");
  ProtocolTapering tapering;
  // NaN and -Infinity are not part of standard JSON, so a strict reader elsewhere may refuse a
  // file that contains them.
  tapering.ChA_GateOverlap = std::nan("");
  tapering.ChB_GateOverlap = -HUGE_VAL;
  EXPECT_EQ(json_text(section_field_map(tapering)["ChA_GateOverlap"]), "NaN");
  EXPECT_EQ(json_text(section_field_map(tapering)["ChB_GateOverlap"]), "-Infinity");
}

// An unchanged export must match in both modes, which makes it the reference for the cases below.
TEST(SectionJson, ComparisonWithAFile) {
  TempDir dir;
  ProtocolTiming timing;
  timing.LM_StackSize = 3;
  section_to_json(dir / "exported.json", timing);
  EXPECT_TRUE(compare_section_with_file(timing, dir / "exported.json"));
  EXPECT_TRUE(compare_section_with_file(timing, dir / "exported.json", true));

  struct Case {
    const char* json;
    bool loose;
    bool exact;
  };
  // The loose mode checks the fields the file names, so "{}" matches any record, while the exact
  // mode fails here because fields are missing. Numbers compare by value, 3 with 3.0, but a number
  // in quotes, a key in another case, nested lists or a single number in place of a list do not
  // match.
  const Case cases[] = {
      {"{}", true, false},
      {"{\"LM_StackSize\": 3, \"HM_OnTime\": 0}", true, false},
      {"{\"LM_StackSize\": 3.0}", true, false},
      {"{\"LM_StackSize\": true}", false, false},
      {"{\"LM_StackSize\": \"3\"}", false, false},
      {"{\"lm_stacksize\": 3}", false, false},
      {"{\"LM_FG_ChA_Time\": [0, 0, 0, 0.0]}", true, false},
      {"{\"LM_FG_ChA_Time\": [5, 6, 7]}", false, false},
      {"{\"LM_FG_ChA_Time\": [[0], [0], [0], [0]]}", false, false},
      {"{\"LM_FG_ChA_Time\": 0}", false, false},
      {"{\"LM_Damper_TimeOn\": null}", false, false},
  };
  for (const Case& c : cases) {
    write_file(dir / "case.json", c.json);
    EXPECT_EQ(compare_section_with_file(timing, dir / "case.json"), c.loose) << c.json;
    EXPECT_EQ(compare_section_with_file(timing, dir / "case.json", true), c.exact) << c.json;
  }
  ProtocolDesignerSettings designer;
  // The number 0 matches a flag that is false, and 4.0 matches the whole default 4.
  write_file(dir / "flags.json", "{\"SignGateEnabled\": 0, \"UseFrontGateLM\": false, \"SampleFrequencyMHz\": 4.0}");
  EXPECT_TRUE(compare_section_with_file(designer, dir / "flags.json"));
  ProtocolAux aux;
  // The order of the keys inside an object does not matter, but a missing coordinate is a mismatch
  // even in loose mode, which forgives missing fields just at the top level.
  write_file(dir / "vector.json", "{\"GPS0_XYZPos\": {\"z\": 0, \"x\": 0.0, \"y\": 0}}");
  EXPECT_TRUE(compare_section_with_file(aux, dir / "vector.json"));
  write_file(dir / "vector.json", "{\"GPS0_XYZPos\": {\"x\": 0, \"y\": 0}}");
  EXPECT_FALSE(compare_section_with_file(aux, dir / "vector.json"));

  // Not-a-number never equals, not even itself.
  timing.LM_Damper_TimeOn = std::nan("");
  section_to_json(dir / "nan.json", timing);
  // The export itself succeeds, so a record holding such a value cannot be checked against its own
  // file.
  EXPECT_FALSE(compare_section_with_file(timing, dir / "nan.json"));
}

// Optional sections take the same path as the required ones. The exact comparison with their own
// export passes, and a default record differs because of the values read from the text.
TEST(SectionJson, OptionalSectionRecordsExportAndCompare) {
  TempDir dir;
  ProtocolParser parser = ProtocolParser::from_string(
      kCompleteSystem +
          "[InstrumentInfo]\nInstrumentID = TX-17\nSampleRateInMHz = 8\n[ProcessedGateTimes]\n"
          "LM_ChA_OpenTime = 1, 2\nLM_ChA_CenterTime = 1.5, 2.5\nLM_ChA_CloseTime = 2, 3\nHM_ChA_OpenTime = 10\n"
          "HM_ChA_CenterTime = 15\nHM_ChA_CloseTime = 20\n",
      4.3);
  section_to_json(dir / "info.json", parser.InstrumentInfo());
  section_to_json(dir / "gates.json", parser.ProcessedGateTimes());
  EXPECT_TRUE(compare_section_with_file(parser.InstrumentInfo(), dir / "info.json", true));
  EXPECT_TRUE(compare_section_with_file(parser.ProcessedGateTimes(), dir / "gates.json", true));
  EXPECT_FALSE(compare_section_with_file(ProtocolInstrumentInfo{}, dir / "info.json"));
  // The text does not set this option, so 41.0 is the default: an export holds the whole record,
  // not just what the protocol named.
  EXPECT_NE(read_file(dir / "info.json").find("\"LateTimeGateAmpFactor\": 41.0,"), std::string::npos);
}

// File system problems and bad content raise different errors. The content cases are an empty
// file, a cut-off object, a list at top level, text after the closing brace, and single quotes.
TEST(SectionJson, UnreadableFilesFail) {
  TempDir dir;
  EXPECT_THROW(compare_section_with_file(ProtocolMeta{}, dir / "missing.json"), std::filesystem::filesystem_error);
  EXPECT_THROW(compare_section_with_file(ProtocolMeta{}, dir.path()), std::filesystem::filesystem_error);
  for (const char* text : {"", "{", "[1, 2]", "{\"a\": 1} x", "{'a': 1}"}) {
    write_file(dir / "bad.json", text);
    EXPECT_THROW(compare_section_with_file(ProtocolMeta{}, dir / "bad.json"), ValueError) << text;
  }
  EXPECT_THROW(section_to_json(dir / "no" / "folder.json", ProtocolMeta{}), std::filesystem::filesystem_error);
  // Nesting deep enough to exhaust the stack of a recursive reader is a bad file, not a crash.
  const std::size_t depth = 1000000;
  // The brackets are balanced, so the depth of a million levels is the reason for the failure and
  // not a syntax error.
  write_file(dir / "deep.json", "{\"a\": " + std::string(depth, '[') + std::string(depth, ']') + "}");
  EXPECT_THROW(compare_section_with_file(ProtocolMeta{}, dir / "deep.json"), ValueError);
}

}  // namespace
}  // namespace wqb::protocol

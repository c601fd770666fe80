/*
 * Checks how the file header is read from bytes and written as JSON. A HeaderSpec describes the
 * header, the test writer turns it into bytes, and Header::from_file reads the fixed fields,
 * passes over one text and parses the system text into sections. Absent sections keep their
 * defaults and raise warnings, so tests that expect them hold a WarningCapture while reading. Cut
 * input and malformed system text must throw instead of returning a partly filled header.
 */
#include "wqb_reader/file_readers/wqb_file/header.h"

#include <gtest/gtest.h>

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/section_json.h"
#include "wqb_reader/file_readers/protocol/warnings.h"
#include "wqb_reader/file_readers/wqb_file/errors.h"
#include "wqb_reader/file_readers/wqb_file/tests/test_files.h"

namespace wqb::wqb_file {
namespace {

using HeaderTest = testing::FileTest;
using testing::HeaderSpec;
using wqb::protocol::testing_support::kCompleteSystem;

// The minor byte is written after the decimal point and the result read as a number, so 4 and 10
// give "4.10", which is 4.1 and equals 4 and 1. By this number 4.10 and 4.12 come before 4.3,
// which matters wherever a layout is chosen by comparing versions.
TEST(FileVersion, IsTheDecimalTextOfItsTwoBytes) {
  const std::tuple<int, int, double> cases[] = {{4, 3, 4.3}, {4, 10, 4.1}, {4, 1, 4.1}, {4, 12, 4.12},
                                                {3, 2, 3.2}, {4, 0, 4.0},  {3, 9, 3.9}, {4, 5, 4.5}};
  for (const auto& [major, minor, version] : cases) EXPECT_EQ(file_version_number(major, minor), version);
}

TEST_F(HeaderTest, SizesFieldsAndTheTxRxWidthFollowTheVersion) {
  for (const auto& [major, minor, extra] :
       std::vector<std::tuple<int, int, std::size_t>>{{3, 9, 1}, {4, 0, 0}, {4, 10, 0}, {4, 3, 0}, {4, 5, 0}}) {
    HeaderSpec spec;
    spec.major = major;
    spec.minor = minor;
    spec.system_text = kCompleteSystem;
    spec.stack_type = 123;
    const std::string bytes = testing::header_bytes(spec);
    // 32 bytes are fixed in size, and the two texts come on top. Version 3.9 has one byte more
    // because its tx_rx field is 2 bytes wide.
    EXPECT_EQ(bytes.size(), 32 + extra + spec.skipped.size() + spec.system_text.size());
    auto file = open(bytes + "next");
    protocol::WarningCapture capture;  // the small system has no optional sections
    const Header h = Header::from_file(file);
    EXPECT_EQ(file.read_string(4).bytes, "next");
    EXPECT_EQ(h.file_version, spec.version());
    EXPECT_EQ(h.file_version_major, major);
    // The minor byte is kept beside the number, since 4.10 and 4.1 can't be told apart by
    // file_version alone.
    EXPECT_EQ(h.file_version_minor, minor);
    EXPECT_EQ(h.protocol_string, kCompleteSystem);
    EXPECT_EQ(h.stack_type, 123u);
    // The spec above sets only the version, the system text and the stack type; the box id, serial
    // numbers and firmware version expected here are the defaults of HeaderSpec.
    EXPECT_EQ(h.box_id, 7);
    EXPECT_EQ(h.tx_rx, "R");  // of a 2-byte field below version 4: the letter before the zero byte
    EXPECT_EQ(h.serial_number, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The file holds a 32-bit float, so the value widened to double is 1.100000023841858 and would
    // not equal the literal 1.1.
    EXPECT_EQ(h.firmware_version, static_cast<double>(1.1f));
    EXPECT_EQ(h.pickup_amp_sn, (std::vector<std::uint8_t>{9, 10, 11, 12}));
    EXPECT_EQ(h.Timing.LM_OnTime, 200);
    EXPECT_EQ(h.Gate.LM_ChA_GateIndex0, (std::vector<std::int64_t>{801, 841, 901}));
    EXPECT_EQ(h.Aux.SaveStackType, 13);
    EXPECT_EQ(h.Meta.Version_Major, 2);
  }
}

TEST_F(HeaderTest, EmptyTextsGiveDefaultSectionsAndMissingSectionWarnings) {
  HeaderSpec spec;
  spec.skipped = "";
  spec.system_text = "";
  auto file = open(testing::header_bytes(spec));
  protocol::WarningCapture capture;
  const Header h = Header::from_file(file);
  EXPECT_EQ(h.protocol_string, "");
  EXPECT_EQ(h.Timing, protocol::ProtocolTiming{});
  EXPECT_EQ(h.Gate, protocol::ProtocolGate{});
  EXPECT_EQ(h.InstrumentInfo, protocol::ProtocolInstrumentInfo{});
  // The order is part of the check: it shows the order in which sections are looked up. Required
  // sections warn as UserWarning and optional ones as ProtocolOptionalWarning, so each kind is
  // compared separately.
  EXPECT_EQ(capture.messages(protocol::WarningKind::UserWarning),
            (std::vector<std::string>{"Missing section: Timing", "Missing section: Gate", "Missing section: Aux",
                                      "Missing section: Tapering", "Missing section: RxTxSpecs",
                                      "Missing section: Processing",
                                      // again: the processed gate times look up the active channels
                                      "Missing section: Aux"}));
  EXPECT_EQ(capture.messages(protocol::WarningKind::ProtocolOptionalWarning),
            (std::vector<std::string>{"Missing section: ProcessedGateTimes", "Missing section: InstrumentInfo"}));
  EXPECT_THROW(binary::BinaryFile(file_of("")).read_uint(1), EOFError);
}

TEST_F(HeaderTest, EveryCutEndsWithEndOfFile) {
  const std::string bytes = testing::header_bytes(testing::small_header_spec(2, 3));
  // Every proper prefix is tried, from the empty file to one lacking only the last byte. A cut
  // inside the system text must also end as EOFError, before the shortened text could be taken for
  // a complete one.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    auto file = open(bytes.substr(0, cut));
    protocol::WarningCapture capture;
    EXPECT_THROW(Header::from_file(file), EOFError) << cut;
  }
}

TEST_F(HeaderTest, BadSystemTextsRaiseAndGiveNoHeader) {
  HeaderSpec not_utf8;
  // The byte 0xFF never occurs in valid UTF-8, so decoding fails before the text can be parsed as
  // sections.
  not_utf8.system_text = "[Meta]\nVersion_Major = \xFF\n";
  auto a = open(testing::header_bytes(not_utf8));
  EXPECT_THROW(Header::from_file(a), ValueError);
  HeaderSpec not_ini;
  // This text decodes without trouble but has a line outside any section, so the failure comes
  // from the parser and has the protocol's own error type.
  not_ini.system_text = "no section header\n";
  auto b = open(testing::header_bytes(not_ini));
  EXPECT_THROW(Header::from_file(b), protocol::ParsingError);
  HeaderSpec skipped_not_utf8;  // the skipped text may hold any bytes
  skipped_not_utf8.skipped = "\xFF\xFE";
  auto c = open(testing::header_bytes(skipped_not_utf8));
  protocol::WarningCapture capture;
  EXPECT_NO_THROW(Header::from_file(c));
}

TEST_F(HeaderTest, JsonFormOfADefaultHeader) {
  const std::string json = Header{}.to_json();
  const std::string start =
      "{\"protocol_string\": \"\", \"file_version_major\": 0, \"file_version_minor\": 0, \"file_version\": 0.0, "
      "\"stack_type\": 0, \"box_id\": 0, \"tx_rx\": \"B\", \"serial_number\": [], \"firmware_version\": 0.0, "
      "\"pickup_amp_sn\": [], \"Meta\": {\"Version_Major\": 1, \"Version_Minor\": 0}, \"Timing\": {";
  // Comparing the raw text, not the parsed values, also fixes the spacing after colons and commas,
  // the key order and the form of numbers, such as 0.0 for a floating-point zero.
  EXPECT_EQ(json.substr(0, start.size()), start);
  const auto parsed = protocol::parse_json_text(json);
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  // The expected keys are not in alphabetical order, so this holds only while both the writer and
  // the parser keep insertion order. A plain nlohmann::json would sort them.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "protocol_string", "file_version_major", "file_version_minor", "file_version", "stack_type",
                      "box_id", "tx_rx", "serial_number", "firmware_version", "pickup_amp_sn", "Meta", "Timing", "Aux",
                      "Gate", "Processing", "Tapering", "RxTxSpecs", "ProcessedGateTimes", "InstrumentInfo"}));
  EXPECT_EQ(parsed["Timing"]["LM_FG_ChA_Time"], nlohmann::ordered_json::parse("[0, 0, 0, 0]"));
  EXPECT_EQ(parsed["Aux"]["GPS0_XYZPos"], nlohmann::ordered_json::parse(R"({"x": 0.0, "y": 0.0, "z": 0.0})"));
  EXPECT_EQ(json.find('\n'), std::string::npos);
}

TEST_F(HeaderTest, JsonFormOfAReadHeader) {
  HeaderSpec spec;
  spec.system_text = kCompleteSystem + "[InstrumentInfo]\nInstrumentID = caf\xC3\xA9\nSampleRateInMHz = nan\n";
  auto file = open(testing::header_bytes(spec));
  protocol::WarningCapture capture;
  const std::string json = Header::from_file(file).to_json();
  // The firmware version is printed with the digits that bring back the same double, which shows
  // the widened 32-bit value instead of 1.1.
  EXPECT_NE(json.find("\"serial_number\": [1, 2, 3, 4, 5, 6, 7, 8], \"firmware_version\": 1.100000023841858, "
                      "\"pickup_amp_sn\": [9, 10, 11, 12]"),
            std::string::npos);
  EXPECT_NE(json.find("\"file_version\": 4.3,"), std::string::npos);
  // The two UTF-8 bytes C3 A9 are one character, U+00E9, and leave as an ASCII escape.
  EXPECT_NE(json.find("\"InstrumentID\": \"caf\\u00e9\""), std::string::npos);
  // NaN is written as a bare word, which standard JSON does not have, so a strict parser refuses
  // such output.
  EXPECT_NE(json.find("\"SampleRateInMHz\": NaN"), std::string::npos);
  EXPECT_NE(json.find("\"protocol_string\": \";[ProtocolDesigner] SampleFrequencyMHz = 4.0"), std::string::npos);
}

}  // namespace
}  // namespace wqb::wqb_file

/*
 * Exercises the protocol parser from raw bytes to typed section records and back to a file. Text
 * enters through from_file or from_string, section accessors build their records on first use and
 * keep them, and to_file writes the content out again. Warnings are collected around the calls
 * under test, because a missing section is reported by a warning and not by an exception. File
 * cases work in a temporary folder.
 */
#include "wqb_reader/file_readers/protocol/protocol_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/file_text.h"
#include "wqb_reader/file_readers/protocol/tests/test_support.h"

namespace wqb::protocol {
namespace {

using namespace testing_support;

// The same system file is written with line feeds, with carriage return plus line feed, and with
// carriage returns alone. Each must read without a warning and give the same values.
TEST(Parser, FilesReadWithAnyLineEnd) {
  TempDir dir;
  std::string crlf;
  std::string cr;
  for (char c : kCompleteSystem) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  for (const std::string& text : {kCompleteSystem, crlf, cr}) {
    write_file(dir / "system.wqs", text);
    // A placeholder, so that the parser assigned inside the lambda is still there for the checks
    // after it.
    ProtocolParser parser(0);
    const auto warnings = warnings_of([&] {
      parser = ProtocolParser::from_file(dir / "system.wqs", 4.3);
      parser._read_all_();
    });
    EXPECT_TRUE(warnings.empty());
    // "4.0" and not "4" shows that the value came from the designer line, since the untouched
    // default prints without a decimal point.
    EXPECT_EQ(parser.DesignerSettings().SampleFrequencyMHz.to_string(), "4.0");
    EXPECT_EQ(parser.Timing().HM_PeriodTime, 10000);
    EXPECT_EQ(parser.version(), 4.3);
  }
  // In a text only the line feed ends a line: this is one header line.
  const ProtocolParser one_line = ProtocolParser::from_string("[A]\rkey = 1\r[B]\r", 4.3);
  // The header reaches from the first "[" to the last "]", which makes all the text between them
  // one section name.
  EXPECT_EQ(one_line.sections(), std::vector<std::string>{"A]\rkey = 1\r[B"});
}

// These fail while the parser is being made, before a section is asked for. The cases are an
// absent file, a folder, an option before any header, a second [Gate] after the one in the
// complete system, and a designer pair without "=".
TEST(Parser, FileLevelFailures) {
  TempDir dir;
  EXPECT_THROW(ProtocolParser::from_file(dir / "absent.wqs", 4.3), std::filesystem::filesystem_error);
  EXPECT_THROW(ProtocolParser::from_file(dir.path(), 4.3), std::filesystem::filesystem_error);
  EXPECT_THROW(ProtocolParser::from_string("Version_Major = 2\n[Meta]\n", 4.3), ParsingError);
  EXPECT_THROW(ProtocolParser::from_string(kCompleteSystem + "[Gate]\n", 4.3), DuplicateSectionError);
  EXPECT_THROW(ProtocolParser::from_string(";[ProtocolDesigner] SampleFrequencyMHz\n[Meta]\n", 4.3), ValueError);
}

TEST(Parser, OnlyRegularFilesOfBoundedSizeAreRead) {
  TempDir dir;
  // Opening a pipe for reading normally blocks until a writer appears, so the file type has to be
  // checked without waiting.
  ASSERT_EQ(::mkfifo((dir / "pipe.wqs").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.wqs");
  { std::ofstream big(dir / "big.wqs", std::ios::binary); }
  // Extends the empty file to one byte above the limit without writing that much data from the
  // test.
  std::filesystem::resize_file(dir / "big.wqs", kMaxFileTextSize + 1);
  // Neither waits for a writer nor reads without end.
  for (const char* name : {"pipe.wqs", "zero.wqs", "big.wqs"}) {
    EXPECT_THROW(ProtocolParser::from_file(dir / name, 4.3), std::filesystem::filesystem_error) << name;
  }
  write_file(dir / "system.wqs", kCompleteSystem);
  // A link to a regular file is accepted, so the links to /dev/zero and to this file are told
  // apart by their targets.
  std::filesystem::create_symlink(dir / "system.wqs", dir / "link.wqs");
  EXPECT_EQ(ProtocolParser::from_file(dir / "link.wqs", 4.3).Timing().HM_PeriodTime, 10000);
}

// The designer marker must stand at the very start of the text. A mark left in front of it would
// hide the line, and the frequency would print as the default "4".
TEST(Parser, LeadingByteOrderMarkIsDropped) {
  TempDir dir;
  write_file(dir / "system.wqs", "\xEF\xBB\xBF" + kCompleteSystem);
  ProtocolParser parser = ProtocolParser::from_file(dir / "system.wqs", 4.3);
  EXPECT_EQ(parser.DesignerSettings().SampleFrequencyMHz.to_string(), "4.0");
  EXPECT_EQ(parser.sections(), ProtocolParser::from_string(kCompleteSystem, 4.3).sections());
  EXPECT_EQ(ProtocolParser::from_string("\xEF\xBB\xBF[Meta]\nVersion_Major = 3\n", 4.3).Meta().Version_Major, 3);
}

// Neither an empty text nor one without [Meta] warns or fails: the version falls back to 1.0 and
// the designer settings to their defaults. A first line without the marker is read as ordinary
// section text.
TEST(Parser, EmptyTextAndTextWithoutDesignerLine) {
  ProtocolParser empty(0);
  EXPECT_TRUE(warnings_of([&] { empty = ProtocolParser::from_string("", 4.3); }).empty());
  EXPECT_EQ(empty.DesignerSettings(), ProtocolDesignerSettings{});
  EXPECT_EQ(empty.Meta(), (ProtocolMeta{1, 0}));
  const ProtocolParser no_line_feed = ProtocolParser::from_string(";[ProtocolDesigner] NgateDecade = 7", 4.3);
  EXPECT_EQ(no_line_feed.DesignerSettings().NumberOfGatesPerDecade, 7);
  ProtocolParser meta_first = ProtocolParser::from_string("[Meta]\nVersion_Major = 3\nversion_minor = 1\n", 4.3);
  EXPECT_EQ(meta_first.DesignerSettings(), ProtocolDesignerSettings{});
  EXPECT_EQ(meta_first.Meta(), (ProtocolMeta{3, 1}));
  // A parser built directly reads [Meta] on first use.
  ProtocolParser direct(4.3);
  EXPECT_EQ(direct.Meta(), (ProtocolMeta{1, 0}));
}

// The first access builds the record and warns that the section is missing. Later accesses return
// the same object, so the stack size of 12 set through the reference is kept and no second warning
// appears.
TEST(Parser, SectionsAreBuiltOnceAndChangesStay) {
  ProtocolParser parser(4.3);
  EXPECT_EQ(warnings_of([&] { parser.Timing(); }), std::vector<Warning>{user("Missing section: Timing")});
  ProtocolTiming& first = parser.Timing();
  first.LM_StackSize = 12;
  EXPECT_TRUE(warnings_of([&] { EXPECT_EQ(&parser.Timing(), &first); }).empty());
  EXPECT_EQ(parser.Timing().LM_StackSize, 12);
  // Optional sections are not read by _read_all_.
  ProtocolParser all = ProtocolParser::from_string("", 4.3);
  const auto warnings = warnings_of([&] { all._read_all_(); });
  for (const Warning& w : warnings) EXPECT_NE(w.kind, WarningKind::ProtocolOptionalWarning);
  EXPECT_EQ(warnings.size(), 6u);
  // The sections are already built by now, so a second pass has nothing to warn about.
  EXPECT_TRUE(warnings_of([&] { all._read_all_(); }).empty());
}

// List getters split at commas and convert each part, so a trailing comma leaves an empty last
// part that fails, and an empty value is an error and not an empty list.
TEST(Parser, TypedGetters) {
  const ProtocolParser p = ProtocolParser::from_string(
      "[S]\nints = 1, 2, 3\ntrailing = 1,2,\ndoubles = 0.5,1e-3\nhalf = 1.5\nhuge = 1, 99999999999999999999\n"
      "flags = 1, 0, 2\nwords = true\nempty =\nvec = 1, 2, 3\npair = 40, 40\nfilter = 1, 300000\n",
      4.3);
  EXPECT_EQ(p.get_int_list("S", "ints"), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_THROW(p.get_int_list("S", "trailing"), ValueError);
  EXPECT_EQ(p.get_number_array("S", "doubles"), (std::vector<double>{0.5, 0.001}));
  EXPECT_EQ(p.get_number_array("S", "ints"), (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_THROW(p.get_number_array<std::int64_t>("S", "half"), ValueError);
  // The same oversized number gives OverflowError from the integer array and ValueError from the
  // integer list, so callers must expect different errors from the two getters.
  EXPECT_THROW(p.get_number_array<std::int64_t>("S", "huge"), OverflowError);
  EXPECT_THROW(p.get_int_list("S", "huge"), ValueError);
  EXPECT_EQ(p.get_bool_list("S", "flags"), (std::vector<bool>{true, false, true}));
  EXPECT_THROW(p.get_bool_list("S", "words"), ValueError);
  EXPECT_THROW(p.get_float_list("S", "empty"), ValueError);
  EXPECT_EQ(p.get_vector3("S", "vec"), (Vector3{1, 2, 3}));
  EXPECT_EQ(p.get_vector2("S", "pair"), (Vector2{40, 40}));
  EXPECT_EQ(p.get_lp_filter("S", "filter"), LPFilter(1, 300000));
  // Two numbers do not fill three coordinates; the missing one is not taken as zero.
  EXPECT_THROW(p.get_vector3("S", "pair"), ValueError);
  EXPECT_THROW(p.get_vector3("S", "absent"), NoOptionError);
  EXPECT_THROW(p.get_vector3("T", "vec"), NoSectionError);
}

// "%%" stands for one percent sign when a value is read. The file must carry the doubled form
// again, since a single "%" in "100% LM" would break interpolation on the next read.
TEST(Parser, ToFileWritesTheContentBackInOneStep) {
  TempDir dir;
  ProtocolParser parser =
      ProtocolParser::from_string(replace_line(kCompleteSystem, "ActiveMoment", "ActiveMoment = 100%% LM"), 4.3);
  // An existing target is replaced as a whole; leftovers of this text would not parse.
  write_file(dir / "copy.wqs", "old content");
  parser.to_file(dir / "copy.wqs");
  ProtocolParser copy(0);
  EXPECT_TRUE(warnings_of([&] {
                copy = ProtocolParser::from_file(dir / "copy.wqs", 4.3);
                copy._read_all_();
              }).empty());
  parser._read_all_();
  EXPECT_EQ(copy.DesignerSettings(), parser.DesignerSettings());
  EXPECT_EQ(copy.Timing(), parser.Timing());
  EXPECT_EQ(copy.RxTxSpecs(), parser.RxTxSpecs());
  EXPECT_EQ(copy.Aux().ActiveMoment, "100% LM");
  // The folder of the target is not created on the way.
  EXPECT_THROW(parser.to_file(dir / "no" / "folder.wqs"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace wqb::protocol

/*
 * Builds datastack records as bytes, reads them back with Datastack::from_file and compares the
 * results field by field. The first tests cover the layouts that file version and stack type
 * select, the middle ones the block shapes and auxiliary values, and the later ones wrong end
 * tags, cut records and oversized counts. Many put further bytes behind a record, because where
 * the reader stops matters as much as what it returns. The last test works in memory on the
 * transmitter values that a merge carries over.
 */
#include "wqb_reader/file_readers/wqb_file/datastack.h"

#include <gtest/gtest.h>

#include "wqb_reader/file_readers/wqb_file/errors.h"
#include "wqb_reader/file_readers/wqb_file/tests/test_files.h"

namespace wqb::wqb_file {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::Bytes;
using testing::datastack_bytes;
using testing::sample_datastack;

class DatastackTest : public testing::FileTest {
 protected:
  // Probes by reading one byte, which is consumed if there is one, so use it only as the last
  // check on a file.
  static bool at_end(binary::BinaryFile& f) {
    try {
      f.read_uint(1);
      return false;
    } catch (const EOFError&) {
      return true;
    }
  }
  // A missing exception comes back as "no error", so it shows up as a text mismatch in the calling
  // check.
  static std::string message_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
};

const Timestamp kStart = sys_days{2023y / March / 15} + 12h;
// Each of these versions has its own record layout; the size table below shows the differences.
const double kVersions[] = {3.9, 4.0, 4.1, 4.3, 4.5};
// The decimal digits count, not the value: 13 asks for the raw and tapered blocks, 0 for none of
// the three.
const std::uint64_t kStackTypes[] = {0, 2, 3, 12, 13, 123};

TEST_F(DatastackTest, RecordsOfEveryVersionAndStackTypeReadBackAndEndOnTheirTags) {
  for (double version : kVersions) {
    for (std::uint64_t type : kStackTypes) {
      // The two records differ in gates, transients and start time, so the second reads back
      // correctly only if the first read stopped right behind its own end tag.
      const Datastack first = sample_datastack(type, version, 4, 3, 1.f, kStart);
      const Datastack second = sample_datastack(type, version, 1, 2, 50.f, kStart + 1min);
      auto file = open(datastack_bytes(first, type, version) + datastack_bytes(second, type, version));
      EXPECT_EQ(Datastack::from_file(file, type, version), first) << version << " " << type;
      EXPECT_EQ(Datastack::from_file(file, type, version), second) << version << " " << type;
      EXPECT_THROW(Datastack::from_file(file, type, version), EOFError);
    }
  }
}

// Checks the bytes that the test builder writes, not the reader. Together with the round trip
// above it ties the reader to these sizes.
TEST_F(DatastackTest, RecordSizesFollowTheLayout) {
  // Fixed part: flags 2, NTransients 4, TxOn 1, battery 4, counter 4, TxTemp 4,
  // four Tx floats 16, TransientCount 4, tag 8 = 47; plus the GPS pair.
  struct Case {
    double version;
    std::uint64_t type;
    std::size_t size;
  };
  // The sample record has one tapered gate more than it has gates, so a mix-up of the two counts
  // changes the size.
  const std::size_t G = 4, T = 3, tapered = G + 1;
  // The raw block takes 4 * 4 * 3 = 48 bytes and the stacked data with its deviations 8 * 4 = 32,
  // so type 12 at version 3.9 comes to 47 + 4 + 70 + 4 + 4 + 48 + 32 = 209 bytes.
  const Case cases[] = {
      {3.9, 0, 47 + 4 + 70},                                              // pickup amplifier serial
      {3.9, 12, 47 + 4 + 70 + 4 + 4 + 4 * G * T + 8 * G},                 // gate count, skipped word
      {3.9, 123, 47 + 4 + 70 + 4 + 4 + 4 * G * T + 8 * G + 8 * tapered},  // no skipped word
      {3.9, 13, 47 + 4 + 70 + 4 + 4 + 4 + 4 * G * T + 8 * tapered},
      {4.0, 3, 47 + 62 + 4 + 8 * tapered},  // no gate count
      {4.1, 2, 47 + 78 + 4 + 8 * G},
      {4.3, 2, 47 + 80 + 40 + 40 + 32 + 4 + 8 * G},                          // device fixes, fixed aux values
      {4.5, 2, 47 + 80 + 40 + 40 + 2 * (16 + 2 * (4 + 6 + 8)) + 4 + 8 * G},  // counted aux values
  };
  for (const auto& c : cases) {
    EXPECT_EQ(datastack_bytes(sample_datastack(c.type, c.version, G, T, 1.f, kStart), c.type, c.version).size(), c.size)
        << c.version << " " << c.type;
  }
}

TEST_F(DatastackTest, StackTypeDigitsDecideTheBlocks) {
  for (double version : {3.9, 4.5}) {
    const auto read = [&](std::uint64_t type) {
      auto file = open(datastack_bytes(sample_datastack(type, version, 4, 3, 1.f, kStart), type, version));
      return Datastack::from_file(file, type, version);
    };
    const Datastack none = read(0);
    EXPECT_EQ(none.NGates, 0u);
    EXPECT_EQ(none.NTaperedGates, 0u);
    EXPECT_TRUE(none.RawData.empty() && none.RawStackData.empty() && none.TaperedData.empty());
    const Datastack tapered = read(3);
    EXPECT_EQ(tapered.NGates, 0u);
    EXPECT_EQ(tapered.NTaperedGates, 5u);
    EXPECT_EQ(tapered.TaperedSTD.values.size(), 5u);
    EXPECT_TRUE(tapered.RawStackData.empty());
    const Datastack raw_tapered = read(13);
    EXPECT_EQ(raw_tapered.RawData.shape, (std::vector<std::size_t>{3, 4}));
    // With four gates to a row, row 1 column 0 is the fifth float of the block; a column-first
    // reading would return the second.
    EXPECT_EQ(raw_tapered.RawData.at(1, 0), 5.f);  // row by row
    EXPECT_TRUE(raw_tapered.RawStackData.empty());
    EXPECT_FALSE(raw_tapered.TaperedData.empty());
  }
}

TEST_F(DatastackTest, RawBlockShapesFollowTransientCountAndGates) {
  struct Case {
    std::uint32_t gates;
    std::vector<std::size_t> shape;
  };
  // Two transients of four gates give {2, 4}. A single gate drops the gate axis and leaves {2},
  // while zero gates keep it as {2, 0}, an array without values.
  for (const Case& c : {Case{4, {2, 4}}, Case{1, {2}}, Case{0, {2, 0}}}) {
    Datastack d = sample_datastack(12, 4.0, c.gates, 2, 1.f, kStart);
    d.NTransients = 7;  // the first count does not size the block
    auto file = open(datastack_bytes(d, 12, 4.0) + "+");
    const Datastack read = Datastack::from_file(file, 12, 4.0);
    EXPECT_EQ(read.RawData.shape, c.shape);
    EXPECT_EQ(read.RawData.values.size(), c.gates * 2u);
    EXPECT_EQ(read.RawStackData.values.size(), c.gates);
    EXPECT_EQ(file.read_string(1).bytes, "+");  // with no gates nothing of the later fields is taken as data
  }
}

TEST_F(DatastackTest, AuxiliaryValuesPerVersion) {
  const auto read = [&](double version, const testing::RecordOptions& options = {}) {
    auto file = open(datastack_bytes(sample_datastack(2, version, 2, 1, 1.f, kStart), 2, version, options));
    return Datastack::from_file(file, 2, version);
  };
  for (double version : {4.0, 4.1}) {
    const Datastack d = read(version);
    EXPECT_TRUE(d.AuxDevice1_Values.empty() && d.AuxDevice2_Values.empty());
    // Versions without auxiliary blocks leave the maps empty, and the accessors then answer -1.0.
    EXPECT_EQ(d.AuxDevice1_value1(), -1.0);
    EXPECT_EQ(d.AuxDevice2_value2(), -1.0);
    EXPECT_TRUE(d.PickupAmpSN.empty());
    EXPECT_EQ(d.GPSDevice1, GPSStruct{});
  }
  const Datastack fixed = read(4.3);
  EXPECT_EQ(fixed.AuxDevice1_value1(), 1.25);
  EXPECT_EQ(fixed.AuxDevice1_value2(), 2.5);
  EXPECT_EQ(fixed.AuxDevice2_value1(), -3.0);
  EXPECT_EQ(fixed.AuxDevice2_value2(), 4.75);
  EXPECT_EQ(fixed.AuxDevice1_Values.size(), 2u);

  testing::RecordOptions empty_blocks;
  // Each device's block starts with its entry count and a second word. With a count of 0 the 99
  // must have no effect, neither as a count nor as data.
  empty_blocks.counted_aux_bytes = Bytes().u64(0).u64(99).u64(0).u64(99).str();
  const Datastack none = read(4.5, empty_blocks);
  EXPECT_TRUE(none.AuxDevice1_Values.empty() && none.AuxDevice2_Values.empty());
  EXPECT_EQ(none.AuxDevice2_value1(), -1.0);

  testing::RecordOptions named;
  // Three entries for the first device and none for the second. The repeated name keeps its last
  // value, 2.0, and the name that is not UTF-8 is kept as its raw byte.
  named.counted_aux_bytes =
      Bytes().u64(3).u64(0).text("Depth").f64(1.0).text("Depth").f64(2.0).text("\xFF").f64(3.0).u64(0).u64(0).str();
  const Datastack other = read(4.5, named);
  EXPECT_EQ(other.AuxDevice1_Values, (std::map<std::string, double>{{"Depth", 2.0}, {"\xFF", 3.0}}));
  // The accessor looks its value up by name, so it still answers -1.0 although the map holds two
  // entries.
  EXPECT_EQ(other.AuxDevice1_value1(), -1.0);
}

TEST_F(DatastackTest, WrongEndTagNamesTheTagAndTheNextReadFollowsIt) {
  const Datastack d = sample_datastack(2, 4.3, 2, 1, 1.f, kStart);
  // A tag that is valid text is quoted as it stands, trailing spaces included; one that is not
  // UTF-8 appears in the b'...' form with the byte escaped.
  for (const auto& [tag, shown] : std::vector<std::pair<std::string, std::string>>{
           {"$$$$$$$#", "$$$$$$$#"}, {"$$$$$$  ", "$$$$$$  "}, {"$$$$$$$\xFF", "b'$$$$$$$\\xff'"}}) {
    testing::RecordOptions options;
    options.end_tag = tag;
    auto file = open(datastack_bytes(d, 2, 4.3, options) + datastack_bytes(d, 2, 4.3));
    EXPECT_EQ(message_of([&] { Datastack::from_file(file, 2, 4.3); }),
              "Unexpected End of Data Record, expected \"$$$$$$$$\" got \"" + shown + "\"");
    // The wrong tag has been consumed by the time the error is thrown, so a caller can catch it
    // and go on with the following record.
    EXPECT_EQ(Datastack::from_file(file, 2, 4.3), d);
  }
}

TEST_F(DatastackTest, ARecordCutAnywhereEndsTheFileWithEOFError) {
  for (std::uint64_t type : {12, 123}) {
    const std::string record = datastack_bytes(sample_datastack(type, 4.5, 3, 2, 1.f, kStart), type, 4.5);
    for (std::size_t cut = 1; cut < record.size(); ++cut) {
      auto file = open(record.substr(0, cut));
      EXPECT_THROW(Datastack::from_file(file, type, 4.5), EOFError) << cut;
      // A failed read uses up the remaining bytes, so a later read cannot start in the middle of
      // the cut record.
      EXPECT_EQ(file.position(), cut);
      EXPECT_TRUE(at_end(file));
    }
  }
}

TEST_F(DatastackTest, CountsBeyondTheFileEndItWithoutAllocating) {
  // The pairs aim at overflow as well as size. 0x40000000 * 4 is 2^32, which is 0 in 32 bits, and
  // the first pair needs about 2^66 bytes, more than 64 bits can hold. A wrapped size would look
  // small enough to read.
  for (const auto& [gates, transients] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 1}, {1, 0xFFFFFFFF}, {0x40000000, 4}}) {
    Datastack d = sample_datastack(12, 4.0, 2, 1, 1.f, kStart);
    d.NGates = gates;
    d.TransientCount = transients;
    // The second, complete-looking record must not be returned or left unread: the oversized block
    // claims everything up to the end of the file.
    auto file = open(datastack_bytes(d, 12, 4.0) + datastack_bytes(d, 12, 4.0));
    EXPECT_THROW(Datastack::from_file(file, 12, 4.0), EOFError);
    EXPECT_TRUE(at_end(file));
  }
  testing::RecordOptions endless;
  // The count promises 2^64 - 1 entries but only one is there, so the reader takes the bytes
  // behind it for entries until the file runs out.
  endless.counted_aux_bytes = Bytes().u64(~std::uint64_t{0}).u64(0).text("a").f64(1.0).str();
  auto file = open(datastack_bytes(sample_datastack(2, 4.5, 2, 1, 1.f, kStart), 2, 4.5, endless));
  EXPECT_THROW(Datastack::from_file(file, 2, 4.5), EOFError);
  Bytes long_name;
  // Here the entry count is plausible and the name's length is not: 0xFFFFFFFF bytes announced,
  // three written.
  long_name.u64(1).u64(0).u32(0xFFFFFFFF).raw("abc");
  testing::RecordOptions name_options;
  name_options.counted_aux_bytes = long_name.str();
  auto named = open(datastack_bytes(sample_datastack(2, 4.5, 2, 1, 1.f, kStart), 2, 4.5, name_options));
  EXPECT_THROW(Datastack::from_file(named, 2, 4.5), EOFError);
}

TEST_F(DatastackTest, TransmitterPartsCopyAndMergeOnlyTheFiveValues) {
  const Datastack rx = sample_datastack(2, 4.3, 2, 1, 1.f, kStart);
  // The transmitter record starts an hour later, so a merge that also copied its GPS data would
  // fail the final comparison.
  Datastack tx_source = sample_datastack(2, 4.3, 2, 1, 9.f, kStart + 1h);
  tx_source.TxTemp = {1, 2, 3, 4};
  tx_source.TxRegOutVolt = 1.0;
  tx_source.TxHPInVolt = 2.0;
  tx_source.TxLPInVolt = 3.0;
  const TxDatastack tx = TxDatastack::from_datastack(tx_source);
  EXPECT_EQ(tx.GPS, tx_source.GPS);
  EXPECT_EQ(tx.TxCurrent, 9.0);
  Datastack merged = rx;
  merged.merge(tx);
  // Starting from the receiver's record and changing five fields makes the comparison cover every
  // field that must stay untouched.
  Datastack expected = rx;
  expected.TxTemp = {1, 2, 3, 4};
  expected.TxRegOutVolt = 1.0;
  expected.TxHPInVolt = 2.0;
  expected.TxLPInVolt = 3.0;
  expected.TxCurrent = 9.0;
  EXPECT_EQ(merged, expected);  // GPS and everything else stay the receiver's
}

}  // namespace
}  // namespace wqb::wqb_file

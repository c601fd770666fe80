/*
 * Checks reading a whole data file: the header first, then datastack records one by one, as a lazy
 * sequence or all at once. All readers of one WqbFile share its file position, so read_header must
 * come before any record, and whatever one reader takes is gone for the others. Each test writes a
 * small file of numbered records and compares what comes back. A record cut off by the end of the
 * file is dropped with a warning by the sequence and the read-all methods, while a complete record
 * with a wrong end tag throws.
 */
#include "wqb_reader/file_readers/wqb_file/wqb_file.h"

#include <gtest/gtest.h>

#include "wqb_reader/file_readers/protocol/warnings.h"
#include "wqb_reader/file_readers/wqb_file/errors.h"
#include "wqb_reader/file_readers/wqb_file/tests/test_files.h"

namespace wqb::wqb_file {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::datastack_bytes;
using testing::sample_datastack;

const Timestamp kStart = sys_days{2024y / June / 1};

class WqbFileTest : public testing::FileTest {
 protected:
  // A header of version 4.5, stack type 123, and `count` datastacks.
  std::string file_bytes(int count, std::uint64_t stack_type = 123) {
    std::string bytes = testing::header_bytes(testing::small_header_spec(stack_type, 5));
    for (int i = 0; i < count; ++i) bytes += datastack_bytes(record(i, stack_type), stack_type, 4.5);
    return bytes;
  }
  // The index sets both the sample values and the start time, one minute apart, so no two records
  // of a file compare equal. The size stays the same for each index, which lets the tests compute
  // record offsets.
  static Datastack record(int i, std::uint64_t stack_type = 123) {
    return sample_datastack(stack_type, 4.5, 3, 2, static_cast<float>(i), kStart + i * 1min);
  }
  protocol::WarningCapture quiet_;  // the small system text lacks most sections
};

TEST_F(WqbFileTest, HeaderOnlyFileHasNoDatastacks) {
  WqbFile f(file_of(file_bytes(0)));
  const Header h = f.read_header();
  // At the end of the file the sequence ends and the read-all methods return empty lists, but a
  // direct read_datastack throws, since it has no way to report that nothing is left.
  EXPECT_EQ(f.get_datastack_generator(h.stack_type, h.file_version).next(), std::nullopt);
  EXPECT_TRUE(f.read_all_datastacks(h.stack_type, h.file_version).empty());
  EXPECT_TRUE(f.read_all_tx_datastacks(h.stack_type, h.file_version).empty());
  EXPECT_THROW(f.read_datastack(h.stack_type, h.file_version), EOFError);
}

TEST_F(WqbFileTest, SequenceYieldsEveryRecordInOrderThenEndsQuietly) {
  WqbFile f(file_of(file_bytes(3)));
  // Made before the header is read: if creating a sequence moved the file position, read_header
  // below would start in the wrong place.
  [[maybe_unused]] auto never_stepped = f.get_datastack_generator(123, 4.5);  // reads nothing
  const Header h = f.read_header();
  std::vector<Datastack> seen;
  for (Datastack& d : f.get_datastack_generator(h.stack_type, h.file_version)) seen.push_back(d);
  EXPECT_EQ(seen, (std::vector<Datastack>{record(0), record(1), record(2)}));
  EXPECT_TRUE(f.read_all_datastacks(h.stack_type, h.file_version).empty());  // nothing left
}

TEST_F(WqbFileTest, SequencesShareTheFilePosition) {
  WqbFile f(file_of(file_bytes(4)));
  const Header h = f.read_header();
  auto a = f.get_datastack_generator(h.stack_type, h.file_version);
  auto b = f.get_datastack_generator(h.stack_type, h.file_version);
  // Neither sequence has a position of its own. The four records go to a, b, the direct read and a
  // again, and then both sequences find the end.
  EXPECT_EQ(a.next(), record(0));
  EXPECT_EQ(b.next(), record(1));
  EXPECT_EQ(f.read_datastack(h.stack_type, h.file_version), record(2));
  EXPECT_EQ(a.next(), record(3));
  EXPECT_EQ(b.next(), std::nullopt);
  EXPECT_EQ(a.next(), std::nullopt);
}

TEST_F(WqbFileTest, TransmitterPartsOfAllRecords) {
  WqbFile f(file_of(file_bytes(2)));
  const Header h = f.read_header();
  EXPECT_EQ(f.read_all_tx_datastacks(h.stack_type, h.file_version),
            (std::vector<TxDatastack>{TxDatastack::from_datastack(record(0)), TxDatastack::from_datastack(record(1))}));
}

TEST_F(WqbFileTest, ACutLastRecordIsDroppedWithOneWarningNamingFileAndOffset) {
  const std::string whole = file_bytes(3);
  const std::size_t header_size = testing::header_bytes(testing::small_header_spec(123, 5)).size();
  const std::size_t record_size = datastack_bytes(record(2), 123, 4.5).size();
  // The third record starts after the header and two records of equal size; this is the offset the
  // warning must name.
  const std::size_t last_record = header_size + 2 * record_size;
  // Bytes cut off the end: inside the tag, the last 1-D block, the 2-D raw block (3 gates x 2 transients,
  // before 24 + 32 bytes of stacked and tapered blocks and the tag), a field, all but the first byte.
  for (std::size_t cut : {std::size_t{1}, std::size_t{9}, std::size_t{74}, record_size / 2, record_size - 1}) {
    const auto path = file_of(whole.substr(0, whole.size() - cut));
    const std::vector<std::string> expected_warning = {"The data file " + path.string() +
                                                       " ends inside a datastack record: the record at byte offset " +
                                                       std::to_string(last_record) + " is cut short, its " +
                                                       std::to_string(record_size - cut) + " bytes are dropped."};
    {
      // Each way of reading opens the file anew, because the one before has moved its position to
      // the end.
      WqbFile f(path);
      const Header h = f.read_header();
      // The capture starts after the header is read, so the header's warnings of missing sections
      // don't count among those checked here.
      protocol::WarningCapture warnings;
      EXPECT_EQ(f.read_all_datastacks(h.stack_type, h.file_version), (std::vector<Datastack>{record(0), record(1)}))
          << cut;
      EXPECT_EQ(warnings.messages(protocol::WarningKind::UserWarning), expected_warning) << cut;
      EXPECT_EQ(warnings.warnings().size(), 1u) << cut;
    }
    {
      WqbFile f(path);
      const Header h = f.read_header();
      protocol::WarningCapture warnings;
      // Reading only the transmitter parts must notice the cut in the same place and give the same
      // warning, even when the missing bytes lie outside those parts.
      EXPECT_EQ(
          f.read_all_tx_datastacks(h.stack_type, h.file_version),
          (std::vector<TxDatastack>{TxDatastack::from_datastack(record(0)), TxDatastack::from_datastack(record(1))}))
          << cut;
      EXPECT_EQ(warnings.messages(protocol::WarningKind::UserWarning), expected_warning) << cut;
    }
    WqbFile f(path);
    const Header h = f.read_header();
    protocol::WarningCapture warnings;
    auto sequence = f.get_datastack_generator(h.stack_type, h.file_version);
    EXPECT_EQ(sequence.next(), record(0));
    EXPECT_EQ(sequence.next(), record(1));
    EXPECT_EQ(sequence.next(), std::nullopt) << cut;
    EXPECT_EQ(sequence.next(), std::nullopt);  // an ended sequence reads and warns no more
    EXPECT_EQ(warnings.warnings().size(), 1u) << cut;
  }
  // A file that ends after a whole record warns of nothing.
  WqbFile f(file_of(whole));
  const Header h = f.read_header();
  protocol::WarningCapture warnings;
  EXPECT_EQ(f.read_all_datastacks(h.stack_type, h.file_version).size(), 3u);
  EXPECT_TRUE(warnings.warnings().empty());
}

TEST_F(WqbFileTest, ABadEndTagInsideTheFileStillFails) {
  testing::RecordOptions bad_tag;
  bad_tag.end_tag = "########";
  // The bad record has its full length and a good one follows, so this can't be taken for a file
  // that was cut short.
  const auto path =
      file_of(file_bytes(1) + datastack_bytes(record(1), 123, 4.5, bad_tag) + datastack_bytes(record(2), 123, 4.5));
  WqbFile f(path);
  const Header h = f.read_header();
  auto sequence = f.get_datastack_generator(h.stack_type, h.file_version);
  EXPECT_EQ(sequence.next(), record(0));
  // The error also ends the sequence: the good third record is not reached through it.
  EXPECT_THROW(sequence.next(), DatastackReadError);
  EXPECT_EQ(sequence.next(), std::nullopt);  // an ended sequence yields nothing more
  for (int tx = 0; tx < 2; ++tx) {
    WqbFile g(path);
    // The header is read only to move the position to the first record; its values are already in
    // h.
    g.read_header();
    if (tx) {
      EXPECT_THROW(g.read_all_tx_datastacks(h.stack_type, h.file_version), DatastackReadError);
    } else {
      // The error leaves read-all without a result, so the good first record is not returned
      // either.
      EXPECT_THROW(g.read_all_datastacks(h.stack_type, h.file_version), DatastackReadError);
    }
  }
}

TEST_F(WqbFileTest, OpenReplacesClosesOrKeepsTheReader) {
  const auto first = file_of(file_bytes(2));
  // The two files differ in stack type, 123 and 2, so the header shows which one is open.
  const auto second = file_of(testing::header_bytes(testing::small_header_spec(2, 3)));

  WqbFile f(first);
  const Header h = f.read_header();
  // A failed open of a missing file must not disturb the reader in use; the next line goes on with
  // the first record.
  EXPECT_THROW(f.open(dir_ / "missing.wqb"), FileNotFoundError);
  EXPECT_EQ(f.read_datastack(h.stack_type, h.file_version), record(0));  // the old reader, at its old position
  f.open(second);
  EXPECT_EQ(f.read_header().stack_type, 2u);
  // Opening nothing leaves no reader at all, which is reported as FileNotOpenError; after close()
  // the same call gives ValueError.
  f.open(std::nullopt);
  EXPECT_THROW(f.read_header(), FileNotOpenError);
  f.open(first);
  EXPECT_EQ(f.read_header().stack_type, 123u);
  EXPECT_THROW(f.open(std::filesystem::path("")), FileNotFoundError);
  EXPECT_THROW(f.read_header(), ValueError);  // closed by the failed open of an empty name
  f.open(first);
  f.close();
  // Closing twice is allowed and does nothing the second time.
  f.close();
  EXPECT_THROW(f.read_header(), ValueError);
  // A folder with a fitting name exists, so it is not reported as missing; opening it raises the
  // filesystem library's error.
  std::filesystem::create_directory(dir_ / "x.wqb");
  EXPECT_THROW(WqbFile(dir_ / "x.wqb"), std::filesystem::filesystem_error);
  EXPECT_THROW(WqbFile(dir_ / "missing.wqb"), FileNotFoundError);
}

}  // namespace
}  // namespace wqb::wqb_file

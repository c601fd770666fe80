/*
 * Exercises BinaryFile against small files written to a temporary folder, covering decoding, error
 * kinds, state changes, growing files and buffer boundaries. Tests get a reader from the fixture's
 * open, or write a file themselves when they need its path. After many of the reads, at_end shows
 * whether the reader stopped exactly where it should, which matters because failed reads also
 * consume bytes. Large files are sized from kBufferSize, so those tests keep crossing the buffer
 * end if that constant changes.
 */
#include "wqb_reader/file_readers/binary/binary_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "wqb_reader/file_readers/binary/errors.h"
#include "wqb_reader/file_readers/protocol/tests/test_support.h"

namespace wqb::binary {
namespace {

using wqb::protocol::testing_support::TempDir;
using wqb::protocol::testing_support::write_file;

// Each test gets its own fixture object, and so its own folder and a file counter starting at 0.
// The counter gives every call to open a new file name, so several readers can be in use within
// one test.
class BinaryFileTest : public ::testing::Test {
 protected:
  BinaryFile open(const std::string& bytes) {
    const auto path = dir_ / ("f" + std::to_string(count_++) + ".bin");
    write_file(path, bytes);
    return BinaryFile(path);
  }
  // Throws EOFError when nothing is left, so a test can see where a read stopped.
  static bool at_end(BinaryFile& f) {
    try {
      // The probe consumes a byte when there is one, so calling at_end on an unfinished file moves
      // it forward.
      f.read_uint(1);
      return false;
    } catch (const EOFError&) {
      return true;
    }
  }
  TempDir dir_;
  int count_ = 0;
};

// Builds file content from numbers, so zero bytes are kept, where a plain C string literal would
// be cut at the first one.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// The bytes are consumed in order: four for 1, then 4, 8 and 1 bytes of 0xFF, then 1.0 as binary32
// and as binary64, then 0.1 as binary32. The last four bytes, 2, 0, 1 and 0xFF, feed the one-byte
// reads.
TEST_F(BinaryFileTest, DecodesLittleEndianValuesOfEveryWidth) {
  auto f = open(
      bytes({0x01, 0,    0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,   0,
             0x80, 0x3F, 0, 0, 0,    0,    0,    0,    0xF0, 0x3F, 0xCD, 0xCC, 0xCC, 0x3D, 0x02, 0x00, 0x01, 0xFF}));
  EXPECT_EQ(f.read_uint(), 1u);
  EXPECT_EQ(f.read_uint(4), 0xFFFFFFFFu);
  EXPECT_EQ(f.read_uint(8), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(f.read_uint(1), 255u);
  EXPECT_EQ(f.read_float(), 1.0);
  EXPECT_EQ(f.read_float(8), 1.0);
  EXPECT_EQ(f.read_float(), 0.100000001490116119384765625);  // the binary32 value, widened exactly
  EXPECT_TRUE(f.read_bool());
  EXPECT_EQ(f.read_channelID(), "A");
  EXPECT_EQ(f.read_channelID(), "B");
  EXPECT_EQ(f.read_channelID(), "B");
  EXPECT_TRUE(at_end(f));
}

// Pins the order of the two checks. read_uint(2) on three bytes takes two, reports the width and
// leaves one; on a single byte it runs out first and throws EOFError. Width 0 takes nothing, so
// its one byte is still there.
TEST_F(BinaryFileTest, WrongWidthsFailAfterTakingTheirBytes) {
  struct Case {
    std::function<void(BinaryFile&)> read;
    std::string bytes;
    std::string message;  // empty: EOFError
    int bytes_left;
  };
  const Case cases[] = {
      {[](BinaryFile& f) { f.read_uint(2); }, bytes({1, 2, 3}), "number_of_bytes must be 1 or 4 or 8", 1},
      {[](BinaryFile& f) { f.read_uint(2); }, bytes({1}), "", 0},
      {[](BinaryFile& f) { f.read_uint(0); }, bytes({1}), "number_of_bytes must be 1 or 4 or 8", 1},
      {[](BinaryFile& f) { f.read_uint(4); }, bytes({1, 2, 3}), "", 0},
      {[](BinaryFile& f) { f.read_float(2); }, bytes({1, 2, 3}), "numberOfBytes must be 4 or 8", 1},
      {[](BinaryFile& f) { f.read_float(1); }, bytes({1}), "numberOfBytes must be 4 or 8", 0},
      {[](BinaryFile& f) { f.read_float(8); }, bytes({1, 2, 3, 4}), "", 0},
      {[](BinaryFile& f) { f.read_bool(); }, "", "", 0},
      {[](BinaryFile& f) { f.read_channelID(); }, "", "", 0},
  };
  for (const auto& c : cases) {
    auto f = open(c.bytes);
    if (c.message.empty()) {
      EXPECT_THROW(c.read(f), EOFError);
    } else {
      try {
        c.read(f);
        ADD_FAILURE() << c.message;
      } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
    // Each at_end call here eats one of the bytes expected to remain, so the loop counts them and
    // the check after it proves there are no more.
    for (int i = 0; i < c.bytes_left; ++i) EXPECT_FALSE(at_end(f)) << c.message;
    EXPECT_TRUE(at_end(f)) << c.message;
  }
}

// Length 0 means a four-byte length comes first in the file, while a positive length is used
// directly. In the last case the prefix says 2, and 0xC3 starts a two-byte sequence that 0x28
// cannot continue, so the result is raw.
TEST_F(BinaryFileTest, StringsWithPrefixOrFixedLengthAreStrictUtf8OrRawBytes) {
  struct Case {
    std::string file;
    std::int64_t length;
    TextOrBytes result;
  };
  const Case cases[] = {
      {bytes({0, 0, 0, 0}), 0, {"", false}},
      {bytes({3, 0, 0, 0}) + "abc", 0, {"abc", false}},
      {bytes({0x4E, 0}), 2, {std::string("N\0", 2), false}},    // NUL kept
      {bytes({0xEF, 0xBB, 0xBF}), 3, {"\xEF\xBB\xBF", false}},  // U+FEFF kept
      {bytes({0xFF}), 1, {"\xFF", true}},
      {bytes({2, 0, 0, 0, 0xC3, 0x28}), 0, {"\xC3\x28", true}},
  };
  for (const auto& c : cases) {
    auto f = open(c.file);
    EXPECT_EQ(f.read_string(c.length), c.result) << c.file;
    EXPECT_TRUE(at_end(f));
  }
}

TEST_F(BinaryFileTest, ShortStringsAndHugeLengthsConsumeTheRestAndEndTheFile) {
  // Three ways to run short: a prefix of 5 with three bytes behind it, a prefix of 4,294,967,295
  // with one byte, and a prefix that is itself cut after two bytes.
  for (const std::string& file :
       {bytes({5, 0, 0, 0, 'a', 'b', 'c'}), bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'}), bytes({1, 0})}) {
    auto f = open(file);
    EXPECT_THROW(f.read_string(), EOFError);
    EXPECT_TRUE(at_end(f));
  }
  auto f = open("abc");
  // The size check precedes any growth of the result, so this ends in EOFError and not in a failed
  // allocation.
  EXPECT_THROW(f.read_string(std::numeric_limits<std::int64_t>::max()), EOFError);
  EXPECT_TRUE(at_end(f));
  auto g = open("abc");
  // Rejected before any byte is taken, unlike a wrong width in read_uint.
  EXPECT_THROW(g.read_string(-1), ValueError);
}

TEST_F(BinaryFileTest, ByteArrays) {
  BinaryFile none;
  EXPECT_TRUE(none.read_byte_array(0).empty());  // no file needed for nothing
  EXPECT_THROW(none.read_byte_array(1), FileNotOpenError);
  auto f = open(bytes({7, 0xFF, 9}));
  EXPECT_EQ(f.read_byte_array(2), (std::vector<std::uint8_t>{7, 255}));
  auto g = open(bytes({1, 2}));
  // The two bytes present are taken one at a time before the third read fails.
  EXPECT_THROW(g.read_byte_array(3), EOFError);
  EXPECT_TRUE(at_end(g));
}

// Separates the two short-file rules: a flat request returns what is there, while a request with
// several columns throws because the shape could not be filled. Zero columns act like one, and
// zero rows with four columns still give the shape {0, 4}.
TEST_F(BinaryFileTest, FloatArraysFlatShortTwoDimensionalAndEmpty) {
  std::string six;
  for (float v : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f}) six.append(reinterpret_cast<const char*>(&v), 4);
  const std::string five = six.substr(0, 20);
  const std::string two_and_a_half = six.substr(0, 10);
  struct Case {
    std::string file;
    std::int64_t rows, columns;
    FloatArray result;
  };
  const Case cases[] = {
      {six, 2, 3, {{2, 3}, {1, 2, 3, 4, 5, 6}}},
      {six, 3, 1, {{3}, {1, 2, 3}}},
      {six, 3, 0, {{3}, {1, 2, 3}}},
      {two_and_a_half, 3, 1, {{2}, {1, 2}}},  // short flat block: what is there, no error
      {"", 3, 1, {{0}, {}}},
      {"", 0, 4, {{0, 4}, {}}},
  };
  for (const auto& c : cases) {
    auto f = open(c.file);
    const FloatArray got = f.read_float_array(c.rows, c.columns);
    EXPECT_EQ(got, c.result) << c.rows << "x" << c.columns;
    if (c.file == two_and_a_half) {
      EXPECT_TRUE(at_end(f));  // the cut value is consumed
    }
  }
  // The first case has 5 values for 6 places. In the second, rows times columns overflows 64 bits.
  // In the third that product still fits, but multiplying it by the 4 bytes of a float does not.
  for (const auto& [file, rows, columns] : std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>{
           {five, 2, 3}, {six, 0x7FFFFFFFFFFFFFFF, 4}, {six, 0xFFFFFFFF, 0xFFFFFFFF}}) {
    auto f = open(file);
    EXPECT_THROW(f.read_float_array(rows, columns), ValueError);
    EXPECT_TRUE(at_end(f));
  }
  auto f = open(six);
  EXPECT_EQ(f.read_float_block(2), (std::vector<float>{1, 2}));
  // Two of the six values are gone, so four remain for a request of five, and the block read gives
  // no partial result.
  EXPECT_THROW(f.read_float_block(5), EOFError);
  EXPECT_TRUE(at_end(f));
}

// Runs the same list of reads against a reader that never had a file and one that was closed,
// since the two states throw different types. Closing twice is done in both, and a closed reader
// is then opened again.
TEST_F(BinaryFileTest, StatesEmptyOpenClosedAndTheirErrors) {
  const auto checks = std::vector<std::function<void(BinaryFile&)>>{
      [](BinaryFile& f) { f.read_uint(); },        [](BinaryFile& f) { f.read_float(); },
      [](BinaryFile& f) { f.read_bool(); },        [](BinaryFile& f) { f.read_channelID(); },
      [](BinaryFile& f) { f.read_string(); },      [](BinaryFile& f) { f.read_byte_array(1); },
      [](BinaryFile& f) { f.read_float_array(1); }};
  BinaryFile empty;
  for (const auto& read : checks) {
    try {
      read(empty);
      ADD_FAILURE();
    } catch (const FileNotOpenError& e) {
      EXPECT_STREQ(e.what(), "File has not been opened");
    }
  }
  empty.close();
  empty.close();
  auto f = open("abcdefgh");
  f.close();
  f.close();
  for (const auto& read : checks) EXPECT_THROW(read(f), ValueError);
  EXPECT_TRUE(f.read_byte_array(0).empty());
  write_file(dir_ / "next.bin", "\x05");
  f.open(dir_ / "next.bin");
  EXPECT_EQ(f.read_uint(1), 5u);
}

TEST_F(BinaryFileTest, OpeningMissingPathsFoldersAndReplacingFiles) {
  try {
    BinaryFile f(dir_ / "missing.wqb");
    ADD_FAILURE();
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot find file: " + (dir_ / "missing.wqb").string());
  }
  // Nothing exists at an empty path, so it fails like a missing file.
  EXPECT_THROW(BinaryFile(std::filesystem::path("")), FileNotFoundError);
  std::filesystem::create_directory(dir_ / "x.wqb");
  // The folder passes the existence check and fails later, which is why the error type differs
  // from a missing path.
  EXPECT_THROW(BinaryFile(dir_ / "x.wqb"), std::filesystem::filesystem_error);

  auto f = open("ab");
  EXPECT_EQ(f.read_uint(1), static_cast<std::uint64_t>('a'));
  // Both failures must happen before the held file is released; the read after them would fail
  // otherwise.
  EXPECT_THROW(f.open(dir_ / "missing.wqb"), FileNotFoundError);
  EXPECT_THROW(f.open(dir_ / "x.wqb"), std::filesystem::filesystem_error);
  EXPECT_EQ(f.read_uint(1), static_cast<std::uint64_t>('b'));  // still the old file, at its old position
  write_file(dir_ / "other.bin", "z");
  f.open(dir_ / "other.bin");
  EXPECT_EQ(f.read_uint(1), static_cast<std::uint64_t>('z'));
}

// The size known at opening is 4 bytes and the first read uses them all. The next read finds
// nothing remaining, asks for the size again and sees 27 bytes, which also covers the array and
// the string.
TEST_F(BinaryFileTest, ReadsWhatIsAppendedAfterOpening) {
  // An instrument may still be writing the file.
  const auto path = dir_ / "growing.bin";
  write_file(path, bytes({1, 0, 0, 0}));
  BinaryFile f(path);
  EXPECT_EQ(f.read_uint(), 1u);
  std::string more = bytes({2, 0, 0, 0, 3, 0, 0, 0});
  for (float v : {1.f, 2.f}) more.append(reinterpret_cast<const char*>(&v), 4);
  // The temporary stream is destroyed at the end of this statement, which flushes the bytes before
  // the next read.
  std::ofstream(path, std::ios::binary | std::ios::app) << more + bytes({3, 0, 0, 0}) + "abc";
  EXPECT_EQ(f.read_uint(), 2u);
  EXPECT_EQ(f.read_uint(), 3u);
  EXPECT_EQ(f.read_float_array(1, 2), (FloatArray{{1, 2}, {1, 2}}));
  EXPECT_EQ(f.read_string().bytes, "abc");
}

TEST_F(BinaryFileTest, ReadsAcrossBufferBoundariesAndLargeBlocks) {
  // Values that straddle the buffer end and a block larger than the buffer.
  const std::size_t n = BinaryFile::kBufferSize / 4 + 1000;
  // Three leading bytes push the floats off the 4-byte grid, so value 65,535 begins one byte
  // before the 262,144-byte buffer ends and is split across two fills.
  std::string file(3, 'x');
  for (std::size_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(i);
    file.append(reinterpret_cast<const char*>(&v), 4);
  }
  auto f = open(file);
  EXPECT_EQ(f.read_string(3).bytes, "xxx");
  const auto first = f.read_float_block(10);
  EXPECT_EQ(first[9], 9.f);
  // Takes the 262,101 bytes still buffered after the first 43, then the last 4,003 from a second
  // fill.
  const auto rest = f.read_float_block(n - 10);
  ASSERT_EQ(rest.size(), n - 10);
  for (std::size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(rest[i], static_cast<float>(i + 10));
  EXPECT_TRUE(at_end(f));
}

TEST_F(BinaryFileTest, SkipAndPeekKeepTheReadsInStepWithinAndBeyondTheBuffer) {
  // Bytes numbered by their offset (mod 251), past the end of the first buffer fill.
  const std::size_t n = BinaryFile::kBufferSize * 3;
  std::string file(n, '\0');
  // 262,144 leaves a remainder of 100 when divided by 251, so a position wrong by a whole buffer
  // yields a different byte.
  for (std::size_t i = 0; i < n; ++i) file[i] = static_cast<char>(i % 251);
  auto byte_at = [](std::uint64_t offset) { return static_cast<std::uint64_t>(offset % 251); };
  auto f = open(file);
  EXPECT_EQ(f.read_uint(1), byte_at(0));  // fills the buffer
  const std::uint64_t far = BinaryFile::kBufferSize * 2;
  for (const std::uint64_t ahead : {std::uint64_t{0}, std::uint64_t{10}, far}) {
    const auto text = f.peek_string(ahead, 2);
    ASSERT_TRUE(text) << ahead;
    // One byte has been read already, so the text starts at offset 1 + ahead.
    EXPECT_EQ(text->bytes, std::string({static_cast<char>(byte_at(1 + ahead)), static_cast<char>(byte_at(2 + ahead))}));
  }
  EXPECT_FALSE(f.peek_string(n - 2, 2));  // one byte short of the end
  EXPECT_EQ(f.position(), 1u);
  f.skip(10);  // within the buffer
  EXPECT_EQ(f.read_uint(1), byte_at(11));
  f.skip(far);  // past it
  EXPECT_EQ(f.position(), 12 + far);
  EXPECT_EQ(f.read_uint(1), byte_at(12 + far));
  // From position 524,301 only 262,131 bytes remain; the failed skip must still consume them.
  EXPECT_THROW(f.skip(n), EOFError);
  EXPECT_TRUE(at_end(f));
}

}  // namespace
}  // namespace wqb::binary

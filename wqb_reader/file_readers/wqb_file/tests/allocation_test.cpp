// Corrupt counts in a large file: the reader must reject them without
// allocating more than its own buffer, or one piece of a counted read. This
// program replaces the global allocation functions to record the largest
// single request.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <optional>

#include "wqb_reader/file_readers/protocol/warnings.h"
#include "wqb_reader/file_readers/wqb_file/errors.h"
#include "wqb_reader/file_readers/wqb_file/tests/test_files.h"
#include "wqb_reader/file_readers/wqb_file/wqb_file.h"

namespace {
std::atomic<std::size_t> largest_request{0};
}

void* operator new(std::size_t size) {
  std::size_t seen = largest_request.load();
  while (size > seen && !largest_request.compare_exchange_weak(seen, size)) {
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// GCC takes the free() of a replaced operator delete for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace wqb::wqb_file {
namespace {

using testing::Bytes;

class LargeFileTest : public testing::FileTest {
 protected:
  // `prefix` followed by zero bytes up to 1 GB (a sparse file: no disk is used).
  std::filesystem::path gigabyte_file(const std::string& prefix) {
    const auto path = file_of(prefix);
    std::filesystem::resize_file(path, 1'000'000'000);
    return path;
  }
  // Reads the header and every datastack; returns the largest allocation made.
  std::size_t largest_allocation_of_reading(const std::filesystem::path& path) {
    protocol::WarningCapture quiet;
    WqbFile file(path);
    largest_request = 0;
    const Header header = file.read_header();
    file.read_all_datastacks(header.stack_type, header.file_version);
    return largest_request;
  }
};

std::string header_bytes_of(std::uint64_t stack_type) {
  return testing::header_bytes(testing::small_header_spec(stack_type, 0));
}
std::string header_of_version_4() { return header_bytes_of(12); }

TEST_F(LargeFileTest, HugeTextLengthsEndTheFileWithoutAllocating) {
  const auto path = gigabyte_file(Bytes().u8(4).u8(3).u32(0xFFFFFFF0).str());
  EXPECT_THROW(largest_allocation_of_reading(path), EOFError);
  EXPECT_LE(largest_request.load(), binary::BinaryFile::kBufferSize);
}

TEST_F(LargeFileTest, HugeBlockCountsAreACutRecordWithoutAllocating) {
  for (const auto& [gates, transients] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {0xFFFFFFFF, 0xFFFFFFFF}, {0x10000000, 1}, {1, 0x40000000}}) {
    Datastack d = testing::sample_datastack(12, 4.0, 2, 1, 1.f, Timestamp{});
    d.NGates = gates;
    d.TransientCount = transients;
    d.RawData = {};  // the blocks are left to the zeros that fill the file
    d.RawStackData = {};
    d.RawStackSTD = {};
    const auto path = gigabyte_file(header_of_version_4() + testing::datastack_bytes(d, 12, 4.0));
    EXPECT_NO_THROW(largest_allocation_of_reading(path)) << gates << " x " << transients;  // a cut record
    EXPECT_LE(largest_request.load(), binary::BinaryFile::kBufferSize) << gates << " x " << transients;
  }
}

// What reading a file in a child process came to, and the largest single
// allocation the child made while reading.
struct Outcome {
  std::string result;
  std::size_t largest = 0;
};

// Runs `read` in a child process whose address space is limited to 1 GiB, so
// an allocation sized from the counts ends in std::bad_alloc rather than in
// gigabytes of memory. AddressSanitizer reserves far more address space for
// its shadow memory than any such limit allows: there only the largest single
// allocation bounds what the read held.
Outcome run_in_limited_child(const std::function<std::string()>& read) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {"no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit limit{std::size_t{1} << 30, std::size_t{1} << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
#endif
    largest_request = 0;
    std::string report = read();
    report += '\n' + std::to_string(largest_request.load());
    const bool written = ::write(pipe_ends[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(pipe_ends[1]);
  std::string report;
  char chunk[4096];
  for (ssize_t n; (n = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0;) {
    report.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child ended with status " + std::to_string(status)};
  const std::size_t split = report.rfind('\n');
  return {report.substr(0, split), std::stoull(report.substr(split + 1))};
}

// Reads the header and walks the datastacks, comparing each with the next of
// `expected`; the file is first cut to `shrink_to` bytes when given, as a
// file rewritten while it is read.
std::string read_through(const std::filesystem::path& path, std::optional<std::uint64_t> shrink_to,
                         const std::vector<Datastack>& expected) {
  protocol::WarningCapture quiet;
  std::size_t count = 0;
  std::string differs;
  try {
    WqbFile file(path);
    if (shrink_to) std::filesystem::resize_file(path, *shrink_to);
    const Header header = file.read_header();
    for (const Datastack& d : file.get_datastack_generator(header.stack_type, header.file_version)) {
      if (count >= expected.size() || !(d == expected[count])) {
        differs += " datastack " + std::to_string(count) + " differs;";
      }
      ++count;
    }
    return std::to_string(count) + " datastacks;" + differs + " end of file";
  } catch (const DatastackReadError& e) {
    return std::to_string(count) + " datastacks;" + differs + " DatastackReadError: " + e.what();
  } catch (const EOFError&) {
    return std::to_string(count) + " datastacks;" + differs + " EOFError";
  } catch (const std::bad_alloc&) {
    return "std::bad_alloc";
  } catch (const std::exception& e) {
    return std::string("other error: ") + e.what();
  }
}

// The head of a record of `stack_type` (version 4.0) with the given counts,
// cut before its blocks: what follows is whatever the file holds there.
std::string record_head(std::uint64_t stack_type, std::uint32_t gates, std::uint32_t tapered_gates,
                        std::uint32_t transients) {
  Datastack d = testing::sample_datastack(stack_type, 4.0, 2, 1, 1.f, Timestamp{});
  d.NGates = stack_type_has(stack_type, '1') || stack_type_has(stack_type, '2') ? gates : 0;
  d.NTaperedGates = stack_type_has(stack_type, '3') ? tapered_gates : 0;
  d.TransientCount = transients;
  d.RawData = d.RawStackData = d.RawStackSTD = d.TaperedData = d.TaperedSTD = {};
  const std::string record = testing::datastack_bytes(d, stack_type, 4.0);
  return record.substr(0, record.size() - 8);
}

constexpr std::uint64_t kApparentSize = std::uint64_t{20} << 30;  // 20 GiB of zeros that cost no disk
constexpr std::uint32_t kHuge = 1u << 30;

TEST_F(LargeFileTest, HugeCountsInASparseFileEndWithTheReadersErrorUnderAOneGigabyteLimit) {
  // The tag of zero bytes that a hole holds ends the C string of what() at its first byte.
  const auto zero_tag_after = [](int datastacks) {
    return std::to_string(datastacks) +
           " datastacks; DatastackReadError: Unexpected End of Data Record, expected \"$$$$$$$$\" got \"";
  };
  const std::string zero_tag = zero_tag_after(0);
  // A record larger than one piece of the reader, then a record with huge counts.
  const Datastack large = testing::sample_datastack(123, 4.0, 700'000, 2, 3.f, Timestamp{});
  ASSERT_GT(large.RawData.values.size() * sizeof(float), binary::BinaryFile::kPieceSize);
  const std::string large_file = header_bytes_of(123) + testing::datastack_bytes(large, 123, 4.0);

  struct Case {
    const char* what;
    std::string bytes;
    bool shrinks;  // cut back to `bytes` once opened
    std::vector<Datastack> expected;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"1 gate x 2^30 transients", header_bytes_of(1) + record_head(1, 1, 0, kHuge), false, {}, zero_tag},
      {"2^30 stacked gates", header_bytes_of(2) + record_head(2, kHuge, 0, 1), false, {}, zero_tag},
      {"2^30 tapered gates", header_bytes_of(3) + record_head(3, 0, kHuge, 1), false, {}, zero_tag},
      {"a large good record, then 2^30 transients",
       large_file + record_head(123, 2, 3, kHuge),
       false,
       {large},
       zero_tag_after(1)},
      {"a discarded header text of 4 GiB", testing::Bytes().u8(4).u8(0).u32(0xFFFFFFF0).str(), false, {}, zero_tag},
      {"1 gate x 2^30 transients, file cut once opened",
       header_bytes_of(1) + record_head(1, 1, 0, kHuge),
       true,
       {},
       "0 datastacks; end of file"},
      {"a system text of 4 GiB, file cut once opened",
       testing::Bytes().u8(4).u8(0).text("").u32(0xFFFFFFF0).str(),
       true,
       {},
       "0 datastacks; EOFError"},
  };
  for (const Case& c : cases) {
    const auto path = file_of(c.bytes);
    std::filesystem::resize_file(path, kApparentSize);
    const std::optional<std::uint64_t> shrink_to =
        c.shrinks ? std::optional<std::uint64_t>(c.bytes.size()) : std::nullopt;
    const Outcome outcome = run_in_limited_child([&] { return read_through(path, shrink_to, c.expected); });
    EXPECT_EQ(outcome.result, c.result) << c.what;
    // No single allocation beyond the bytes written to the file, or one piece of the reader (and a text's
    // terminator).
    EXPECT_LE(outcome.largest, std::max(c.bytes.size(), binary::BinaryFile::kPieceSize + 1)) << c.what;
  }
}

TEST_F(LargeFileTest, AWrongTagBehindHugeBlocksIsFoundWithoutReadingThemAndTheNextRecordFollowsIt) {
  const std::string head = header_bytes_of(1) + record_head(1, 1, 0, kHuge);
  const Datastack next = testing::sample_datastack(1, 4.0, 3, 2, 5.f, Timestamp{});
  const auto path = file_of(head);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(head.size() + (std::uint64_t{kHuge} * sizeof(float))));
    file << "########" << testing::datastack_bytes(next, 1, 4.0);
  }
  std::filesystem::resize_file(path, kApparentSize);
  const Outcome outcome = run_in_limited_child([&]() -> std::string {
    protocol::WarningCapture quiet;
    try {
      WqbFile file(path);
      const Header header = file.read_header();
      try {
        file.read_datastack(header.stack_type, header.file_version);
        return "no error";
      } catch (const DatastackReadError& e) {
        return e.what() + std::string(file.read_datastack(header.stack_type, header.file_version) == next
                                          ? "; the next record as written"
                                          : "; the next record differs");
      }
    } catch (const std::exception& e) {
      return std::string("other error: ") + e.what();
    }
  });
  EXPECT_EQ(outcome.result,
            "Unexpected End of Data Record, expected \"$$$$$$$$\" got \"########\"; the next record as written");
  EXPECT_LE(outcome.largest, binary::BinaryFile::kPieceSize);
}

}  // namespace
}  // namespace wqb::wqb_file

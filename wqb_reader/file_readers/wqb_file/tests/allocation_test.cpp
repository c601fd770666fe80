// Corrupt counts in a large file: the reader must reject them without
// allocating more than its own buffer. This program replaces the global
// allocation functions to record the largest single request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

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

std::string header_of_version_4() { return testing::header_bytes(testing::small_header_spec(12, 0)); }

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

}  // namespace
}  // namespace wqb::wqb_file

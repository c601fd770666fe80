/*
 * Reads a data file front to back through a 256 KiB buffer and turns its bytes into integers,
 * floats, text and float blocks. The value reads check the state, then reach take or take_growing,
 * which ask has_bytes whether the bytes exist before read_bytes copies them. While a file is open,
 * the kernel's file offset equals position_ plus the unread bytes in the buffer, so code that
 * moves one must keep the others in step. peek_string stays outside that rule by using pread,
 * which leaves the offset alone.
 */
#include "wqb_reader/file_readers/binary/binary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "wqb_reader/file_readers/binary/errors.h"
#include "wqb_reader/file_readers/binary/text_bytes.h"

namespace wqb::binary {
namespace {

// load copies file bytes straight into values, so the host's byte order has to match the file's.
static_assert(std::endian::native == std::endian::little, "the data file layout is read on little-endian hosts");

template <class T>
T load(const unsigned char* bytes) {
  // The source bytes have no promised alignment, and reading them through a T pointer would break
  // the aliasing rules, hence memcpy.
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// One read(2) or pread(2), retried when a signal interrupts it.
template <class Read>
std::size_t read_retrying(Read read) {
  ssize_t got;
  do {
    got = read();
  } while (got < 0 && errno == EINTR);
  // Zero passes through as a plain count; read_bytes and peek_string take it as the end of the
  // file.
  if (got < 0) throw std::system_error(errno, std::generic_category(), "Cannot read the data file");
  return static_cast<std::size_t>(got);
}

[[noreturn]] void throw_open_error(const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error("Cannot open file", path, std::error_code(error, std::generic_category()));
}

}  // namespace

BinaryFile::BinaryFile() = default;

BinaryFile::BinaryFile(const std::filesystem::path& filepath) { open(filepath); }

BinaryFile::~BinaryFile() { close(); }

// The member initializers have already made this object empty, so the assignment's close() has
// nothing to release.
BinaryFile::BinaryFile(BinaryFile&& other) noexcept { *this = std::move(other); }

BinaryFile& BinaryFile::operator=(BinaryFile&& other) noexcept {
  if (this != &other) {
    close();
    // The source ends up empty with fd_ at -1, so its destructor leaves the descriptor to the new
    // owner. Its buffer is gone too; open() allocates another if the source is used again.
    state_ = std::exchange(other.state_, State::empty);
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    buffer_begin_ = std::exchange(other.buffer_begin_, 0);
    buffer_end_ = std::exchange(other.buffer_end_, 0);
    position_ = std::exchange(other.position_, 0);
    file_size_ = std::exchange(other.file_size_, 0);
  }
  return *this;
}

// The new descriptor is opened and checked in a local before close() touches the held file, which
// is what lets a failed open leave the reader unchanged.
void BinaryFile::open(const std::filesystem::path& filepath) {
  std::error_code ec;
  if (!std::filesystem::exists(filepath, ec)) throw FileNotFoundError("Cannot find file: " + filepath.string());
  const int fd = ::open(filepath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_open_error(filepath, errno);
  struct stat info {};
  // open(2) accepts a folder for reading, so the kind of file has to be checked separately.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // Picked before ::close, which may overwrite errno.
    const int error = S_ISDIR(info.st_mode) ? EISDIR : errno != 0 ? errno : EINVAL;
    ::close(fd);
    throw_open_error(filepath, error);
  }
  close();
  fd_ = fd;
  state_ = State::open;
  path_ = filepath;
  if (!buffer_) buffer_ = std::make_unique<unsigned char[]>(kBufferSize);
  buffer_begin_ = buffer_end_ = 0;
  position_ = 0;
  file_size_ = static_cast<std::uint64_t>(info.st_size);
}

void BinaryFile::close() {
  // Only an open file moves to closed: an empty reader stays empty, and a second close() cannot
  // release a descriptor number the system has since handed out again.
  if (state_ != State::open) return;
  ::close(fd_);
  fd_ = -1;
  state_ = State::closed;
  buffer_begin_ = buffer_end_ = 0;
}

void BinaryFile::check_readable() const {
  if (state_ == State::empty) throw FileNotOpenError("File has not been opened");
  if (state_ == State::closed) throw ValueError("I/O operation on closed file.");
}

// Alternates between draining the buffer and refilling it until the request is met or the file
// ends. With 100 bytes buffered, a request for 300,000 copies those 100 first; the remaining
// 299,900 are at least 262,144, so they are read directly into `out`.
std::size_t BinaryFile::read_bytes(void* out, std::size_t count) {
  auto* dst = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < count) {
    if (buffer_begin_ == buffer_end_) {
      const std::size_t want = count - done;
      // A large request goes straight into the caller's storage.
      unsigned char* target = want >= kBufferSize ? dst + done : buffer_.get();
      const std::size_t size = want >= kBufferSize ? want : kBufferSize;
      const std::size_t got = read_retrying([&] { return ::read(fd_, target, size); });
      // The short count returned from here is how take and take_growing learn of the end and throw
      // EOFError.
      if (got == 0) break;
      if (target != buffer_.get()) {
        done += got;
        position_ += got;
        continue;
      }
      buffer_begin_ = 0;
      buffer_end_ = got;
    }
    const std::size_t n = std::min(count - done, buffer_end_ - buffer_begin_);
    std::memcpy(dst + done, buffer_.get() + buffer_begin_, n);
    buffer_begin_ += n;
    done += n;
    position_ += n;
  }
  return done;
}

void BinaryFile::skip_to_end() {
  // Leftover buffered bytes would otherwise be served to the next read although the position has
  // moved past them.
  buffer_begin_ = buffer_end_ = 0;
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end >= 0) position_ = static_cast<std::uint64_t>(end);
}

bool BinaryFile::has_bytes(std::uint64_t count) {
  if (count <= remaining()) return true;
  struct stat info {};
  if (::fstat(fd_, &info) == 0) file_size_ = static_cast<std::uint64_t>(info.st_size);
  return count <= remaining();
}

void BinaryFile::take(void* out, std::size_t count) {
  // The size check comes before any copying; the count check catches a file that shrank in
  // between.
  if (!has_bytes(count) || read_bytes(out, count) < count) {
    skip_to_end();
    throw EOFError();
  }
}

template <class Container>
void BinaryFile::take_growing(Container& out, std::uint64_t count) {
  using Element = typename Container::value_type;
  constexpr std::uint64_t kPiece = kPieceSize / sizeof(Element);
  std::uint64_t bytes = 0;
  // A byte count that does not fit in 64 bits cannot be in the file, so it is handled like a short
  // file.
  if (__builtin_mul_overflow(count, sizeof(Element), &bytes) || !has_bytes(bytes)) {
    skip_to_end();
    throw EOFError();
  }
  out.clear();
  while (out.size() < count) {
    const std::size_t size = out.size();
    // For 3,000,000 floats the pieces end at 1,048,576, then 2,097,152, then 3,000,000 elements.
    const auto next = static_cast<std::size_t>(std::min<std::uint64_t>(count, size + kPiece));
    // Capacity doubles, so a large block is copied a bounded number of times, yet never beyond `count`.
    if (next > out.capacity()) {
      out.reserve(std::max(next, static_cast<std::size_t>(std::min<std::uint64_t>(count, 2 * out.capacity()))));
    }
    out.resize(next);
    const std::size_t wanted = (next - size) * sizeof(Element);
    if (read_bytes(out.data() + size, wanted) < wanted) {
      skip_to_end();
      throw EOFError();
    }
  }
}

void BinaryFile::take_width(unsigned char (&bytes)[8], int number_of_bytes) {
  check_readable();
  // A negative width becomes 0: nothing is taken, and the caller then rejects the width.
  const std::size_t width = static_cast<std::size_t>(std::max(number_of_bytes, 0));
  if (width <= sizeof bytes) {
    take(bytes, width);
    return;
  }
  // Widths the callers never use: taken and dropped, checked afterwards.
  std::string scratch;
  take_growing(scratch, width);
}

std::uint64_t BinaryFile::read_uint(int number_of_bytes) {
  unsigned char bytes[8];
  // Width 2 takes two bytes and then fails as a ValueError, but with one byte left the EOFError
  // from here comes first.
  take_width(bytes, number_of_bytes);
  if (number_of_bytes == 4) return load<std::uint32_t>(bytes);
  if (number_of_bytes == 1) return bytes[0];
  if (number_of_bytes == 8) return load<std::uint64_t>(bytes);
  throw ValueError("number_of_bytes must be 1 or 4 or 8");
}

double BinaryFile::read_float(int number_of_bytes) {
  unsigned char bytes[8];
  take_width(bytes, number_of_bytes);
  if (number_of_bytes == 4) return static_cast<double>(load<float>(bytes));
  if (number_of_bytes == 8) return load<double>(bytes);
  throw ValueError("numberOfBytes must be 4 or 8");
}

bool BinaryFile::read_bool() {
  check_readable();
  unsigned char byte;
  take(&byte, 1);
  return byte != 0;
}

std::string BinaryFile::read_channelID() { return read_bool() ? "B" : "A"; }

TextOrBytes BinaryFile::read_string(std::int64_t number_of_bytes) {
  check_readable();
  if (number_of_bytes < 0) throw ValueError("number_of_bytes must not be negative");
  const std::uint64_t length = number_of_bytes == 0 ? read_uint(4) : static_cast<std::uint64_t>(number_of_bytes);
  TextOrBytes out;
  take_growing(out.bytes, length);
  out.raw = !is_valid_utf8(out.bytes);
  return out;
}

std::vector<std::uint8_t> BinaryFile::read_byte_array(std::int64_t number_of_bytes) {
  std::vector<std::uint8_t> out;
  // If the file ends midway, the bytes read so far stay consumed and the partial list is lost with
  // the exception.
  for (std::int64_t i = 0; i < number_of_bytes; ++i) out.push_back(static_cast<std::uint8_t>(read_uint(1)));
  return out;
}

FloatArray BinaryFile::read_float_array(std::int64_t rows, std::int64_t columns) {
  check_readable();
  const std::uint64_t row_count = static_cast<std::uint64_t>(std::max<std::int64_t>(rows, 0));
  const std::uint64_t column_count = static_cast<std::uint64_t>(std::max<std::int64_t>(columns, 1));
  std::uint64_t wanted = 0;
  if (!__builtin_mul_overflow(row_count, column_count, &wanted) &&
      !__builtin_mul_overflow(wanted, sizeof(float), &wanted)) {
    // Called only to refresh file_size_, so that `available` counts bytes appended since the size
    // was last asked.
    has_bytes(wanted);
  }
  // Whole values only: with 10 bytes left this is 2, so a flat request for 3 returns 2 values and
  // skip_to_end drops the last 2 bytes.
  const std::uint64_t available = remaining() / sizeof(float);
  FloatArray out;
  if (columns > 1) {
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(row_count, static_cast<std::uint64_t>(columns), &count) || count > available) {
      skip_to_end();
      throw ValueError("cannot reshape array of size " + std::to_string(available) + " into shape (" +
                       std::to_string(rows) + "," + std::to_string(columns) + ")");
    }
    out.values = read_float_block(count);
    out.shape = {static_cast<std::size_t>(row_count), static_cast<std::size_t>(columns)};
    return out;
  }
  const std::uint64_t count = std::min(row_count, available);
  out.values = read_float_block(count);
  if (count < row_count) skip_to_end();
  out.shape = {out.values.size()};
  return out;
}

std::vector<float> BinaryFile::read_float_block(std::uint64_t count) {
  check_readable();
  std::vector<float> values;
  take_growing(values, count);
  return values;
}

void BinaryFile::skip(std::uint64_t count) {
  check_readable();
  // lseek moves past the end without an error, so the end has to be detected before seeking.
  if (!has_bytes(count)) {
    skip_to_end();
    throw EOFError();
  }
  // With 262,132 bytes buffered, skip(524,288) uses those up first and seeks over the other
  // 262,156.
  const std::size_t buffered = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_end_ - buffer_begin_));
  buffer_begin_ += buffered;
  position_ += buffered;
  count -= buffered;
  if (count == 0) return;
  // The buffer is used up, so the file offset is the position.
  if (::lseek(fd_, static_cast<off_t>(count), SEEK_CUR) < 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot read the data file");
  }
  position_ += count;
}

std::optional<TextOrBytes> BinaryFile::peek_string(std::uint64_t ahead, std::size_t length) {
  check_readable();
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // `start` is an absolute file offset for pread, while `end` is counted from the position, as
  // has_bytes expects.
  if (__builtin_add_overflow(position_, ahead, &start) || __builtin_add_overflow(ahead, length, &end) ||
      !has_bytes(end)) {
    return std::nullopt;
  }
  TextOrBytes out;
  out.bytes.resize(length);
  for (std::size_t done = 0; done < length;) {
    const std::size_t got = read_retrying(
        [&] { return ::pread(fd_, out.bytes.data() + done, length - done, static_cast<off_t>(start + done)); });
    // The file shrank after the size check, so there is no complete text to return.
    if (got == 0) return std::nullopt;
    done += got;
  }
  out.raw = !is_valid_utf8(out.bytes);
  return out;
}

}  // namespace wqb::binary

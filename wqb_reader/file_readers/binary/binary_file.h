// BinaryFile: one data file open for buffered, strictly sequential reading
// of little-endian values. Every read starts where the previous one stopped;
// there is no seek.
//
// States: empty (made without a path: reads throw FileNotOpenError "File has
// not been opened"), open, closed (after close: reads throw ValueError).
// open() goes to open from every state; a failed open leaves the state as it
// was. The destructor closes the file.
//
// A read that needs more bytes than are left consumes the rest of the file
// and throws EOFError, except the block reads documented below. No buffer is
// sized from a count before the bytes are known to be in the file, and a
// counted read grows its result a piece at a time as the bytes arrive, so it
// never holds more than the file actually gave (a file may shrink while it is
// read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wqb::binary {

// A block of 32-bit floats: flat ({n}) or rows by columns ({r, c}), row-major.
struct FloatArray {
  std::vector<std::size_t> shape{0};
  std::vector<float> values;

  bool is_2d() const { return shape.size() == 2; }
  std::size_t rows() const { return shape[0]; }
  std::size_t columns() const { return is_2d() ? shape[1] : 1; }
  bool empty() const { return values.empty(); }
  float at(std::size_t row, std::size_t column) const { return values.at(row * columns() + column); }
  bool operator==(const FloatArray&) const = default;
};

// The result of a text read: the decoded text, or the bytes themselves when
// they are not valid UTF-8 (`raw`). Both hold the bytes as read.
struct TextOrBytes {
  std::string bytes;
  bool raw = false;

  bool is_text(std::string_view text) const { return !raw && bytes == text; }
  bool operator==(const TextOrBytes&) const = default;
};

class BinaryFile {
 public:
  static constexpr std::size_t kBufferSize = 256 * 1024;
  // The most a counted read adds to its result before the bytes for it have come.
  static constexpr std::size_t kPieceSize = 4 * 1024 * 1024;

  // Holds no file.
  BinaryFile();
  // Opens `filepath` (see open); an empty path is a path like any other.
  explicit BinaryFile(const std::filesystem::path& filepath);
  ~BinaryFile();
  BinaryFile(BinaryFile&& other) noexcept;
  BinaryFile& operator=(BinaryFile&& other) noexcept;
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;

  // Throws FileNotFoundError "Cannot find file: <path>" when nothing exists
  // there, and std::filesystem::filesystem_error when the path cannot be
  // opened or is no regular file (a folder); the held file then stays as it
  // was. Otherwise the new file replaces the held one, which is closed.
  void open(const std::filesystem::path& filepath);
  // Closes the held file; does nothing without an open file.
  void close();

  // The path of the file last opened (empty when none was), and the offset of
  // the next unread byte.
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t position() const { return position_; }

  // Width 1, 4 or 8. The bytes are taken before the width is checked:
  // ValueError "number_of_bytes must be 1 or 4 or 8" after taking them.
  std::uint64_t read_uint(int number_of_bytes = 4);
  // binary32 (widened exactly) or binary64; ValueError "numberOfBytes must
  // be 4 or 8" after taking the bytes.
  double read_float(int number_of_bytes = 4);
  // 0 is false, any other byte true.
  bool read_bool();
  // 0 gives "A", any other byte "B".
  std::string read_channelID();
  // `number_of_bytes` bytes, or with 0 an unsigned 32-bit length and then
  // that many bytes. Nothing is trimmed. A negative length is a ValueError.
  TextOrBytes read_string(std::int64_t number_of_bytes = 0);
  // One read_uint(1) per byte; a count of 0 or less gives an empty list
  // without any check of the file.
  std::vector<std::uint8_t> read_byte_array(std::int64_t number_of_bytes);
  // With columns > 1: rows x columns values, or ValueError (after consuming
  // the rest) when the file holds fewer. Otherwise a flat block of up to
  // `rows` values: fewer, or none, when the file ends first (the bytes of a
  // cut last value are consumed), without error.
  FloatArray read_float_array(std::int64_t rows, std::int64_t columns = 1);
  // Exactly `count` values, or EOFError (after consuming the rest) when the
  // file holds fewer.
  std::vector<float> read_float_block(std::uint64_t count);
  // Passes over `count` bytes without holding them, or EOFError (after
  // consuming the rest) when the file holds fewer.
  void skip(std::uint64_t count);
  // The text of `length` bytes that starts `ahead` bytes past the position,
  // read without moving the position; none when the file ends before it.
  std::optional<TextOrBytes> peek_string(std::uint64_t ahead, std::size_t length);

 private:
  enum class State { empty, open, closed };
  void check_readable() const;
  std::uint64_t remaining() const { return file_size_ > position_ ? file_size_ - position_ : 0; }
  // True when `count` more bytes are in the file; asks the file system again
  // when the size known so far is too small (a file still being written).
  bool has_bytes(std::uint64_t count);
  // Copies up to `count` bytes into `out` and returns how many came.
  std::size_t read_bytes(void* out, std::size_t count);
  // Takes exactly `count` bytes into `out`, else consumes the rest and throws EOFError.
  void take(void* out, std::size_t count);
  // Exactly `count` elements into `out` (a vector or string), grown a piece
  // at a time as the bytes arrive; else consumes the rest and throws EOFError.
  template <class Container>
  void take_growing(Container& out, std::uint64_t count);
  void skip_to_end();
  // The checks and the take of read_uint and read_float: `number_of_bytes`
  // bytes, the first 8 of them into `bytes`.
  void take_width(unsigned char (&bytes)[8], int number_of_bytes);

  State state_ = State::empty;
  std::filesystem::path path_;
  int fd_ = -1;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t buffer_begin_ = 0;
  std::size_t buffer_end_ = 0;
  std::uint64_t position_ = 0;   // next unread byte
  std::uint64_t file_size_ = 0;  // as last asked
};

}  // namespace wqb::binary

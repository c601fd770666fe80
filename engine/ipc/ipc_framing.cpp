/*
 * Cuts a byte stream into complete JSON object texts with a scan that can stop at any byte and
 * resume. The caller appends a chunk, then calls Next until it returns nothing. Once the size
 * limit is exceeded, both calls do nothing more.
 */
#include "engine/ipc/ipc_framing.h"

namespace inversion {

namespace {

constexpr std::size_t kReservedBytes = 131072;

}  // namespace

RequestFramer::RequestFramer(std::size_t max_bytes) : max_bytes_(max_bytes) { buffer_.reserve(kReservedBytes); }

void RequestFramer::Compact() {
  // Waiting until half the buffer is consumed keeps the cost of moving the rest in proportion to
  // the bytes released.
  if (head_ == 0 || head_ < buffer_.size() / 2) return;
  buffer_.erase(0, head_);
  // walk_ and start_ are offsets into buffer_ and never lie before head_, so neither subtraction
  // wraps.
  walk_ -= head_;
  if (start_) *start_ -= head_;
  head_ = 0;
}

void RequestFramer::Append(std::string_view bytes) {
  if (overflow_) return;
  Compact();
  buffer_.append(bytes);
}

std::optional<std::string> RequestFramer::Next() {
  if (overflow_) return std::nullopt;
  for (; walk_ < buffer_.size(); ++walk_) {
    const char c = buffer_[walk_];
    if (!start_) {
      if (c == '{') {
        start_ = walk_;
        braces_ = 1;
      } else if (c == '}') {
        head_ = walk_ + 1;
      }
      continue;
    }
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string_ = true;
        break;
      case '{':
        ++braces_;
        break;
      case '}':
        if (--braces_ == 0) {
          std::string request = buffer_.substr(*start_, walk_ + 1 - *start_);
          // The return skips the loop's own increment, so walk_ steps past the closing brace here.
          head_ = ++walk_;
          start_.reset();
          return request;
        }
        break;
      default:
        break;
    }
  }
  // Bytes before a first '{' can only ever be dropped: release them now rather than hold them.
  if (!start_) head_ = walk_;
  if (pending() > max_bytes_) overflow_ = Overflow{"Request too large"};
  return std::nullopt;
}

}  // namespace inversion

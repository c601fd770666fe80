#pragma once
// Finds the requests in a connection's byte stream. Requests are not delimited on the wire: a request is one
// JSON object, and it ends at the '}' that brings the brace depth back to 0. Braces inside JSON strings (with
// their backslash escapes) do not count. A '}' before any '{' is dropped together with everything before it;
// other bytes between requests are dropped with the request that follows them.
//
// The walk keeps its position, depth and string state between chunks, so each byte is looked at once, and the
// consumed front of the buffer is released only when it is at least half of the buffer. How deep a request
// nests is the JSON reader's business: a framed request too deep for it gets an error reply like any other.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace inversion {

// Largest number of bytes of one unfinished request.
inline constexpr std::size_t kMaxIpcRequestBytes = std::size_t{64} << 20;

class RequestFramer {
 public:
  // A request too large ends the connection with this text as the error.
  struct Overflow {
    std::string message;
  };

  explicit RequestFramer(std::size_t max_bytes = kMaxIpcRequestBytes);

  void Append(std::string_view bytes);

  // The next complete request, if the bytes received so far hold one.
  std::optional<std::string> Next();

  // Set once the limit is exceeded; the framer then yields nothing more.
  const std::optional<Overflow>& overflow() const { return overflow_; }

  // Bytes held that are not yet part of a yielded request.
  std::size_t pending() const { return buffer_.size() - head_; }

 private:
  void Compact();

  std::size_t max_bytes_;
  std::string buffer_;
  std::size_t head_ = 0;              // first byte not yet consumed
  std::size_t walk_ = 0;              // next byte to look at
  std::optional<std::size_t> start_;  // the '{' that opened the current request
  int braces_ = 0;                    // brace depth of the current request
  bool in_string_ = false;
  bool escaped_ = false;
  std::optional<Overflow> overflow_;
};

}  // namespace inversion

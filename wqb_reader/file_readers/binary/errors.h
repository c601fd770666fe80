// Error kinds of the binary reader, told apart by type. Values outside what
// a read allows are the reader library's ValueError.
#pragma once

#include <stdexcept>
#include <string>

#include "wqb_reader/file_readers/protocol/errors.h"

namespace wqb::binary {

using wqb::protocol::ValueError;

// The data end before a read has all its bytes. Callers learn the end of a
// data file from it, so it stays a type of its own.
class EOFError : public std::runtime_error {
 public:
  EOFError() : std::runtime_error("") {}
};

// Nothing exists at a path that was to be opened.
class FileNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A read asked of a reader that never held a file.
class FileNotOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace wqb::binary

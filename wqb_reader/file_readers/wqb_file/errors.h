// Error kinds of the data-file reader. The end of a data file is EOFError of
// the binary reader; values outside the format are the library's ValueError.
#pragma once

#include <stdexcept>

#include "wqb_reader/file_readers/binary/errors.h"

namespace wqb::wqb_file {

using wqb::binary::EOFError;
using wqb::binary::FileNotFoundError;
using wqb::binary::FileNotOpenError;
using wqb::binary::ValueError;

// Exception raised in case of an error when merging two wqb files.
class MergeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Exception raised in case of an error when reading datastacks from wqb file:
// a wrong end tag.
class DatastackReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace wqb::wqb_file

// Integer arithmetic on values from files: an overflow is a ValueError that
// names the quantity, never a wrapped number.
#pragma once

#include <cstdint>
#include <string>

#include "wqb_reader/file_readers/protocol/errors.h"

namespace quarvel {

inline std::int64_t CheckedMul(std::int64_t a, std::int64_t b, const std::string& what) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw wqb::protocol::ValueError("The " + what + " is too large.");
  return r;
}

inline std::int64_t CheckedAdd(std::int64_t a, std::int64_t b, const std::string& what) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw wqb::protocol::ValueError("The " + what + " is too large.");
  return r;
}

inline std::int64_t CheckedSub(std::int64_t a, std::int64_t b, const std::string& what) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) throw wqb::protocol::ValueError("The " + what + " is too small.");
  return r;
}

}  // namespace quarvel

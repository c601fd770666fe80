// Texts of data files: strict UTF-8 checking and the escaped byte notation
// b'...' used where bytes that are not UTF-8 appear in a message.
#pragma once

#include <string>
#include <string_view>

namespace wqb::binary {

// True when `bytes` is valid UTF-8: no overlong form, no surrogate code
// point, nothing above U+10FFFF, no cut sequence.
bool is_valid_utf8(std::string_view bytes);

// b'...' with printable ASCII as itself, \\, \', \t, \n, \r and \xhh for the
// other bytes (quoted with " instead when the bytes hold ' but no ").
std::string bytes_literal(std::string_view bytes);

}  // namespace wqb::binary

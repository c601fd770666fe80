// Whole-file text reading and writing of the reader library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace wqb::protocol {

// Largest file read_file_text takes.
inline constexpr std::uintmax_t kMaxFileTextSize = std::uintmax_t{64} << 20;

// The bytes of a regular file of at most kMaxFileTextSize bytes. Throws
// std::filesystem::filesystem_error (naming `what` and the path) when it
// cannot be opened or read, for a folder, for anything that is not a regular
// file (a FIFO is refused without waiting for a writer) and for a larger file.
std::string read_file_text(const std::filesystem::path& path, const std::string& what);

// Replaces a file in one step: the whole text goes to a new file beside it,
// which is then renamed over the target, so a failure leaves an existing file
// whole. Throws std::filesystem::filesystem_error naming the path on failure.
void replace_file(const std::filesystem::path& path, std::string_view text);

}  // namespace wqb::protocol

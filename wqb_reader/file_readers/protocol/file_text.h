// Whole-file text reading and writing of the reader library.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wqb::protocol {

// The file's bytes. Throws std::filesystem::filesystem_error (naming `what`
// and the path) when it cannot be opened or read, also for a folder.
std::string read_file_text(const std::filesystem::path& path, const std::string& what);

// Replaces a file in one step: the whole text goes to a new file beside it,
// which is then renamed over the target, so a failure leaves an existing file
// whole. Throws std::filesystem::filesystem_error naming the path on failure.
void replace_file(const std::filesystem::path& path, std::string_view text);

}  // namespace wqb::protocol

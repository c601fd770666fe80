// Replacing a file in one step: the whole text goes to a new file beside it,
// which is then renamed over the target, so a failure leaves an existing
// file whole.
#pragma once

#include <filesystem>
#include <string_view>

namespace wqb::protocol {

// Throws std::filesystem::filesystem_error naming the path on failure.
void replace_file(const std::filesystem::path& path, std::string_view text);

}  // namespace wqb::protocol

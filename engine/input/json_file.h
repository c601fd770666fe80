// Reading of the engine's JSON input files: regular files of bounded size, "//" and "/* */" comments allowed,
// nesting bounded before the document is built (deep nesting would exhaust the stack of every recursive reader
// and writer after it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

namespace inversion {

// Deepest nesting of arrays and objects an input document may have.
inline constexpr int kMaxJsonNesting = 256;
// Largest input file the engine reads.
inline constexpr std::uintmax_t kMaxJsonFileSize = std::uintmax_t{512} << 20;

// Parses text. Nesting deeper than kMaxJsonNesting throws std::runtime_error "The <what> file is nested too deep
// (more than 256 levels of arrays and objects) at line <n>."; a syntax error is the library's parse error.
nlohmann::json ParseJsonText(std::string_view text, std::string_view what);

// Reads and parses a file. A path that cannot be opened, a folder, anything but a regular file (a FIFO is
// refused without waiting for a writer) and a file larger than kMaxJsonFileSize throw std::runtime_error
// "Unable to open <what> file: <path>" followed by the reason.
nlohmann::json ReadJsonFile(const std::filesystem::path& path, std::string_view what);

}  // namespace inversion

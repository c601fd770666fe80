// The engine's one reader of JSON text, for every text it is given: the job and settings files, IPC requests and
// the JSON text of their parameters. The parser's own events bound the nesting while the document is built (deep
// nesting would exhaust the stack of every recursive copy, comparison and writer after it), so the cap follows
// the parser's grammar exactly (strings, comments and every way a comment may end). A NUL byte, which the parser
// would take for the end of the text and silently drop what follows, is refused. Files are regular files of
// bounded size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

namespace inversion {

// Deepest nesting of arrays and objects a text may have.
inline constexpr int kMaxJsonNesting = 256;
// Largest input file the engine reads.
inline constexpr std::uintmax_t kMaxJsonFileSize = std::uintmax_t{512} << 20;

// Input files may hold "//" and "/* */" comments; IPC requests and their parameters are plain JSON.
enum class JsonComments { skipped, refused };

// Parses text; `what` names it in messages ("input file", "request"). Throws std::runtime_error
// "The <what> is nested too deep (more than 256 levels of arrays and objects) at line <n>." and
// "The <what> holds a NUL byte at line <n>; JSON text cannot contain one." and, for a number no double holds,
// "The <what> holds the number <text> at line <n>, column <c>, which is beyond the range of a double (about
// 1.8e308)." (a number text longer than 32 characters is cut there, followed by "..."); a syntax error is the
// library's parse error. Lines are counted as the parser counts them (at each line feed); columns from 1.
nlohmann::json ParseJsonText(std::string_view text, std::string_view what,
                             JsonComments comments = JsonComments::skipped);

// Reads and parses a file with comments skipped; messages name it "<what> file". A path that cannot be opened,
// a folder, anything but a regular file (a FIFO is refused without waiting for a writer) and a file larger than
// kMaxJsonFileSize throw std::runtime_error "Unable to open <what> file: <path>" followed by the reason.
nlohmann::json ReadJsonFile(const std::filesystem::path& path, std::string_view what);

}  // namespace inversion

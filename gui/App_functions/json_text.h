// The GUI's JSON files: the one guarded reader of every file Quarvel reads
// (its settings, the engine's results and logs) and the writer of the layout
// its own files use.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quarvel {

// Largest settings file, and largest engine result or log (the result and
// log of one of the GUI's one-position jobs take some 20 kB).
inline constexpr std::size_t kMaxSettingsFileSize = std::size_t{1} << 20;
inline constexpr std::size_t kMaxEngineFileSize = std::size_t{16} << 20;
// Deepest nesting of arrays and objects a JSON text may have.
inline constexpr int kMaxJsonNesting = 256;

// The whole content of a regular file of at most `max_bytes` bytes. The file
// is opened without waiting (a FIFO never blocks) and checked after opening,
// so a link to a device, a FIFO or a folder is refused unread, and so is a
// file larger than the cap. Throws std::runtime_error whose text is the
// reason alone ("it is not a regular file", "it is larger than 1 MiB",
// "it cannot be opened (No such file or directory)").
std::string ReadGuardedFile(const std::filesystem::path& path, std::size_t max_bytes);

// Parses strict JSON (no comments). Throws std::runtime_error whose text is
// the reason alone: "it holds a NUL byte at line <n>", "it is nested deeper
// than 256 levels of arrays and objects at line <n>", for a number no double
// holds "it holds the number <text> at line <n>, column <c>, which is beyond
// the range of a double (about 1.8e308)" (a number text longer than 32
// characters cut there and followed by "..."), or "it is not valid JSON: "
// and the parser's own account. Columns count bytes from 1.
nlohmann::json ParseGuardedJson(std::string_view text);

// JSON text in the layout the GUI's files use: an indent per level, ", "-free
// item separators ("," at line end), ": " after keys, empty containers as
// "[]"/"{}", integers without a point, reals in the shortest text that reads
// back ("80.0", "1e-05", "0.03"), ASCII only (other characters as \uXXXX) and
// no line break after the last bracket.
// Keys are written in the value's own order. A real that is not finite throws
// std::invalid_argument naming the key under which it stands, so no file ever
// holds NaN or Infinity.
std::string DumpJsonText(const nlohmann::ordered_json& value, int indent);

}  // namespace quarvel

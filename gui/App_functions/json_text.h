// JSON text in the layout the GUI's files use: an indent per level, ", "-free
// item separators ("," at line end), ": " after keys, empty containers as
// "[]"/"{}", integers without a point, reals in the shortest text that reads
// back ("80.0", "1e-05", "0.03"), ASCII only (other characters as \uXXXX) and
// no line break after the last bracket.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quarvel {

// Keys are written in the value's own order. A real that is not finite throws
// std::invalid_argument naming the key under which it stands, so no file ever
// holds NaN or Infinity.
std::string DumpJsonText(const nlohmann::ordered_json& value, int indent);

}  // namespace quarvel

#pragma once
// The one text form of every JSON document the engine writes (result files, IPC replies and dumps):
// - object keys in ascending byte order at every level (nlohmann::json keeps its objects sorted that way);
// - floats as the shortest text that reads back to the same double, ".0" on whole numbers, the exponent form
//   outside 1e-5 .. 1e15 as the JSON library writes it (1e-06, 1e+16);
// - a non-finite float as null;
// - strings as UTF-8, not escaped; a string that is not valid UTF-8 raises the JSON library's type error;
// - no newline at the end.

#include <string>

#include <nlohmann/json.hpp>

namespace inversion {

// indent >= 0: one member or element per line, indented by that many blanks per level; indent < 0: compact.
std::string WriteJsonDocument(const nlohmann::json& document, int indent);

// The float text of the document rules (a non-finite value gives "null").
std::string FormatJsonDouble(double value);

}  // namespace inversion

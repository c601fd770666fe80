// A JSON value that a job record keeps for the result writers, held as its CBOR encoding: a few bytes per number
// and key where the parsed tree takes a node each. The value comes back exactly as kept: integers stay integers,
// floats keep their bits (a float that a single-precision number holds exactly takes 4 bytes, any other 8),
// strings their bytes and objects their keys, so a writer gives the same text as from the value itself.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace inversion {

struct KeptJson {
  std::vector<std::uint8_t> cbor;  // empty: null
};

// A null value keeps nothing.
KeptJson KeepJson(const nlohmann::json& value);

// The kept value; null when nothing is kept.
nlohmann::json KeptJsonValue(const KeptJson& kept);

}  // namespace inversion

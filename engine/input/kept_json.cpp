#include "engine/input/kept_json.h"

namespace inversion {

KeptJson KeepJson(const nlohmann::json& value) {
  KeptJson kept;
  if (value.is_null()) return kept;
  nlohmann::json::to_cbor(value, kept.cbor);
  kept.cbor.shrink_to_fit();  // the encoder grows its buffer by doubling
  return kept;
}

nlohmann::json KeptJsonValue(const KeptJson& kept) {
  if (kept.cbor.empty()) return nullptr;
  return nlohmann::json::from_cbor(kept.cbor);
}

}  // namespace inversion

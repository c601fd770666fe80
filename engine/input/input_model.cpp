/*
 * Turns a parsed job document into an InputModel. Header numbers come first and the layer limit is
 * tested on them before the positions are built, so an oversized header fails early. Flags follow,
 * some with defaults that depend on other keys, and then each position is read in array order with
 * its index put before any fault. The layer limit is finally applied to the start models, whose
 * lengths are known only once the positions are read.
 */
#include "engine/input/input_model.h"

#include <stdexcept>
#include <string>

#include "engine/input/json_fields.h"
#include "engine/logging/string_format.h"

namespace inversion {
namespace {

using nlohmann::json;

}  // namespace

InputModel ReadInputModel(const json& root) {
  InputModel model;
  // The positions live in their records and the result writers rebuild the array from them: the kept copy leaves
  // it out, as it would otherwise hold the whole survey once more.
  if (root.is_object()) {
    for (auto it = root.begin(); it != root.end(); ++it)
      if (it.key() != "Model_position") model.input_json[it.key()] = it.value();
  }
  model.N_Layer = ReadIntegerOrZero(root, "N_Layer");
  model.N_Model_position = ReadIntegerOrZero(root, "N_Model_position");
  model.Model_type = ReadIntegerOrZero(root, "Model_type");
  const std::int32_t epgs = ReadIntegerOrZero(root, "EPGS");
  // "EPSG" wins whenever present, even as 0. "EPGS" is read in either case, so a value of the
  // wrong kind there fails the job although "EPSG" is given.
  model.EPSG = root.contains("EPSG") ? ReadIntegerOrZero(root, "EPSG") : epgs;

  if (model.N_Layer > kMaxSupportedLayers) {
    throw std::runtime_error(string_format(
        "N_Layer = {} exceeds the maximum supported number of layers ({}). Please reduce the number of layers in "
        "the input model.",
        model.N_Layer, kMaxSupportedLayers));
  }
  if (model.N_Layer < 0) {
    throw std::runtime_error(string_format(
        "N_Layer = {} is negative. The number of layers in the input model must be 0 or more.", model.N_Layer));
  }

  // An absent "Model_type" reads as 0 too, so presence must be tested: absent gives smooth, an
  // explicit 0 gives not smooth. An explicit "Smooth_model" overrides both.
  const bool smooth_default = root.contains("Model_type") ? model.Model_type != 0 : true;
  model.Smooth_model = ReadFlagOr(root, "Smooth_model", smooth_default);
  model.IP_model = ReadFlagOr(root, "IP_model", false);
  model.TxHeight_inv = ReadFlagOr(root, "TxHeight_inv", false);
  const bool rxtx_alias = ReadFlagOr(root, "RxTxdist_inv", false);
  model.RxTxDist_inv = ReadFlagOr(root, "RxTxDist_inv", rxtx_alias);

  if (const json* positions = OptionalArrayMember(root, "Model_position")) {
    model.Model_position.reserve(positions->size());
    for (const json& element : *positions) {
      const std::string context = "Model position " + std::to_string(model.Model_position.size());
      model.Model_position.push_back(ReadInContext(context, [&] { return ReadModelPosition(element); }));
    }
  }
  // The array decides the count: a header value of 5 with three positions becomes 3.
  model.N_Model_position = static_cast<std::int32_t>(model.Model_position.size());

  for (std::size_t i = 0; i < model.Model_position.size(); ++i) {
    const std::size_t count = model.Model_position[i].Model_start.Res.size();
    if (count > static_cast<std::size_t>(kMaxSupportedLayers)) {
      throw std::runtime_error(string_format(
          "Model position {} has {} resistivity layers, which exceeds the maximum supported number of layers ({}). "
          "Please reduce the number of layers.",
          i, static_cast<std::int32_t>(count), kMaxSupportedLayers));
    }
  }
  return model;
}

}  // namespace inversion

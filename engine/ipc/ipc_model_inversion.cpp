// "ModelInversion": one sounding given in the request, culled and inverted apart from the session.
// Parameters (position: name): 0 "model_position" (JSON text or object), 1 "layers", 2 "model_type" (0: thicknesses
// are inverted), 3 "std_max", 4 "min_dBdt", 5 "smoothness_threshold", 6 "smoothness_n_skip",
// 7 "smoothness_n_back_step", 8 "min_number_of_datapoints", 9 "sign_filter" (only true switches it on).
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/input/json_document_writer.h"
#include "engine/ipc/ipc_culling.h"
#include "engine/ipc/ipc_server.h"

namespace inversion {

namespace {

using nlohmann::json;

[[noreturn]] void ThrowNotANumber(const json& value) {
  throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

[[noreturn]] void ThrowOutOfRange(const std::string& name, const json& value) {
  throw IpcServer::IpcTypedError("ValueError",
                                 "Parameter '" + name + "' = " + value.dump() + " is out of the 64-bit integer range");
}

// An integer parameter: a JSON integer, a float truncated toward zero or a boolean (0 or 1). A value outside the
// signed 64-bit range is a ValueError.
std::int64_t IntegerParam(const json& params, std::size_t position, const std::string& name) {
  const json& value = GetIpcParam(params, position, name);
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) ThrowOutOfRange(name, value);
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    // 2^63 is exact as a double; every double in [-2^63, 2^63) converts without overflow.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(d >= -kLimit && d < kLimit)) ThrowOutOfRange(name, value);
    return static_cast<std::int64_t>(d);
  }
  ThrowNotANumber(value);
}

// A number parameter: a JSON integer or float, no boolean.
double NumberParam(const json& params, std::size_t position, const std::string& name) {
  const json& value = GetIpcParam(params, position, name);
  if (!value.is_number()) ThrowNotANumber(value);
  return value.get<double>();
}

}  // namespace

json IpcServer::ModelInversion(const json& params) {
  const json& position_param = GetIpcParam(params, 0, "model_position");
  const std::int64_t layers = IntegerParam(params, 1, "layers");
  const std::int64_t model_type = IntegerParam(params, 2, "model_type");
  GateCulling culling;
  culling.std_max = NumberParam(params, 3, "std_max");
  culling.min_dbdt = NumberParam(params, 4, "min_dBdt");
  culling.smoothness_threshold = NumberParam(params, 5, "smoothness_threshold");
  culling.n_skip = IntegerParam(params, 6, "smoothness_n_skip");
  culling.n_back_step = IntegerParam(params, 7, "smoothness_n_back_step");
  const std::int64_t min_points = IntegerParam(params, 8, "min_number_of_datapoints");
  culling.sign_filter = GetIpcParam(params, 9, "sign_filter") == json(true);

  const json position = ParseIpcJsonText(position_param, "model_position");
  DumpJson("model_position", position);
  json job_file = json::object();
  job_file["N_Layer"] = layers;
  job_file["EPSG"] = 0;
  job_file["Smooth_model"] = model_type != 0;
  job_file["IP_model"] = false;
  job_file["RxTxDist_inv"] = false;
  job_file["TxHeight_inv"] = false;
  job_file["Model_position"] = json::array({position});
  InputModel model = ReadInputModel(job_file);
  if (model.Model_position.empty()) throw std::runtime_error("No Model_position provided");

  std::size_t kept = 0;
  for (DatasetRecord& dataset : model.Model_position.front().DataSet) kept += CullDatasetGates(dataset, culling);
  if (min_points > 0 && static_cast<std::uint64_t>(min_points) > kept) {
    const std::string text =
        "Not enough data point, has " + std::to_string(kept) + ", expect atleast " + std::to_string(min_points);
    if (logger) logger->Log(LogLevel::warn, "WARN ", "IPC ModelInversion skipped: {}", text);
    throw IpcTypedError("ValueError", text);
  }

  const IpcRun run = RunIpcInversion(std::move(model));
  const InversionJob& job = *run.job;
  if (job.input.Model_position.empty() || job.results.models.empty())
    throw std::runtime_error("Inversion produced no results");
  const json result = BuildIpcInversionResult(job.input.Model_position.back(), job.results.models.back());
  DumpJson("result", result);
  return WriteJsonDocument(result, -1);
}

}  // namespace inversion

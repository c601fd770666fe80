/*
 * Serves one parsed JSON-RPC request: HandleIpcRequest picks the handler by method name and pairs
 * its result with the request's id, while failures leave as exceptions. Reset reads a job-file
 * model into session_model; AddModelPosition needs that first, then appends one position and
 * inverts the whole stored set again. RunIpcInversion works on copies of the model and the
 * settings, so rules applied for one run do not reach the next. The finished job is then turned
 * into result JSON with rounded numbers.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/input/json_document_writer.h"
#include "engine/input/json_file.h"
#include "engine/input/parameter_types.h"
#include "engine/input/settings_reader.h"
#include "engine/inversion/inversion_loop.h"
#include "engine/inversion/job_checks.h"
#include "engine/ipc/ipc_server.h"

namespace inversion {

namespace {

using nlohmann::json;

// scale and step must be reciprocals: 12.346 with 100 and 0.01 becomes 1235 and then 12.35. Halves
// round away from zero, and multiplying by step can differ in the last bit from dividing by scale.
double RoundTo(double x, double scale, double step) { return std::round(x * scale) * step; }

// Clears the flag however the scope is left.
class FlagScope {
 public:
  // Scopes on one flag must not nest: the inner one would clear it while the outer is still
  // active.
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};

// The header of a model as the job file and the session result write it (no Model_type, no N_Model_position).
json HeaderOf(const InputModel& model) {
  // AddModelPosition feeds this header back through ReadInputModel, so the keys serve the reader
  // as well as the client.
  return {{"N_Layer", model.N_Layer},           {"EPSG", model.EPSG},
          {"Smooth_model", model.Smooth_model}, {"IP_model", model.IP_model},
          {"TxHeight_inv", model.TxHeight_inv}, {"RxTxDist_inv", model.RxTxDist_inv}};
}

json SessionResult(const InversionJob& job, const json& settings_document) {
  json positions = json::array();
  // Position i belongs to model i; the shorter list sets the count, so neither index runs past its
  // end.
  const std::size_t n = std::min(job.input.Model_position.size(), job.results.models.size());
  for (std::size_t i = 0; i < n; ++i) {
    positions.push_back(BuildIpcInversionResult(job.input.Model_position[i], job.results.models[i]));
  }
  // Without a final record the norms come from a default IterationRecord, so their keys are
  // present either way.
  const IterationRecord norms = job.results.final_record.value_or(IterationRecord{});
  json result = HeaderOf(job.input);
  result["Model_position"] = std::move(positions);
  result["ParTypes_InUse"] = ActiveParameterTypes(job.input);
  result["Norm_Data"] = norms.Data;
  result["Norm_PriorCon"] = norms.Priori;
  result["Norm_VerticalCon"] = norms.Vertical;
  result["Norm_LateralCon"] = norms.Lateral;
  result["Norm_Total"] = norms.TotalAbs;
  result["Orvex_Settings"] = settings_document;
  return result;
}

}  // namespace

IpcServer::IpcServer(EngineSettings settings_in, json settings_document_in, SimpleLogger* logger_in,
                     bool dump_enabled_in, std::filesystem::path dump_dir_in)
    : settings(std::move(settings_in)),
      settings_document(std::move(settings_document_in)),
      logger(logger_in),
      dump_enabled(dump_enabled_in),
      dump_dir(std::move(dump_dir_in)) {}

// The reference points into params or at the static null, so params must outlive it. A position
// past the end, a missing name and params of another type all give that null.
const json& GetIpcParam(const json& params, std::size_t position, const std::string& name) {
  static const json absent;
  if (params.is_object()) {
    const auto it = params.find(name);
    return it == params.end() ? absent : *it;
  }
  if (params.is_array()) return position < params.size() ? params[position] : absent;
  return absent;
}

json ParseIpcJsonText(const json& value, const std::string& name) {
  if (value.is_string()) {
    return ParseJsonText(value.get_ref<const std::string&>(), name + " parameter", JsonComments::refused);
  }
  return value;
}

json BuildIpcInversionResult(const ModelPositionRecord& position, const InversionModel& model) {
  // A model without thicknesses of its own takes those of the position's start model.
  const std::vector<double>& thk = model.thk.empty() ? position.Model_start.Thk : model.thk;
  json res = json::array();
  for (double r : model.res) res.push_back(RoundTo(r, 100.0, 0.01));
  json thk_out = json::array();
  json dep = json::array();
  double depth = 0.0;
  for (double t : thk) {
    thk_out.push_back(RoundTo(t, 100.0, 0.01));
    // Depths add up the unrounded thicknesses: two layers of 1.004 give Thk 1.00 and 1.00 but Dep
    // 1.004 and 2.008.
    depth += t;
    dep.push_back(RoundTo(depth, 1000.0, 0.001));
  }
  json model_result = {{"Res", std::move(res)}, {"Thk", std::move(thk_out)}, {"Dep", std::move(dep)}};
  if (model.tx_height) model_result["TxHeight"] = RoundTo(*model.tx_height, 100.0, 0.01);
  if (model.rxtx_dist) model_result["RxTxDist"] = RoundTo(*model.rxtx_dist, 100.0, 0.01);

  json result = json::object();
  result["LocationXYZ"] = position.XYZ;
  result["LineNumber"] = position.LineNum;
  result["StationNumber"] = position.StaNum;
  result["DataFit"] = RoundTo(position.DataFit, 100.0, 0.01);
  result["DOI"] = position.DOI;
  result["Model_result"] = std::move(model_result);
  return result;
}

json IpcServer::HandleIpcRequest(const json& request) {
  // The contains test is needed because operator[] on a const object must not be given a missing
  // key.
  const json id = request.is_object() && request.contains("id") ? request["id"] : json();
  if (!request.is_object()) throw std::runtime_error("Request is not a JSON object");
  const auto method_it = request.find("method");
  // A missing method becomes the empty string and ends at the unknown-method error; a method that
  // is not a string throws here, before the request is dumped.
  const std::string method = method_it == request.end() ? std::string() : method_it->get<std::string>();
  static const json no_params = json::array();
  const auto params_it = request.find("params");
  const json& params = params_it == request.end() ? no_params : *params_it;
  DumpJson("request", request);

  json result;
  if (method == "Stop") {
    running = false;
  } else if (method == "Reset") {
    result = Reset(params);
  } else if (method == "Status") {
    result = inversion_running;
  } else if (method == "AddModelPosition") {
    result = AddModelPosition(params);
  } else if (method == "ModelInversion") {
    result = ModelInversion(params);
  } else {
    throw std::runtime_error("Unknown method: " + method);
  }
  return json{{"id", id}, {"result", std::move(result)}};
}

json IpcServer::Reset(const json& params) {
  const json model = ParseIpcJsonText(GetIpcParam(params, 0, "Model"), "Model");
  // The reader finishes before the assignment, so a model it throws on leaves the earlier session
  // in place. Success replaces the stored positions too.
  session_model = ReadInputModel(model);
  DumpJson("reset_model", model);
  session_ready = true;
  return json();
}

json IpcServer::AddModelPosition(const json& params) {
  if (!session_ready) throw std::runtime_error("Reset must be called before AddModelPosition");
  const json position = ParseIpcJsonText(GetIpcParam(params, 0, "Model_position"), "Model_position");
  DumpJson("model_position", position);
  json job_file = HeaderOf(session_model);
  // Wrapping the position in the session's header lets the job-file reader parse it under the
  // session's own layer count and flags.
  job_file["Model_position"] = json::array({position});
  InputModel read = ReadInputModel(job_file);
  if (read.Model_position.empty()) throw std::runtime_error("No Model_position provided");
  // The position is stored before the inversion runs, so it stays in the session even when the run
  // throws.
  session_model.Model_position.push_back(std::move(read.Model_position.front()));
  session_model.N_Model_position = static_cast<std::int32_t>(session_model.Model_position.size());

  const IpcRun run = RunIpcInversion(session_model);
  const json result = SessionResult(*run.job, run.settings_document);
  DumpJson("result", result);
  return WriteJsonDocument(result, -1);
}

IpcServer::IpcRun IpcServer::RunIpcInversion(InputModel job_model) {
  const FlagScope running_scope(inversion_running);
  EngineSettings run_settings = settings;
  IpcRun run{nullptr, settings_document};
  // These rules may change the settings, so they come before the input check and the job's
  // construction, and they read job_model before it is moved away.
  ApplyIpModelRules(run_settings, job_model.IP_model, run.settings_document, logger);
  // A request is refused on the same faults as a job file.
  CheckJobInput(run_settings, job_model);
  run.job = std::make_unique<InversionJob>(run_settings, std::move(job_model), logger, std::filesystem::path());
  RunInversionLoop(*run.job);
  return run;
}

}  // namespace inversion

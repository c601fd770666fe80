#pragma once
// The IPC mode's one server object: the settings read at start-up, the logger, the dump state and the client's
// session, which outlives connections. Requests are handled one at a time on one thread; nothing here locks.
//
// Methods of HandleIpcRequest (params by position or by name):
//   "Stop"                                  result null; the server ends once the buffered requests are answered
//   "Reset"            0 "Model"            result null; the job-file model becomes the session model
//   "Status"                                result: whether an inversion is running
//   "AddModelPosition" 0 "Model_position"   stores the position, inverts all stored positions; result: the
//                                           session result object as compact JSON text
//   "ModelInversion"   0 "model_position"   culls and inverts one sounding (see ipc_model_inversion.h); result:
//                      1..9 numbers         its position result object as compact JSON text

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/forward/pass/model_records.h"
#include "engine/input/engine_settings.h"
#include "engine/input/input_model.h"
#include "engine/inversion/inversion_job.h"
#include "engine/logging/simple_logger.h"

namespace inversion {

class IpcServer {
 public:
  // An error whose kind the client is to see: the reply's error data carries type_name.
  class IpcTypedError : public std::runtime_error {
   public:
    IpcTypedError(std::string type, const std::string& message)
        : std::runtime_error(message), type_name(std::move(type)) {}
    std::string type_name;
  };

  IpcServer(EngineSettings settings, nlohmann::json settings_document, SimpleLogger* logger, bool dump_enabled,
            std::filesystem::path dump_dir);

  // The request's {"id", "result"}; every failure leaves as an exception (IpcTypedError or another kind).
  nlohmann::json HandleIpcRequest(const nlohmann::json& request);

  // Writes one dump file <dump_dir>/<tag>_<counter>.json when dumps are on. Never throws: failures are
  // warnings. The folder is made (mode 0700) when missing; a folder that is a symlink or is owned by another
  // user is refused, and the file is opened without following a symlink.
  void WriteIpcDump(const std::string& tag, const std::string& content);

  EngineSettings settings;
  nlohmann::json settings_document;
  SimpleLogger* logger = nullptr;
  bool dump_enabled = false;
  std::filesystem::path dump_dir;
  std::uint64_t dump_counter = 0;
  bool running = true;
  bool inversion_running = false;
  bool session_ready = false;
  InputModel session_model;

 private:
  // The value as JSON text with an indent of 2, dumped under tag; nothing is serialised when dumps are off.
  void DumpJson(const std::string& tag, const nlohmann::json& value);
  nlohmann::json Reset(const nlohmann::json& params);
  nlohmann::json AddModelPosition(const nlohmann::json& params);
  nlohmann::json ModelInversion(const nlohmann::json& params);
  // A finished inversion and the settings document as the settings rules of its run left it.
  struct IpcRun {
    std::unique_ptr<InversionJob> job;
    nlohmann::json settings_document;
  };
  // Inverts the job model with copies of the settings; inversion_running is true while it runs and false again
  // on every way out.
  IpcRun RunIpcInversion(InputModel job_model);
};

// params' member called name when it is an object, its element at position when it is an array, else null.
const nlohmann::json& GetIpcParam(const nlohmann::json& params, std::size_t position, const std::string& name);

// A job-file parameter called name: a string is parsed as JSON text by the engine's JSON reader (no comments;
// "The <name> parameter is nested too deep ..." beyond its nesting cap), any other value is taken as it is.
nlohmann::json ParseIpcJsonText(const nlohmann::json& value, const std::string& name);

// The position result object of one position of a finished job and its model.
nlohmann::json BuildIpcInversionResult(const ModelPositionRecord& position, const InversionModel& model);

// The default dump folder <temp>/Orvex_IPC_Dumps/<YYYYmmdd_HHMMSS>_pid<pid>; computed only, nothing is created.
std::filesystem::path MakeIpcDumpDir();

}  // namespace inversion

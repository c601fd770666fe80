#pragma once
// The engine's IPC mode: JSON-RPC 2.0 over TCP on 127.0.0.1:65432, one client at a time, requests answered in
// order on the calling thread until a "Stop" has been served. The session lives in one IpcServer and survives
// reconnects.

#include <string>

#include "engine/input/engine_options.h"
#include "engine/ipc/ipc_server.h"

namespace inversion {

inline constexpr const char* kIpcHost = "127.0.0.1";
inline constexpr int kIpcPort = 65432;

// Reads the settings file (through the engine's JSON reader, as the batch run does), listens, opens
// <settings folder>/Orvex_IPC.log and serves until "Stop"; returns 0. Start-up failures (settings, bind, listen)
// leave as exceptions before the log file is opened, so a server that fails touches no file.
int RunIpcServer(const EngineOptions& options);

// One framed request through the server: the reply text, a success or an error envelope. Never throws.
std::string ProcessIpcRequest(IpcServer& server, const std::string& request_text);

}  // namespace inversion

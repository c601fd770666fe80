// The IPC mode's request path on an arbitrary byte stream: the stream framed in chunks whose size the first byte
// picks, every framed request answered by a fresh in-process server on the shipped settings cut to one iteration
// without DOI (no logger, no dumps). ProcessIpcRequest never throws; every reply is one JSON object; anything else (a
// crash, a sanitizer report, a reply that does not parse) is a finding.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/input/json_file.h"
#include "engine/input/settings_reader.h"
#include "engine/ipc/ipc_framing.h"
#include "engine/ipc/ipc_run.h"

namespace {

struct Settings {
  nlohmann::json document;
  inversion::EngineSettings settings;
};

const Settings& QuickSettings() {
  static const Settings quick = [] {
    nlohmann::json document = inversion::ReadJsonFile(ORVEX_FUZZ_SETTINGS, "settings");
    document["IteMax"] = 1;
    document["DOIcalc"] = false;
    return Settings{document, inversion::ReadSettingsFile(document, ORVEX_FUZZ_SETTINGS)};
  }();
  return quick;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Settings& quick = QuickSettings();
  inversion::IpcServer server(quick.settings, quick.document, nullptr, false, {});
  const std::size_t chunk = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  inversion::RequestFramer framer;
  for (std::size_t at = 0; at < stream.size() && !framer.overflow(); at += chunk) {
    framer.Append(stream.substr(at, chunk));
    while (const auto request = framer.Next()) {
      if (request->front() != '{' || request->back() != '}') std::terminate();
      const std::string reply = inversion::ProcessIpcRequest(server, *request);
      if (!inversion::ParseJsonText(reply, "reply", inversion::JsonComments::refused).is_object()) std::terminate();
    }
  }
  return 0;
}

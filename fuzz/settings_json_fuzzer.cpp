// The engine settings reader on arbitrary text: the parse as the batch run does it, the settings record and the
// IP rules. Its own errors are std::runtime_error or the JSON library's errors; anything else (a logic error
// leaking out, a failed allocation, a crash, a sanitizer report) is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/input/json_file.h"
#include "engine/input/settings_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    nlohmann::json document = inversion::ParseJsonText(text, "settings file");
    inversion::EngineSettings settings = inversion::ReadSettingsFile(document, "fuzz_settings.json");
    inversion::ApplyIpModelRules(settings, true, document, nullptr);
  } catch (const nlohmann::json::exception&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}

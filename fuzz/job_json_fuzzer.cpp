// The job reader on arbitrary text: the parse as the batch run does it, the input model and the job build with
// the shipped default settings (the checks a job passes before anything is computed). Its own errors are
// std::runtime_error or the JSON library's errors; anything else (a logic error leaking out, a failed
// allocation, a crash, a sanitizer report) is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/input/input_model.h"
#include "engine/input/json_file.h"
#include "engine/input/settings_reader.h"
#include "engine/inversion/inversion_job.h"
#include "engine/inversion/job_checks.h"

namespace {

const inversion::EngineSettings& DefaultSettings() {
  static const inversion::EngineSettings settings =
      inversion::ReadSettingsFile(inversion::ReadJsonFile(ORVEX_FUZZ_SETTINGS, "settings"), ORVEX_FUZZ_SETTINGS);
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const inversion::EngineSettings& settings = DefaultSettings();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    inversion::InputModel input = inversion::ReadInputModel(inversion::ParseJsonText(text, "input file"));
    inversion::CheckJobInput(settings, input);
    inversion::InversionJob job(settings, std::move(input), nullptr, {});
  } catch (const nlohmann::json::exception&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}

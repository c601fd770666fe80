// Reading of a parsed settings file into EngineSettings, in a fixed key order; the first fault throws a
// std::runtime_error naming the key. Every value's kind is tested before conversion, and then the ranges:
// per ParTypes entry ParMin < ParMax (ParMin > 0 for logarithmic types), 0 < StepMin <= StepMax, the four damping
// values > 0; IteMax and N_Threads at most kMaxIteMax and kMaxThreads; with DOIcalc on DOINlayer >= 2 and
// DOIdepthMax > 0. A SparseSolver that is not a string (null means absent) is an error. Logs nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/input/engine_settings.h"
#include "engine/logging/simple_logger.h"

namespace inversion {

EngineSettings ReadSettingsFile(const nlohmann::json& root, const std::filesystem::path& settings_path);

// Field readers; a root that is not an object has no keys. Integers outside the 32-bit range are rejected.
std::int32_t ReadRequiredInt(const nlohmann::json& root, std::string_view key);
double ReadRequiredSettingsDouble(const nlohmann::json& root, std::string_view key);
std::optional<double> ReadOptionalSettingsDouble(const nlohmann::json& root, std::string_view key);
std::optional<std::int32_t> ReadOptionalInt(const nlohmann::json& root, std::string_view key);
bool ReadRequiredSettingsBool(const nlohmann::json& root, std::string_view key);
std::vector<double> ReadSettingsNumberArray(const nlohmann::json& root, std::string_view key,
                                            std::optional<std::size_t> expected_count);

// The code of a parameter-type name, compared exactly; none for anything else.
std::optional<std::int32_t> CheckParameterTypeName(std::string_view name);

// For an IP job: LogData off and Waveform_Convolve on, in the record and in the settings JSON kept beside it,
// each change with a warn line when a logger is given. Nothing happens when ip_model is false.
void ApplyIpModelRules(EngineSettings& settings, bool ip_model, nlohmann::json& settings_json, SimpleLogger* logger);

}  // namespace inversion

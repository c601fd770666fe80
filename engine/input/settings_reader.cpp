/*
 * Fills an EngineSettings from the parsed JSON and stops at the first fault. ParTypes is read near
 * the start because its length is the length required of the per-type arrays; most ranges are
 * checked after the last field, since they compare several members. The required and optional
 * readers differ only in how they treat a missing key: a value of the wrong kind throws in both.
 * The rules for IP jobs are a separate step on a filled record and change the JSON along with it.
 */
#include "engine/input/settings_reader.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/input/input_model.h"
#include "engine/input/json_fields.h"
#include "engine/input/parameter_types.h"
#include "engine/logging/string_format.h"

namespace inversion {
namespace {

using nlohmann::json;

// Being noreturn lets callers dereference a pointer or optional right after testing it, and lets
// ReadSparseSolver end without a return value.
[[noreturn]] void Fail(std::string message) { throw std::runtime_error(message); }

// A JSON boolean is not a number to the library, so true is refused here, while the flag readers
// accept both booleans and integers.
std::int32_t IntOf(const json& value, std::string_view key) {
  if (!value.is_number()) Fail(string_format("Field '{}' must be numeric in settings file.", key));
  return NumberToInt32(value, key);
}

double DoubleOf(const json& value, std::string_view key) {
  if (!value.is_number()) Fail(string_format("Field '{}' must be numeric in settings file.", key));
  return value.get<double>();
}

// A flag value: a boolean, or an integer that is true when not zero; nullopt for any other kind.
std::optional<bool> FlagOf(const json& value, std::string_view key) {
  // A float is no flag, not even 1.0 or 0.0. Any integer but 0 counts as true, so a file may give
  // Waveform_Convolve as 2.
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return NumberToInt32(value, key) != 0;  // is_number_integer covers unsigned
  return std::nullopt;
}

// One of the four switches that also accept a second, mostly lower-case key.
void ReadSwitch(const json& root, bool& field, std::string_view first, std::string_view second,
                std::string_view first_message, std::string_view second_message) {
  // Key and message change together, so an error speaks of the spelling that was looked up. The
  // second key is tried only when the first is absent: a bad value under the first throws even if
  // the second holds a good one.
  std::string_view key = first;
  std::string_view message = first_message;
  const json* value = FindMember(root, first);
  if (value == nullptr) {
    key = second;
    message = second_message;
    value = FindMember(root, second);
  }
  // With neither key present the field keeps the value it had before the call.
  if (value == nullptr) return;
  const std::optional<bool> flag = FlagOf(*value, key);
  if (!flag) Fail(std::string(message));
  field = *flag;
}

// An absent or null key means automatic choice. Names are compared after lower-casing, so "MKL"
// and "mkl" are the same, and "pardiso" selects the same solver code as "mkl".
std::int32_t ReadSparseSolver(const json& root) {
  const json* value = FindMember(root, "SparseSolver");
  if (value == nullptr || value->is_null()) return kSparseSolverAuto;
  if (!value->is_string()) Fail("SparseSolver must be a string (\"auto\", \"mkl\" or \"eigen\") in settings file.");
  std::string name = value->get<std::string>();
  for (char& c : name) {
    // Folds ASCII letters by hand, which keeps the result independent of the C locale and leaves
    // other bytes as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name == "auto") return kSparseSolverAuto;
  if (name == "mkl" || name == "pardiso") return kSparseSolverDirect;
  if (name == "eigen") return kSparseSolverEigen;
  // The message quotes the lower-cased name: "Foo" is reported as "foo".
  Fail(string_format("SparseSolver must be \"auto\", \"mkl\", or \"eigen\" (got \"{}\").", name));
}

// The ranges without which the inversion cannot work as asked, each named with its key and ParTypes entry.
void CheckSettingsRanges(const EngineSettings& s) {
  // Ends in Fail, so it does not return and the checks below need no else branches. The entry
  // number in the message counts from 0.
  const auto fail_at = [&](const char* key, std::size_t i, const char* rule) {
    Fail(string_format("{} for '{}' (ParTypes entry {}) {} in settings file.", key,
                       std::string(ParameterTypeName(s.ParTypes[i])), i, rule));
  };
  // The finite test matters for infinity, which is greater than 0; NaN already fails the
  // comparison.
  const auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
  // Indexing the other arrays by i relies on their having been read with the length of ParTypes.
  // An array added here must be read with the same expected count.
  for (std::size_t i = 0; i < s.ParTypes.size(); ++i) {
    // Equal bounds are refused as well: 10 and 10 leave no range to invert in.
    if (!(std::isfinite(s.ParMin[i]) && std::isfinite(s.ParMax[i]) && s.ParMin[i] < s.ParMax[i])) {
      fail_at("ParMin", i, "must be finite and below ParMax");
    }
    // Testing ParMin is enough, as ParMax was just found to be above it. A ParMin of 0 is refused
    // for Res, which is logarithmic, but passes for IP_Cha, which is not.
    if (GetParameterTypeInfo(s.ParTypes[i]).log_scaled && !(s.ParMin[i] > 0.0)) {
      fail_at("ParMin", i, "must be > 0 for a logarithmic parameter");
    }
    if (!positive(s.StepMax[i])) fail_at("StepMax", i, "must be finite and > 0");
    // StepMax has passed its own check by now, so this compares against a finite number. Equal
    // steps are allowed.
    if (!positive(s.StepMin[i]) || s.StepMin[i] > s.StepMax[i])
      fail_at("StepMin", i, "must be > 0 and at most StepMax");
    const std::pair<const char*, const std::vector<double>*> damping[] = {
        {"Damp_MaxDiag_Scaling", &s.Damp_MaxDiag_Scaling},
        {"Damp_MaxDiag_ScalingMax", &s.Damp_MaxDiag_ScalingMax},
        {"Damp_MaxDiag_ScalingUp", &s.Damp_MaxDiag_ScalingUp},
        {"Damp_FactorUp", &s.Damp_FactorUp}};
    // The four arrays share one rule, and the paired key lets the message name the array at fault.
    for (const auto& [key, values] : damping) {
      if (!positive((*values)[i])) fail_at(key, i, "must be finite and > 0");
    }
  }
  if (s.IteMax > kMaxIteMax) Fail(string_format("IteMax must be at most {} in settings file.", kMaxIteMax));
  if (s.N_Threads > kMaxThreads) Fail(string_format("N_Threads must be at most {} in settings file.", kMaxThreads));
  // With DOIcalc off, a DOINlayer of 0 is accepted, but the key must still be there and numeric
  // because the reader requires it.
  if (s.DOIcalc && s.DOINlayer < 2) Fail("DOINlayer must be at least 2 in settings file when DOIcalc is on.");
  if (s.DOIcalc && !positive(s.DOIdepthMax))
    Fail("DOIdepthMax must be finite and > 0 in settings file when DOIcalc is on.");
}

}  // namespace

std::int32_t ReadRequiredInt(const json& root, std::string_view key) {
  const json* value = FindMember(root, key);
  if (value == nullptr) Fail(string_format("Missing numeric field '{}' in settings file.", key));
  return IntOf(*value, key);
}

double ReadRequiredSettingsDouble(const json& root, std::string_view key) {
  const json* value = FindMember(root, key);
  if (value == nullptr) Fail(string_format("Missing numeric field '{}' in settings file.", key));
  return DoubleOf(*value, key);
}

// No value means the key is absent and nothing else. A value of the wrong kind throws, so a
// mistyped optional setting is not quietly replaced by its default.
std::optional<double> ReadOptionalSettingsDouble(const json& root, std::string_view key) {
  const json* value = FindMember(root, key);
  if (value == nullptr) return std::nullopt;
  return DoubleOf(*value, key);
}

std::optional<std::int32_t> ReadOptionalInt(const json& root, std::string_view key) {
  const json* value = FindMember(root, key);
  if (value == nullptr) return std::nullopt;
  return IntOf(*value, key);
}

// Accepts the same kinds as the switches, so 0 and 1 serve as well as false and true, but the key
// has to be present.
bool ReadRequiredSettingsBool(const json& root, std::string_view key) {
  const json* value = FindMember(root, key);
  if (value == nullptr) Fail(string_format("Missing boolean field '{}' in settings file.", key));
  const std::optional<bool> flag = FlagOf(*value, key);
  if (!flag) Fail(string_format("Field '{}' must be boolean in settings file.", key));
  return *flag;
}

// Elements are tested before the length, so [1, "x"] with three values expected is reported as
// non-numeric. Without an expected count an array of any length passes, an empty one included.
std::vector<double> ReadSettingsNumberArray(const json& root, std::string_view key,
                                            std::optional<std::size_t> expected_count) {
  const json* value = FindMember(root, key);
  if (value == nullptr || !value->is_array()) Fail(string_format("Field '{}' must be an array in settings file.", key));
  std::vector<double> values;
  values.reserve(value->size());
  for (const json& element : *value) {
    if (!element.is_number()) Fail(string_format("Field '{}' contains non-numeric value in settings file.", key));
    values.push_back(element.get<double>());
  }
  if (expected_count && values.size() != *expected_count) {
    Fail(string_format("Field '{}' must contain {} values, but had {}.", key, *expected_count, values.size()));
  }
  return values;
}

// Searches the name table itself, so the accepted names follow that table. The comparison is
// case-sensitive: "Res" gives 0 and "res" gives nothing.
std::optional<std::int32_t> CheckParameterTypeName(std::string_view name) {
  for (std::int32_t code = 0; code < kParameterTypeCount; ++code) {
    if (ParameterTypeName(code) == name) return code;
  }
  return std::nullopt;
}

EngineSettings ReadSettingsFile(const json& root, const std::filesystem::path& settings_path) {
  EngineSettings s;
  s.SettingsFilePath = settings_path;

  s.Version = ReadRequiredInt(root, "Version");
  // Tested before the other keys are read, so an old file is reported as too old and not as
  // lacking some key.
  if (s.Version < kMinSettingsVersion) {
    Fail(string_format("Settings file '{}' has version {}, but at least version {} is required.",
                       settings_path.string(), s.Version, kMinSettingsVersion));
  }

  // The order of the names fixes the meaning of index i in the per-type arrays. With ["Thk",
  // "Res"], ParMin[0] belongs to Thk and ParMin[1] to Res.
  const json* types = FindMember(root, "ParTypes");
  if (types == nullptr || !types->is_array()) Fail("ParTypes must be an array in settings file.");
  for (const json& entry : *types) {
    if (!entry.is_string()) Fail("ParTypes entries must be strings.");
    const std::string& name = entry.get_ref<const std::string&>();
    const std::optional<std::int32_t> code = CheckParameterTypeName(name);
    if (!code) Fail(string_format("Unsupported parameter type '{}' in settings file.", name));
    s.ParTypes.push_back(*code);
  }
  // Without this test n would be 0, and empty per-type arrays would pass their length checks.
  if (s.ParTypes.empty()) Fail("Settings file must define at least one parameter type.");
  const std::size_t n = s.ParTypes.size();

  s.ParMin = ReadSettingsNumberArray(root, "ParMin", n);
  s.ParMax = ReadSettingsNumberArray(root, "ParMax", n);
  s.LogData = ReadRequiredSettingsBool(root, "LogData");
  s.SCI_Contraints = ReadRequiredSettingsBool(root, "SCI_Contraints");
  s.SCI_MaxDistance = ReadRequiredSettingsDouble(root, "SCI_MaxDistance");

  // LC_RefDistance wins over SCI_RefDistance, and the loser is not even tested for its kind. Both
  // members end up equal: 50 under the first key and 100 under the second give 50 in both. With
  // neither key, LC_RefDistance takes the starting value of SCI_RefDistance.
  if (const auto lc = ReadOptionalSettingsDouble(root, "LC_RefDistance")) {
    s.SCI_RefDistance = *lc;
  } else if (const auto sci = ReadOptionalSettingsDouble(root, "SCI_RefDistance")) {
    s.SCI_RefDistance = *sci;
  }
  s.LC_RefDistance = s.SCI_RefDistance;

  // As with the other optional settings, an absent key leaves the value that EngineSettings starts
  // with.
  if (const auto v = ReadOptionalSettingsDouble(root, "LC_AutoScalePower")) s.LC_AutoScalePower = *v;
  s.LC_AutoScale = ReadRequiredSettingsBool(root, "LC_AutoScale");
  s.LC_ElevationRef = ReadRequiredSettingsBool(root, "LC_ElevationRef");

  // The norm is tested as it is read, so a bad one is reported ahead of faults in later keys.
  if (const auto v = ReadOptionalInt(root, "NormType_VerticalCon")) {
    if (*v != 1 && *v != 2) Fail("NormType_VerticalCon must be 1 (L1) or 2 (L2) in settings file.");
    s.NormType_VerticalCon = *v;
  }
  if (const auto v = ReadOptionalInt(root, "NormType_LateralCon")) {
    if (*v != 1 && *v != 2) Fail("NormType_LateralCon must be 1 (L1) or 2 (L2) in settings file.");
    s.NormType_LateralCon = *v;
  }
  if (const auto v = ReadOptionalSettingsDouble(root, "Norm_Lateral_GammaInit")) s.Norm_Lateral_GammaInit = *v;
  if (const auto v = ReadOptionalSettingsDouble(root, "Norm_Lateral_GammaMin")) s.Norm_Lateral_GammaMin = *v;

  s.PriorModel = ReadRequiredSettingsBool(root, "PriorModel");
  s.Segmented_loop = ReadRequiredSettingsBool(root, "Segmented_loop");
  s.Zero_Coupled = ReadRequiredSettingsBool(root, "Zero_Coupled");
  s.Waveform_Rep = ReadRequiredSettingsBool(root, "Waveform_Rep");
  s.Waveform_Convolve = ReadRequiredSettingsBool(root, "Waveform_Convolve");

  // These four switches may be missing, unlike the flags read above.
  ReadSwitch(root, s.Use_Laplace_Forward, "Use_Laplace_Forward", "use_laplace_forward",
             "Use_Laplace_Forward must be boolean or integer in settings file.",
             "Use_Laplace_Forward must be boolean or integer in settings file.");
  ReadSwitch(root, s.Numerical_Derivatives, "Numerical_Derivatives", "numerical_derivatives",
             "Numerical_Derivatives must be boolean or integer in settings file.",
             "Numerical_Derivatives must be boolean or integer in settings file.");
  // The two NBC switches pass a message per spelling, so the error quotes the key found; the two
  // switches above quote the capitalised key in either case.
  ReadSwitch(root, s.NBC_Numerical_Derivative, "NBC_Numerical_Derivative", "NBC_numerical_derivative",
             "NBC_Numerical_Derivative must be boolean or integer in settings file.",
             "NBC_numerical_derivative must be boolean or integer in settings file.");
  ReadSwitch(root, s.NBC_Adjoint_Derivative, "NBC_Adjoint_Derivative", "NBC_adjoint_derivative",
             "NBC_Adjoint_Derivative must be boolean or integer in settings file.",
             "NBC_adjoint_derivative must be boolean or integer in settings file.");

  s.StepMax = ReadSettingsNumberArray(root, "StepMax", n);
  s.StepMaxUp = ReadSettingsNumberArray(root, "StepMaxUp", n);
  s.StepMaxDown = ReadSettingsNumberArray(root, "StepMaxDown", n);
  s.StepMin = ReadSettingsNumberArray(root, "StepMin", n);
  s.StepMaxNfixed = ReadRequiredInt(root, "StepMaxNfixed");
  s.Damp_MaxDiag_Scaling = ReadSettingsNumberArray(root, "Damp_MaxDiag_Scaling", n);
  s.Damp_MaxDiag_ScalingMax = ReadSettingsNumberArray(root, "Damp_MaxDiag_ScalingMax", n);
  s.Damp_MaxDiag_ScalingUp = ReadSettingsNumberArray(root, "Damp_MaxDiag_ScalingUp", n);
  s.Damp_FactorUp = ReadSettingsNumberArray(root, "Damp_FactorUp", n);
  s.Damp_NtryMax = ReadRequiredInt(root, "Damp_NtryMax");
  s.NormRelChange = ReadRequiredSettingsDouble(root, "NormRelChange");
  s.NormAbsMin = ReadRequiredSettingsDouble(root, "NormAbsMin");
  s.IteMax = ReadRequiredInt(root, "IteMax");
  s.DOIcalc = ReadRequiredSettingsBool(root, "DOIcalc");
  s.DOIreUseG = ReadRequiredSettingsBool(root, "DOIreUseG");

  s.DOINlayer = ReadRequiredInt(root, "DOINlayer");
  // The upper limit holds whether or not DOIcalc is on. The lower limit waits for the range check,
  // which applies it only with DOIcalc on.
  if (s.DOINlayer > kMaxSupportedLayers) {
    Fail(
        string_format("DOINlayer = {} exceeds the maximum supported number of layers ({}). Please reduce DOINlayer "
                      "in the settings file.",
                      s.DOINlayer, kMaxSupportedLayers));
  }
  s.DOIdepthMax = ReadRequiredSettingsDouble(root, "DOIdepthMax");
  s.DOIthreshold = ReadRequiredSettingsDouble(root, "DOIthreshold");
  if (const auto v = ReadOptionalSettingsDouble(root, "DOIthreshold_IP")) s.DOIthreshold_IP = *v;
  s.ModelAnalysis = ReadRequiredSettingsBool(root, "ModelAnalysis");
  s.FwrKeepAll = ReadRequiredSettingsBool(root, "FwrKeepAll");
  s.N_Threads = ReadRequiredInt(root, "N_Threads");
  s.SparseSolver = ReadSparseSolver(root);
  // Has to come last, since it compares members filled all along the way.
  CheckSettingsRanges(s);
  return s;
}

// A second call on the same settings finds both values in place, changes nothing and logs nothing.
// A null logger silences the warnings, but the changes are still made.
void ApplyIpModelRules(EngineSettings& settings, bool ip_model, json& settings_json, SimpleLogger* logger) {
  if (!ip_model) return;
  if (settings.LogData) {
    settings.LogData = false;
    settings_json["LogData"] = false;
    if (logger != nullptr) {
      logger->Log(LogLevel::warn, "WARN ",
                  "IP_model=true forces LogData=false. IP responses can be signed, so inversion will use linear data "
                  "space.");
    }
  }
  if (!settings.Waveform_Convolve) {
    settings.Waveform_Convolve = true;
    // The JSON gets the number 2 where the record holds a bool; FlagOf reads that back as true. A
    // value that was already on is left as the file gave it.
    settings_json["Waveform_Convolve"] = 2;
    if (logger != nullptr) {
      logger->Log(LogLevel::warn, "WARN ",
                  "IP_model=true forces Waveform_Convolve=2 behavior for shared waveform post-processing.");
    }
  }
}

}  // namespace inversion

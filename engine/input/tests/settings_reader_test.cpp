/*
 * Checks the settings reader through what a caller can observe: the exact exception text, the
 * converted fields and the log lines of the IP rules. Most tests build one complete JSON object,
 * change a few keys in it and read it again, so that the message or value compared comes from that
 * change alone. The last tests run the settings files of the program folder through the same
 * reader and need the macro QUARVEL_PROGRAM_DIR at compile time.
 */
#include "engine/input/settings_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/input/parameter_types.h"

namespace inversion {
namespace {

using nlohmann::json;

// The required keys in reading order, each with a valid value for two parameter types.
std::vector<std::pair<std::string, json>> RequiredKeys() {
  // Per-parameter lists must be as long as ParTypes, so these two values go with the two types.
  // Used for both StepMin and StepMax, they also rely on StepMin being allowed to equal StepMax,
  // and as ParMin they lie below the ParMax of 10 and 20.
  const json two = json::array({1.0, 2.0});
  // A vector of pairs keeps the reading order, which a json object would lose because it sorts its
  // keys by name. KeysAreReadInOrder depends on this order, so a new required key must be inserted
  // at the place where the reader asks for it.
  return {{"Version", 5},
          {"ParTypes", json::array({"Res", "Thk"})},
          {"ParMin", two},
          {"ParMax", json::array({10.0, 20.0})},
          {"LogData", true},
          {"SCI_Contraints", false},
          {"SCI_MaxDistance", 100.0},
          {"LC_AutoScale", false},
          {"LC_ElevationRef", false},
          {"PriorModel", false},
          {"Segmented_loop", false},
          {"Zero_Coupled", false},
          {"Waveform_Rep", false},
          {"Waveform_Convolve", true},
          {"StepMax", two},
          {"StepMaxUp", two},
          {"StepMaxDown", two},
          {"StepMin", two},
          {"StepMaxNfixed", 3},
          {"Damp_MaxDiag_Scaling", two},
          {"Damp_MaxDiag_ScalingMax", two},
          {"Damp_MaxDiag_ScalingUp", two},
          {"Damp_FactorUp", two},
          {"Damp_NtryMax", 8},
          {"NormRelChange", 0.01},
          {"NormAbsMin", 0.5},
          {"IteMax", 40},
          {"DOIcalc", true},
          {"DOIreUseG", false},
          {"DOINlayer", 25},
          {"DOIdepthMax", 600},
          {"DOIthreshold", 14.0},
          {"ModelAnalysis", false},
          {"FwrKeepAll", false},
          {"N_Threads", 0}};
}

// Builds a new object on each call, so a test can change its copy without affecting another case.
// Optional keys are left out, which leaves their defaults in force until a test sets them.
json Complete() {
  json root = json::object();
  for (const auto& [key, value] : RequiredKeys()) root[key] = value;
  return root;
}

// Turns the outcome of a read into text that can be compared, with "no error" for success. The
// fixed path matters because the version message quotes it.
std::string ErrorOf(const json& root) {
  try {
    (void)ReadSettingsFile(root, "dir/settings.json");
  } catch (const std::runtime_error& e) {
    // Only std::runtime_error is turned into text. The exceptions of nlohmann::json derive from
    // std::exception instead, so a raw type error escaping from the reader fails the test rather
    // than passing as a settings message.
    return e.what();
  }
  return "no error";
}

// Decides by name whether a required key holds one number per parameter type; rfind(prefix, 0) ==
// 0 is a starts-with test. ParTypes, StepMaxNfixed and Damp_NtryMax share the prefixes but are not
// such lists, so they are excepted by name. A new scalar key with one of these prefixes needs an
// exception too.
bool IsNumberList(const std::string& key) {
  return key.rfind("Par", 0) == 0    ? key != "ParTypes"
         : key.rfind("Step", 0) == 0 ? key != "StepMaxNfixed"
                                     : key.rfind("Damp_", 0) == 0 && key != "Damp_NtryMax";
}

// Each prefix of the required keys fails at the next key, with that key's missing-value message.
TEST(ReadSettingsFile, KeysAreReadInOrder) {
  // The object grows by one key per round. In the first round it is empty and the reader must ask
  // for Version; once Version is there it must ask for ParTypes, and so on to N_Threads.
  const auto keys = RequiredKeys();
  json root = json::object();
  for (const auto& [key, value] : keys) {
    // The expected wording follows from the kind of the valid value: ParTypes has a sentence of
    // its own, number lists are reported as not being an array even when they are absent, and the
    // rest are missing booleans or numbers.
    std::string expected;
    if (key == "ParTypes") {
      expected = "ParTypes must be an array in settings file.";
    } else if (IsNumberList(key)) {
      expected = "Field '" + key + "' must be an array in settings file.";
    } else if (value.is_boolean()) {
      expected = "Missing boolean field '" + key + "' in settings file.";
    } else {
      expected = "Missing numeric field '" + key + "' in settings file.";
    }
    // The key under test and all later ones are absent here, so a reader that asked for a later
    // key first would name that key and fail the comparison.
    EXPECT_EQ(ErrorOf(root), expected) << "before " << key;
    // Added only after the check, so that the next round fails at the following key.
    root[key] = value;
  }
  // By now the last key has been added too, so this shows that the list is sufficient as well as
  // necessary.
  EXPECT_EQ(ErrorOf(root), "no error");
}

TEST(ReadSettingsFile, RequiredKeysOnlyGiveTheDefaults) {
  // None of the optional keys are present, so the values below that RequiredKeys does not list are
  // the reader's own defaults.
  const EngineSettings s = ReadSettingsFile(Complete(), "x/settings.json");
  EXPECT_EQ(s.SettingsFilePath, std::filesystem::path("x/settings.json"));
  EXPECT_EQ(s.ParTypes, (std::vector<std::int32_t>{Res, Thk}));
  EXPECT_EQ(s.LC_RefDistance, 300);
  EXPECT_EQ(s.SCI_RefDistance, 300);
  EXPECT_EQ(s.LC_AutoScalePower, 0.75);
  EXPECT_EQ(s.NormType_VerticalCon, 2);
  EXPECT_EQ(s.NormType_LateralCon, 2);
  EXPECT_EQ(s.Norm_Lateral_GammaInit, 0.1);
  EXPECT_EQ(s.Norm_Lateral_GammaMin, 0.001);
  EXPECT_EQ(s.Norm_L1_Epsilon, 0.001);
  EXPECT_FALSE(s.Use_Laplace_Forward);
  EXPECT_FALSE(s.Numerical_Derivatives);
  EXPECT_FALSE(s.NBC_Numerical_Derivative);
  // The only one of these four switches that is on by default; ConversionsAndAliases turns it off
  // through its alias.
  EXPECT_TRUE(s.NBC_Adjoint_Derivative);
  EXPECT_EQ(s.DOIthreshold_IP, 0.1);
  // The same code that the text "auto" gives, so leaving the key out and asking for automatic
  // choice are equivalent.
  EXPECT_EQ(s.SparseSolver, 0);
  EXPECT_EQ(s.IteMax, 40);
  EXPECT_EQ(s.DOIdepthMax, 600);
  EXPECT_EQ(s.StepMax, (std::vector<double>{1.0, 2.0}));
}

// One change to a complete file and the message it gives ("" means it reads without error).
struct Change {
  const char* name;
  // Nested braces such as {{"Version", 4}} become an object because each inner list is a pair that
  // starts with a string. Plain {} gives a null value, over which items() yields nothing, so such
  // a case only removes keys.
  json set;                         // keys to set
  std::vector<const char*> remove;  // keys to remove
  std::string message;
};

// Fractions are cut before the checks: version 4.9 becomes 4 and is refused as version 4, while
// NormType_VerticalCon 1.9 becomes 1 and passes. Removing ParTypes, IteMax and FwrKeepAll together
// reports ParTypes alone, because reading stops at the first fault. Boolean fields take integers,
// so LogData -1 passes, but not floats, so 1.0 is refused. A SparseSolver name is quoted in lower
// case, as it is after conversion.
TEST(ReadSettingsFile, MessagesOfSingleFaults) {
  // Where two spellings or two related keys exist, the one that loses is not even checked: a text
  // in SCI_RefDistance goes unnoticed once LC_RefDistance is present. The large integers guard
  // against wrapping: 2^32+1 would become 1 and look like a valid IteMax, and 2^32 would become 0
  // and read as false. N_Threads 2^31-1 does fit into 32 bits, so it gets past that check and is
  // stopped by the limit of 1024.
  const std::vector<Change> changes = {
      {"version 4",
       {{"Version", 4}},
       {},
       "Settings file 'dir/settings.json' has version 4, but at least version 5 is required."},
      {"version 4.9",
       {{"Version", 4.9}},
       {},
       "Settings file 'dir/settings.json' has version 4, but at least version 5 is required."},
      {"version text", {{"Version", "5"}}, {}, "Field 'Version' must be numeric in settings file."},
      {"no ParTypes", {}, {"ParTypes", "IteMax", "FwrKeepAll"}, "ParTypes must be an array in settings file."},
      {"ParTypes object", {{"ParTypes", json::object()}}, {}, "ParTypes must be an array in settings file."},
      {"ParTypes empty", {{"ParTypes", json::array()}}, {}, "Settings file must define at least one parameter type."},
      {"ParTypes lower case", {{"ParTypes", {"res"}}}, {}, "Unsupported parameter type 'res' in settings file."},
      {"ParTypes number", {{"ParTypes", {1}}}, {}, "ParTypes entries must be strings."},
      {"ParMin short", {{"ParTypes", {"Res", "Thk", "Res"}}}, {}, "Field 'ParMin' must contain 3 values, but had 2."},
      {"ParMin text", {{"ParMin", {1, "2"}}}, {}, "Field 'ParMin' contains non-numeric value in settings file."},
      {"ParMin scalar", {{"ParMin", 5}}, {}, "Field 'ParMin' must be an array in settings file."},
      {"ParMax bool", {{"ParMax", {1, true}}}, {}, "Field 'ParMax' contains non-numeric value in settings file."},
      {"LogData null", {{"LogData", nullptr}}, {}, "Field 'LogData' must be boolean in settings file."},
      {"LogData float", {{"LogData", 1.0}}, {}, "Field 'LogData' must be boolean in settings file."},
      {"LogData -1", {{"LogData", -1}}, {}, ""},
      {"SCI_MaxDistance text",
       {{"SCI_MaxDistance", "100"}},
       {},
       "Field 'SCI_MaxDistance' must be numeric in settings file."},
      {"LC_RefDistance text",
       {{"LC_RefDistance", "x"}},
       {},
       "Field 'LC_RefDistance' must be numeric in settings file."},
      {"SCI_RefDistance text",
       {{"SCI_RefDistance", "x"}},
       {},
       "Field 'SCI_RefDistance' must be numeric in settings file."},
      {"SCI_RefDistance ignored", {{"LC_RefDistance", 250}, {"SCI_RefDistance", "x"}}, {}, ""},
      {"LC_AutoScalePower bool",
       {{"LC_AutoScalePower", true}},
       {},
       "Field 'LC_AutoScalePower' must be numeric in settings file."},
      {"NormType_VerticalCon 3",
       {{"NormType_VerticalCon", 3}},
       {},
       "NormType_VerticalCon must be 1 (L1) or 2 (L2) in settings file."},
      {"NormType_VerticalCon text",
       {{"NormType_VerticalCon", "1"}},
       {},
       "Field 'NormType_VerticalCon' must be numeric in settings file."},
      {"NormType_VerticalCon 1.9", {{"NormType_VerticalCon", 1.9}}, {}, ""},
      {"NormType_LateralCon 3",
       {{"NormType_LateralCon", 3}},
       {},
       "NormType_LateralCon must be 1 (L1) or 2 (L2) in settings file."},
      {"GammaMin text",
       {{"Norm_Lateral_GammaMin", "x"}},
       {},
       "Field 'Norm_Lateral_GammaMin' must be numeric in settings file."},
      {"use_laplace_forward yes",
       {{"use_laplace_forward", "yes"}},
       {},
       "Use_Laplace_Forward must be boolean or integer in settings file."},
      {"Use_Laplace_Forward wins", {{"Use_Laplace_Forward", true}, {"use_laplace_forward", "yes"}}, {}, ""},
      {"numerical_derivatives 0.5",
       {{"numerical_derivatives", 0.5}},
       {},
       "Numerical_Derivatives must be boolean or integer in settings file."},
      {"NBC_Numerical_Derivative text",
       {{"NBC_Numerical_Derivative", "y"}},
       {},
       "NBC_Numerical_Derivative must be boolean or integer in settings file."},
      {"NBC_numerical_derivative text",
       {{"NBC_numerical_derivative", "y"}},
       {},
       "NBC_numerical_derivative must be boolean or integer in settings file."},
      {"NBC_Adjoint_Derivative null",
       {{"NBC_Adjoint_Derivative", nullptr}},
       {},
       "NBC_Adjoint_Derivative must be boolean or integer in settings file."},
      {"NBC_adjoint_derivative 0.5",
       {{"NBC_adjoint_derivative", 0.5}},
       {},
       "NBC_adjoint_derivative must be boolean or integer in settings file."},
      {"StepMin short", {{"StepMin", {1}}}, {}, "Field 'StepMin' must contain 2 values, but had 1."},
      {"Damp_FactorUp long",
       {{"Damp_FactorUp", {1, 2, 3}}},
       {},
       "Field 'Damp_FactorUp' must contain 2 values, but had 3."},
      {"IteMax text", {{"IteMax", "40"}}, {}, "Field 'IteMax' must be numeric in settings file."},
      {"DOINlayer 128", {{"DOINlayer", 128}}, {}, ""},
      {"DOINlayer 129",
       {{"DOINlayer", 129}},
       {},
       "DOINlayer = 129 exceeds the maximum supported number of layers (128). Please reduce DOINlayer in the settings "
       "file."},
      {"DOIthreshold_IP text",
       {{"DOIthreshold_IP", "x"}},
       {},
       "Field 'DOIthreshold_IP' must be numeric in settings file."},
      {"no FwrKeepAll", {}, {"FwrKeepAll"}, "Missing boolean field 'FwrKeepAll' in settings file."},
      {"SparseSolver Sparse",
       {{"SparseSolver", "Sparse"}},
       {},
       "SparseSolver must be \"auto\", \"mkl\", or \"eigen\" (got \"sparse\")."},
      {"SparseSolver empty",
       {{"SparseSolver", ""}},
       {},
       "SparseSolver must be \"auto\", \"mkl\", or \"eigen\" (got \"\")."},
      {"SparseSolver number",
       {{"SparseSolver", 2}},
       {},
       "SparseSolver must be a string (\"auto\", \"mkl\" or \"eigen\") in settings file."},
      {"SparseSolver null", {{"SparseSolver", nullptr}}, {}, ""},
      // Integers beyond 32 bits are rejected instead of wrapping.
      {"IteMax 2^32+1", {{"IteMax", 4294967297LL}}, {}, "Field 'IteMax' is outside the range of a 32-bit integer."},
      {"DOINlayer 2^32+1",
       {{"DOINlayer", 4294967297LL}},
       {},
       "Field 'DOINlayer' is outside the range of a 32-bit integer."},
      {"N_Threads -2^31-1",
       {{"N_Threads", -2147483649LL}},
       {},
       "Field 'N_Threads' is outside the range of a 32-bit integer."},
      {"N_Threads 1e10", {{"N_Threads", 1e10}}, {}, "Field 'N_Threads' is outside the range of a 32-bit integer."},
      {"N_Threads -2^31", {{"N_Threads", -2147483648LL}}, {}, ""},
      {"N_Threads 2^31-1", {{"N_Threads", 2147483647u}}, {}, "N_Threads must be at most 1024 in settings file."},
      {"Version uint64 max",
       {{"Version", 18446744073709551615ULL}},
       {},
       "Field 'Version' is outside the range of a 32-bit integer."},
      {"LogData 2^32", {{"LogData", 4294967296LL}}, {}, "Field 'LogData' is outside the range of a 32-bit integer."},
      {"DOIcalc 2^32", {{"DOIcalc", 4294967296LL}}, {}, "Field 'DOIcalc' is outside the range of a 32-bit integer."},
      {"use_laplace 2^32",
       {{"use_laplace_forward", 4294967296LL}},
       {},
       "Field 'use_laplace_forward' is outside the range of a 32-bit integer."},
  };
  for (const auto& c : changes) {
    // Each case starts from a complete object again; otherwise the fault of one case would hide
    // the message of the next.
    json root = Complete();
    for (const auto& [key, value] : c.set.items()) root[key] = value;
    // Erasing a key that is absent does nothing, so a misspelt name in a remove list would show up
    // only as an unexpected "no error".
    for (const char* key : c.remove) root.erase(key);
    // The case name is printed on failure, since the loop gives the same source line for all
    // cases.
    EXPECT_EQ(ErrorOf(root), c.message.empty() ? "no error" : c.message) << c.name;
  }
}

// These values have the right type and count, but the reader still refuses them. Equality counts
// differently by field: ParMin 10 against ParMax 10 is refused, whereas StepMin may equal StepMax.
// The lower limit of DOINlayer is tied to DOIcalc, so one layer passes when DOIcalc is off. IteMax
// has only an upper bound here, which is why -1 is accepted.
TEST(ReadSettingsFile, RangesWithoutWhichTheInversionCannotWork) {
  // List messages name the parameter type and its index in ParTypes. With {"Res", "Thk"}, a ParMin
  // of {1, 30} against a ParMax of {10, 20} passes entry 0 and fails at entry 1, so the text
  // carries thk.
  const std::string res = " for 'Res' (ParTypes entry 0) ";
  const std::string thk = " for 'Thk' (ParTypes entry 1) ";
  const struct {
    const char* name;
    // Replaces whole lists, so the entry that is not under test must stay valid as well. StepMin
    // {3, 2} against StepMax {1, 2} is wrong in entry 0 only.
    json set;
    std::string message;  // empty: accepted
  } cases[] = {
      {"ParMin at ParMax",
       {{"ParMin", {10.0, 2.0}}},
       "ParMin" + res + "must be finite and below ParMax in settings file."},
      {"ParMin above ParMax",
       {{"ParMin", {1.0, 30.0}}},
       "ParMin" + thk + "must be finite and below ParMax in settings file."},
      {"ParMin 0 of a log type",
       {{"ParMin", {0.0, 2.0}}},
       "ParMin" + res + "must be > 0 for a logarithmic parameter in settings file."},
      {"StepMax 0", {{"StepMax", {2.0, 0.0}}}, "StepMax" + thk + "must be finite and > 0 in settings file."},
      {"StepMax negative", {{"StepMax", {-2.0, 2.0}}}, "StepMax" + res + "must be finite and > 0 in settings file."},
      {"StepMin above StepMax",
       {{"StepMin", {3.0, 2.0}}},
       "StepMin" + res + "must be > 0 and at most StepMax in settings file."},
      {"StepMin 0", {{"StepMin", {1.0, 0.0}}}, "StepMin" + thk + "must be > 0 and at most StepMax in settings file."},
      {"StepMin below StepMax", {{"StepMin", {0.5, 1.5}}}, ""},
      {"damping 0",
       {{"Damp_MaxDiag_Scaling", {0.0, 2.0}}},
       "Damp_MaxDiag_Scaling" + res + "must be finite and > 0 in settings file."},
      {"damping max negative",
       {{"Damp_MaxDiag_ScalingMax", {2.0, -1.0}}},
       "Damp_MaxDiag_ScalingMax" + thk + "must be finite and > 0 in settings file."},
      {"damping up 0",
       {{"Damp_MaxDiag_ScalingUp", {0.0, 2.0}}},
       "Damp_MaxDiag_ScalingUp" + res + "must be finite and > 0 in settings file."},
      {"damping factor 0",
       {{"Damp_FactorUp", {2.0, 0.0}}},
       "Damp_FactorUp" + thk + "must be finite and > 0 in settings file."},
      {"IteMax huge", {{"IteMax", 2147483647}}, "IteMax must be at most 10000 in settings file."},
      {"IteMax at the bound", {{"IteMax", 10000}}, ""},
      {"IteMax negative stays a forward job", {{"IteMax", -1}}, ""},
      {"N_Threads at the bound", {{"N_Threads", 1024}}, ""},
      {"DOINlayer 1", {{"DOINlayer", 1}}, "DOINlayer must be at least 2 in settings file when DOIcalc is on."},
      {"DOINlayer 1 without DOI", {{"DOINlayer", 1}, {"DOIcalc", false}}, ""},
      {"DOIdepthMax negative",
       {{"DOIdepthMax", -3}},
       "DOIdepthMax must be finite and > 0 in settings file when DOIcalc is on."},
      {"linear type may start at 0", {{"ParTypes", {"Res", "IP_Cha"}}, {"ParMin", {1.0, 0.0}}}, ""},
  };
  for (const auto& c : cases) {
    // The defaults matter to the result: the types are Res and Thk, and DOIcalc is true, which
    // makes the DOI limits apply unless a case turns it off.
    json root = Complete();
    for (const auto& [key, value] : c.set.items()) root[key] = value;
    EXPECT_EQ(ErrorOf(root), c.message.empty() ? "no error" : c.message) << c.name;
  }
}

TEST(ReadSettingsFile, NonObjectRootHasNoKeys) {
  // The array holds a complete object, but the reader does not look inside it. Both this root and
  // the null root below must give the normal message for the first key instead of a json type
  // error.
  EXPECT_EQ(ErrorOf(json::array({Complete()})), "Missing numeric field 'Version' in settings file.");
  EXPECT_EQ(ErrorOf(json()), "Missing numeric field 'Version' in settings file.");
}

TEST(ReadSettingsFile, ConversionsAndAliases) {
  json root = Complete();
  // Cut towards zero, not rounded, so 40.9 gives 40.
  root["IteMax"] = 40.9;
  // Any integer other than 0 should count as true; 2 shows that the test is not a comparison with
  // 1.
  root["LogData"] = 2;
  // Repeated types are kept as separate entries, so the two-value lists still have the right
  // length.
  root["ParTypes"] = {"Res", "Res"};
  // Solver names are compared without regard to case, and this one maps to the direct solver code.
  root["SparseSolver"] = "PARDISO";
  root["LC_RefDistance"] = 250;
  // LC_RefDistance is present as well and takes precedence, so both distances come out as 250 and
  // this 500 is not used until the other key is erased below.
  root["SCI_RefDistance"] = 500;
  root["NormType_VerticalCon"] = 1.9;
  // Uses the lower-case alias and an integer at once; the default is true, so a false result
  // proves that the alias was read.
  root["NBC_adjoint_derivative"] = 0;
  root["numerical_derivatives"] = true;
  EngineSettings s = ReadSettingsFile(root, "s.json");
  EXPECT_EQ(s.IteMax, 40);
  EXPECT_TRUE(s.LogData);
  EXPECT_EQ(s.ParTypes, (std::vector<std::int32_t>{Res, Res}));
  EXPECT_EQ(s.SparseSolver, kSparseSolverDirect);
  EXPECT_EQ(s.LC_RefDistance, 250);
  EXPECT_EQ(s.SCI_RefDistance, 250);
  EXPECT_EQ(s.NormType_VerticalCon, 1);
  EXPECT_FALSE(s.NBC_Adjoint_Derivative);
  EXPECT_TRUE(s.Numerical_Derivatives);

  // With this key gone, the SCI_RefDistance of 500 still in root supplies both distances.
  root.erase("LC_RefDistance");
  // Only the first entry spells out std::pair; the element type is deduced from it, and the braces
  // of the others convert to that type.
  for (const auto& [text, code] : {std::pair{"Eigen", 2}, {"mkl", 1}, {"AUTO", 0}}) {
    root["SparseSolver"] = text;
    s = ReadSettingsFile(root, "s.json");
    EXPECT_EQ(s.SparseSolver, code) << text;
    EXPECT_EQ(s.LC_RefDistance, 500);
  }
}

// Names must match exactly, in contrast to the solver names: a trailing space, a lower-case
// spelling and an empty text all give no value instead of an exception.
TEST(CheckParameterTypeName, ExactNamesOnly) {
  EXPECT_EQ(CheckParameterTypeName("RxTxDist"), RxTxDist);
  EXPECT_EQ(CheckParameterTypeName("IP_Pow"), IP_Pow);
  EXPECT_EQ(CheckParameterTypeName("TxHeight "), std::nullopt);
  EXPECT_EQ(CheckParameterTypeName("thk"), std::nullopt);
  EXPECT_EQ(CheckParameterTypeName(""), std::nullopt);
}

TEST(ApplyIpModelRules, IpJobSwitchesDataSpaceAndConvolutionOnce) {
  json settings_json = Complete();
  // LogData is already true in the complete object. With the convolution off as well, both rules
  // have something to change, and two warnings can be expected.
  settings_json["Waveform_Convolve"] = false;
  EngineSettings s = ReadSettingsFile(settings_json, "s.json");
  SimpleLogger logger("OrvexInversion", LogLevel::info);

  ::testing::internal::CaptureStdout();
  // Without an IP model the call must leave everything alone. Its output is captured together with
  // that of the next call, so the comparison below also shows that it printed nothing.
  ApplyIpModelRules(s, false, settings_json, &logger);
  EXPECT_TRUE(s.LogData);
  EXPECT_FALSE(s.Waveform_Convolve);
  ApplyIpModelRules(s, true, settings_json, &logger);
  const std::string first = ::testing::internal::GetCapturedStdout();
  // Exact text and order: the LogData warning comes before the one about the convolution, each on
  // its own line.
  EXPECT_EQ(first,
            "[WARN ] IP_model=true forces LogData=false. IP responses can be signed, so inversion will use linear data "
            "space.\n"
            "[WARN ] IP_model=true forces Waveform_Convolve=2 behavior for shared waveform post-processing.\n");
  EXPECT_FALSE(s.LogData);
  EXPECT_TRUE(s.Waveform_Convolve);
  // The JSON is rewritten along with the settings, so that the two agree afterwards.
  EXPECT_EQ(settings_json["LogData"], json(false));
  // Written as the number 2 rather than true; as an integer it still reads as true through the
  // boolean conversion.
  EXPECT_EQ(settings_json["Waveform_Convolve"], json(2));

  ::testing::internal::CaptureStdout();
  // Both values are already as the rules want them, so a repeated call is silent and the warnings
  // appear once per job.
  ApplyIpModelRules(s, true, settings_json, &logger);
  ApplyIpModelRules(s, true, settings_json, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // Members are added when missing, and an already-on convolution is left as written.
  json bare = json::object();
  EngineSettings t;
  t.LogData = true;
  t.Waveform_Convolve = true;
  // LogData does change here, so this covers a null logger on the path that would otherwise warn;
  // the call above with a null logger had nothing to report.
  ApplyIpModelRules(t, true, bare, nullptr);
  EXPECT_EQ(bare, json({{"LogData", false}}));
}

// The last two arguments of parse keep exceptions on and let the files contain comments.
// EXPECT_TRUE is used because ASSERT_TRUE cannot be used in a function that returns a value, so
// after a missing file the parse still runs and throws on the empty input.
json LoadShipped(const std::string& name) {
  std::ifstream in(std::string(QUARVEL_PROGRAM_DIR) + "/OrvexCode/" + name);
  EXPECT_TRUE(in.good()) << name << " is not in the program folder";
  return json::parse(in, nullptr, true, true);
}

TEST(ShippedSettingsFiles, BothReadCompletely) {
  for (const char* name : {"Orvex_settings.json", "Orvex_settings_Quarvel.json"}) {
    const json root = LoadShipped(name);
    const EngineSettings s = ReadSettingsFile(root, name);
    EXPECT_GE(s.Version, 5) << name;
    // Order counts as well as content, because the per-parameter lists are matched to the types by
    // index.
    EXPECT_THAT(s.ParTypes, ::testing::ElementsAre(Res, Thk)) << name;
    EXPECT_TRUE(s.Waveform_Convolve) << name;
  }
}

// GUI jobs override these five keys inline, which takes effect only for keys the file holds. GUI datasets are
// ResponseType 2, which yields dB/dt only with the waveform convolution on.
TEST(ShippedSettingsFiles, QuarvelFileHoldsTheInlineKeysAndConvolves) {
  const json root = LoadShipped("Orvex_settings_Quarvel.json");
  for (const char* key : {"DOIdepthMax", "NormType_VerticalCon", "IteMax", "DOIcalc", "DOIreUseG"}) {
    EXPECT_TRUE(root.contains(key)) << key;
  }
  // Stops the test here if the key is absent, before the next line reads it as required.
  ASSERT_TRUE(root.contains("Waveform_Convolve"));
  // Goes through the reader's own conversion, so the file may hold either a boolean or an integer
  // such as 2.
  EXPECT_TRUE(ReadRequiredSettingsBool(root, "Waveform_Convolve"));

  // A GUI inversion job's inline values still pass the reader once merged.
  json merged = root;
  // Plain assignment would also create a missing key, which is why the presence of these keys is
  // checked separately above.
  merged["DOIdepthMax"] = 350;
  merged["NormType_VerticalCon"] = 1;
  merged["IteMax"] = 40;
  merged["DOIcalc"] = true;
  merged["DOIreUseG"] = false;
  const EngineSettings s = ReadSettingsFile(merged, "Orvex_settings_Quarvel.json");
  // Confirms that the merged values reach the settings and are not replaced by those of the file.
  EXPECT_EQ(s.DOIdepthMax, 350);
  EXPECT_EQ(s.NormType_VerticalCon, 1);
  EXPECT_TRUE(s.DOIcalc);
  EXPECT_FALSE(s.DOIreUseG);
}

}  // namespace
}  // namespace inversion

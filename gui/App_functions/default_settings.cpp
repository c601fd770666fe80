/*
 * Keeps the program's settings in step with Quarvel_settings.json through one table, Fields(),
 * whose entries pair a key with a getter and a checking setter. Saving, loading, name lookup and
 * single assignments go through that table, so a setting missing from it is neither written nor
 * read. Loading works on a copy: a refused value costs just its own key, pairs of limits are
 * compared afterwards, and the result is then handed over whole. A file that is missing or cannot
 * be used leads to the defaults, and failure to write them is reported without stopping the
 * program.
 */
#include "gui/App_functions/default_settings.h"

#include <cmath>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "gui/App_functions/json_text.h"
#include "gui/App_functions/paths.h"

namespace quarvel {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A real whose default is whole is written as an integer while it stays whole.
ordered_json IntegralReal(double v) {
  // Below 9.0e15 a whole double is exact and fits the integer type: 500.0 is written as 500, while
  // 0.5 stays a real.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e15) return static_cast<std::int64_t>(v);
  return v;
}

// Whole JSON numbers are accepted too and converted to double. An empty result stands for both a
// wrong type and a value that is not finite.
std::optional<double> FiniteNumber(const json& value) {
  if (!value.is_number()) return std::nullopt;
  const double d = value.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// A subnormal number is below the engine's number range: the engine reads it
// as 0, so it refuses a constraint or thickness of that size.
bool Usable(double v) { return v == 0 || std::isnormal(v); }
constexpr char kSubnormal[] = "it is a subnormal number, too close to 0 to be used";

// The sign a real setting may have; Any still excludes values that are not finite or are
// subnormal.
enum class Range { Positive, NonNegative, Any };

// set returns nothing on success and the reason on refusal. A refusing setter must leave the
// settings untouched, because Load_Settings goes on with the same object.
struct Field {
  const char* name;
  std::function<ordered_json(const DefaultClass&)> get;
  std::function<std::optional<std::string>(DefaultClass&, const json&)> set;
};

// The integral flag affects writing alone; reading takes 500 and 500.5 alike.
Field RealField(const char* name, double DefaultClass::*member, Range range, bool integral) {
  return {name, [=](const DefaultClass& d) { return integral ? IntegralReal(d.*member) : ordered_json(d.*member); },
          [=](DefaultClass& d, const json& v) -> std::optional<std::string> {
            const auto x = FiniteNumber(v);
            if (!x) return "it must be a finite number";
            // Tested before the sign, so a tiny negative number is reported as subnormal. Zero
            // passes here and is left to the range check.
            if (!Usable(*x)) return kSubnormal;
            if (range == Range::Positive && !(*x > 0)) return "it must be above 0";
            if (range == Range::NonNegative && !(*x >= 0)) return "it must not be negative";
            d.*member = *x;
            return std::nullopt;
          }};
}

Field LayerCountField(const char* name, int DefaultClass::*member) {
  return {name, [=](const DefaultClass& d) { return ordered_json(d.*member); },
          [=](DefaultClass& d, const json& v) -> std::optional<std::string> {
            // Looks at the JSON type, not the value, so 40.0 is refused although it is whole.
            if (!v.is_number_integer()) return "it must be a whole number";
            // An unsigned number too large for the signed type turns negative here
            // (18446744073709551615 becomes -1) and is then refused by the lower limit.
            const std::int64_t n = v.get<std::int64_t>();
            if (n < 2 || n > 128) return "it must lie from 2 to 128";
            d.*member = static_cast<int>(n);
            return std::nullopt;
          }};
}

Field TextField(const char* name, std::string DefaultClass::*member) {
  return {name, [=](const DefaultClass& d) { return ordered_json(d.*member); },
          [=](DefaultClass& d, const json& v) -> std::optional<std::string> {
            if (!v.is_string()) return "it must be a text";
            d.*member = v.get<std::string>();
            return std::nullopt;
          }};
}

Field StackTableField() {
  return {"InstrumentType_StackTime",
          [](const DefaultClass& d) {
            ordered_json rows = ordered_json::array();
            // rows is an array, so the braces append a two-element list, [name, seconds], and not
            // an object entry.
            for (const StackTimeRow& r : d.InstrumentType_StackTime) rows.push_back({r.name, IntegralReal(r.seconds)});
            return rows;
          },
          [](DefaultClass& d, const json& v) -> std::optional<std::string> {
            if (!v.is_array()) return "it must be a list of [name, seconds] pairs";
            // Rows are gathered in a local table, so one bad row refuses the whole list and the
            // previous table stays. An empty list is accepted and gives an empty table.
            StackTimeTable table;
            for (const json& row : v) {
              if (!row.is_array() || row.size() != 2 || !row[0].is_string()) {
                return "each row must be a pair of a name and a stack time";
              }
              const auto seconds = FiniteNumber(row[1]);
              if (!seconds || !(*seconds > 0) || !Usable(*seconds)) return "each stack time must be a number above 0";
              table.push_back({row[0].get<std::string>(), *seconds});
            }
            d.InstrumentType_StackTime = std::move(table);
            return std::nullopt;
          }};
}

const std::vector<Field>& Fields() {
  // Built once, on first use. Its order is the order of fields() and of the messages about refused
  // keys.
  static const std::vector<Field> fields = {
      StackTableField(),
      RealField("Fwr_NoiseLevel_SingleTransient", &DefaultClass::Fwr_NoiseLevel_SingleTransient, Range::Positive,
                false),
      RealField("Fwr_Uniform_error", &DefaultClass::Fwr_Uniform_error, Range::NonNegative, false),
      RealField("Fwr_Max_DataError", &DefaultClass::Fwr_Max_DataError, Range::Positive, false),
      RealField("TrueMod_ResMin", &DefaultClass::TrueMod_ResMin, Range::Positive, false),
      RealField("TrueMod_ResMax", &DefaultClass::TrueMod_ResMax, Range::Positive, true),
      RealField("TrueMod_ThkMin", &DefaultClass::TrueMod_ThkMin, Range::Positive, false),
      RealField("TrueMod_ThkMax", &DefaultClass::TrueMod_ThkMax, Range::Positive, true),
      LayerCountField("TrueMod_LayerMin", &DefaultClass::TrueMod_LayerMin),
      LayerCountField("TrueMod_LayerMax", &DefaultClass::TrueMod_LayerMax),
      LayerCountField("Inv_Nlayer", &DefaultClass::Inv_Nlayer),
      RealField("Inv_Tkh_1layer", &DefaultClass::Inv_Tkh_1layer, Range::Any, true),
      TextField("Inv_Tkh_1layer_Text", &DefaultClass::Inv_Tkh_1layer_Text),
      RealField("Inv_MaxDepth_Scaling", &DefaultClass::Inv_MaxDepth_Scaling, Range::Positive, true),
      RealField("Inv_Layer1_Thk_Scaling", &DefaultClass::Inv_Layer1_Thk_Scaling, Range::Positive, false),
      RealField("Inv_Vertical_con", &DefaultClass::Inv_Vertical_con, Range::Positive, false),
      RealField("Inv_MisFit_Warning_Level", &DefaultClass::Inv_MisFit_Warning_Level, Range::Positive, false),
      TextField("Help_url", &DefaultClass::Help_url),
  };
  return fields;
}

const Field* FindField(const std::string& name) {
  for (const Field& f : Fields()) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

void PrintKeyRefused(const std::string& key, const std::string& reason) {
  std::cout << "Quarvel_settings.json: the value of '" << key << "' is not used (" << reason
            << "); the default stays in force." << std::endl;
}

void SaveDefaultsOrGoOn(DefaultClass& App_setting, const fs::path& program_folder) {
  // Reset before the attempt to write, so the defaults are in force even when saving fails.
  App_setting = DefaultClass();
  try {
    Save_Settings(App_setting, program_folder);
  } catch (const std::exception& e) {
    std::cout << "Quarvel_settings.json: the default settings could not be written (" << e.what()
              << "); Quarvel goes on with the defaults." << std::endl;
  }
}

}  // namespace

ordered_json DefaultClass::fields() const {
  ordered_json out = ordered_json::object();
  for (const Field& f : Fields()) out[f.name] = f.get(*this);
  return out;
}

bool DefaultClass::is_field(const std::string& name) { return FindField(name) != nullptr; }

// Checks the limits of the one field; the pairs of minimum and maximum are compared in
// Load_Settings.
std::optional<std::string> DefaultClass::assign(const std::string& name, const json& value) {
  const Field* f = FindField(name);
  if (!f) return "no setting has this name";
  return f->set(*this, value);
}

fs::path SettingsFilePath(const fs::path& program_folder) { return program_folder / "Quarvel_settings.json"; }

void Save_Settings(const DefaultClass& App_setting, const fs::path& program_folder) {
  // A plain json object keeps its keys sorted by character code.
  const json sorted = App_setting.fields();
  // The second copy is needed because ordered_json keeps the order of insertion, which here is the
  // sorted one.
  ordered_json out = ordered_json::object();
  for (const auto& [key, value] : sorted.items()) out[key] = value;
  WriteFileAtomically(SettingsFilePath(program_folder), DumpJsonText(out, 4));
}

void Load_Settings(DefaultClass& App_setting, const fs::path& program_folder) {
  const fs::path file = SettingsFilePath(program_folder);
  std::error_code ec;
  // With the error code given, exists does not throw; a failed query returns false and is treated
  // like a missing file.
  if (!fs::exists(file, ec)) {
    SaveDefaultsOrGoOn(App_setting, program_folder);
    return;
  }
  json data;
  // Declared outside the try so that the handler can tell the stage of failure: without a value
  // the read failed, with one the content was refused.
  std::optional<std::string> text;
  try {
    text = ReadGuardedFile(file, kMaxSettingsFileSize);
    if (text->starts_with("\xEF\xBB\xBF")) throw std::runtime_error("it starts with a byte-order mark");
    data = ParseGuardedJson(*text);
    // Needed for valid JSON of another kind, such as a list, which parses but has no keys to look
    // up.
    if (!data.is_object()) throw std::runtime_error("it does not hold one JSON object");
  } catch (const std::exception& e) {
    // A regular file that could not be read whole (above the cap, or not
    // readable by this user) still holds the user's values, and none of them
    // were read to keep as a copy: it stays as it is, and this start runs on
    // the defaults.
    if (!text && fs::is_regular_file(file, ec)) {
      std::cout << "Quarvel_settings.json cannot be read whole (" << e.what()
                << "); Quarvel starts with the defaults and leaves the file as it is." << std::endl;
      App_setting = DefaultClass();
      return;
    }
    // The copy holds what was read, so it is never larger than the cap, and
    // it is a new file: a link in its place is replaced, not written through.
    std::string kept = "no copy of it is kept";
    if (text) {
      fs::path backup = file;
      // Appends to the file name itself; the operator /= would make a path below it.
      backup += ".bak";
      try {
        WriteFileAtomically(backup, *text);
        kept = "it is kept as Quarvel_settings.json.bak";
      } catch (const std::exception&) {
        kept = "it could not be kept as a copy";
      }
    }
    std::cout << "Quarvel_settings.json cannot be used (" << e.what() << "); " << kept
              << " and it is replaced by the defaults." << std::endl;
    // Comes after the attempt to keep a copy, since it overwrites the file.
    SaveDefaultsOrGoOn(App_setting, program_folder);
    return;
  }

  // Starts from the caller's values, so a key absent from the file keeps what App_setting held on
  // entry.
  DefaultClass loaded = App_setting;
  // Goes by the known fields, so unknown keys in the file are passed over without a message.
  for (const Field& f : Fields()) {
    const auto it = data.find(f.name);
    if (it == data.end()) continue;
    if (auto reason = f.set(loaded, *it)) PrintKeyRefused(f.name, *reason);
  }
  // Limits that pair two keys: a key of the file that breaks one keeps its default.
  const DefaultClass defaults;
  // The member pointers are auto so that the same check serves the int layer counts and the double
  // limits.
  const auto pair_check = [&](const char* lo_name, const char* hi_name, auto DefaultClass::*lo,
                              auto DefaultClass::*hi) {
    if (loaded.*lo <= loaded.*hi) return;
    // Reports just the keys the file holds: if it sets TrueMod_LayerMin to 50 while the maximum in
    // force is 20, the minimum alone is named.
    for (const char* key : {lo_name, hi_name}) {
      if (data.contains(key)) PrintKeyRefused(key, std::string("it must keep ") + lo_name + " <= " + hi_name);
    }
    // Both sides go back together, because resetting one could leave it in conflict with the
    // other.
    loaded.*lo = defaults.*lo;
    loaded.*hi = defaults.*hi;
  };
  pair_check("TrueMod_LayerMin", "TrueMod_LayerMax", &DefaultClass::TrueMod_LayerMin, &DefaultClass::TrueMod_LayerMax);
  pair_check("TrueMod_ResMin", "TrueMod_ResMax", &DefaultClass::TrueMod_ResMin, &DefaultClass::TrueMod_ResMax);
  pair_check("TrueMod_ThkMin", "TrueMod_ThkMax", &DefaultClass::TrueMod_ThkMin, &DefaultClass::TrueMod_ThkMax);
  // The caller's settings change here in one step, after the single values and the pairs have been
  // checked.
  App_setting = std::move(loaded);
}

}  // namespace quarvel

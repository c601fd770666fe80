// The GUI settings record and its file Quarvel_settings.json in the program
// folder. The program writes the file only with the defaults: on the first
// start, or in place of a file it read but cannot use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarvel {

// One row of the stack-time table: an instrument-name prefix and the stack
// time of one sounding with both moments, in seconds.
struct StackTimeRow {
  std::string name;
  double seconds = 0.0;
  bool operator==(const StackTimeRow&) const = default;
};
using StackTimeTable = std::vector<StackTimeRow>;

// Eighteen settings; the field names are the file's keys. Every instance owns
// its own stack-time table.
struct DefaultClass {
  StackTimeTable InstrumentType_StackTime = {
      {"Morvik", 300}, {"Talune", 30}, {"Dessar", 5}, {"Yelmar", 10}, {"Pondix", 300}};
  double Fwr_NoiseLevel_SingleTransient = 1e-08;  // V/m² at 1 ms, one transient
  double Fwr_Uniform_error = 0.03;                // relative error added to every gate
  double Fwr_Max_DataError = 0.3;                 // gates above it stay out of the inversion
  double TrueMod_ResMin = 0.2;                    // ohm-m
  double TrueMod_ResMax = 10000;                  // ohm-m
  double TrueMod_ThkMin = 0.5;                    // m
  double TrueMod_ThkMax = 900;                    // m
  int TrueMod_LayerMin = 2;
  int TrueMod_LayerMax = 50;
  int Inv_Nlayer = 30;
  double Inv_Tkh_1layer = -1;  // m; negative: automatic
  std::string Inv_Tkh_1layer_Text = "-1 -> Automatic";
  double Inv_MaxDepth_Scaling = 60;
  double Inv_Layer1_Thk_Scaling = 0.15;
  double Inv_Vertical_con = 1.8;
  double Inv_MisFit_Warning_Level = 1.5;
  std::string Help_url = "https://quarvel.example.org/documents/Quarvel_QuickstartGuide.pdf";

  bool operator==(const DefaultClass&) const = default;

  // The fields as one object, in field order; integral defaults stay integers.
  nlohmann::ordered_json fields() const;
  static bool is_field(const std::string& name);
  // Sets one field from a JSON value after checking its kind and range alone.
  // Returns the reason when the value is refused (the field keeps its value).
  std::optional<std::string> assign(const std::string& name, const nlohmann::json& value);
};

// <program folder>/Quarvel_settings.json
std::filesystem::path SettingsFilePath(const std::filesystem::path& program_folder);

// Writes every field, keys sorted, indent 4, ASCII, no final line break; the
// file is replaced in one step. Throws std::runtime_error when it cannot.
void Save_Settings(const DefaultClass& App_setting, const std::filesystem::path& program_folder);

// Fills App_setting from the settings file, read through the guarded reader
// (regular files of at most kMaxSettingsFileSize). No file: the defaults,
// written to a new file. A regular file that cannot be read whole (above the
// cap, or not readable by this user): the defaults, and the file stays as it
// is. A file read whole that is not JSON or not one JSON object: the
// defaults, the text kept as a new Quarvel_settings.json.bak and the file
// replaced by the defaults; a FIFO or a device in its place is replaced with
// no copy. A key whose value has the wrong kind or range, or is a subnormal
// number, keeps its default; the file is then not rewritten. Each of these
// prints one line on standard output; a file that cannot be written prints
// one line and the defaults stay.
void Load_Settings(DefaultClass& App_setting, const std::filesystem::path& program_folder);

}  // namespace quarvel

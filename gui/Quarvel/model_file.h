// The model text file: a layered true model as plain text, one layer a line.
//
//   Resistivity  Thickness
//   80.00        70.00
//   30.00        140.00
//   150.00       9999.00      <- the half-space; its thickness is a placeholder
//
// Written as ASCII with CR LF line ends. The reader is lenient about the
// layout (a header of words optional, any white space, any line end, extra
// fields) and strict about the numbers and the model limits of the settings.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gui/App_functions/default_settings.h"
#include "gui/App_functions/model_records.h"

namespace quarvel {

inline constexpr char kModelSaveFailure[] = "Unable to save model to file:\n";
inline constexpr char kModelLoadFailure[] = "Unable to load model file:\n";
// A larger file is no model file.
inline constexpr std::uintmax_t kMaxModelFileBytes = 1 << 20;

// A model file that cannot be read or breaks a rule or a limit; what() is the
// text that follows kModelLoadFailure.
class ModelFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ModelFileContent {
  std::vector<double> Res;  // N resistivities, ohm-m
  std::vector<double> Thk;  // N-1 thicknesses, m
};

// A limit as the settings record holds it, for messages: 10000, 0.2, 900.0.
std::string SettingText(const DefaultClass& limits, const char* name);

// The file bytes of a model: the header, then each resistivity with the
// thickness at its position, 9999 where there is none.
std::string ModelFileText(const std::vector<double>& Res_start, const std::vector<double>& Thk_start);

// The name with ".txt" appended unless it ends in ".txt" in any letter case.
std::filesystem::path CompleteModelFileName(const std::filesystem::path& file_name);

// Replaces the file in one step (a failed write leaves the old file as it
// was). Throws std::runtime_error with the reason.
void SaveModelFile(const std::filesystem::path& file_name, const TrueModClass& model);

// Reads a model from the text of a file. One leading byte-order mark is
// dropped. Throws ModelFileError with the rule's text.
ModelFileContent ParseModelText(std::string_view bytes, const DefaultClass& limits);

// Reads a regular file of at most kMaxModelFileBytes and parses it. Throws
// ModelFileError.
ModelFileContent LoadModelFile(const std::filesystem::path& file_name, const DefaultClass& limits);

}  // namespace quarvel

// The part of the engine's result file that the GUI reads: the model, misfit,
// DOI and predicted data of the first model position.
#pragma once

#include <filesystem>
#include <vector>

namespace quarvel {

struct OrvexOutput {
  std::vector<double> Res;  // ohm-m
  std::vector<double> Thk;  // m
  double DataFit = 0;
  double DOI = 0;                             // m; 0 when the result has none
  std::vector<std::vector<double>> dBdt_Fwr;  // one array per dataset, in job order
};

// Throws std::runtime_error when the file cannot be read, nlohmann's parse
// error for text that is not JSON, and its out_of_range or type errors (which
// name the key) for a missing or mistyped member.
OrvexOutput ReadOrvexOutput(const std::filesystem::path& FilePath);

}  // namespace quarvel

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

// Read through the guarded reader (at most kMaxEngineFileSize). Throws
// std::runtime_error "The engine result file <path> cannot be used: <reason>."
// when the file cannot be read, is not JSON within the reader's caps, or
// lacks or mistypes a member (the reason names it).
OrvexOutput ReadOrvexOutput(const std::filesystem::path& FilePath);

}  // namespace quarvel

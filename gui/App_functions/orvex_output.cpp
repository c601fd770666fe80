#include "gui/App_functions/orvex_output.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quarvel {

OrvexOutput ReadOrvexOutput(const std::filesystem::path& FilePath) {
  std::ifstream in(FilePath, std::ios::binary);
  if (!in || std::filesystem::is_directory(FilePath)) {
    throw std::runtime_error("The engine result file " + FilePath.string() + " cannot be read.");
  }
  const nlohmann::json root = nlohmann::json::parse(in);
  const nlohmann::json& P = root.at("Inversion_Result").at("Model_position").at(0);
  OrvexOutput out;
  out.Res = P.at("Model_result").at("Res").get<std::vector<double>>();
  out.Thk = P.at("Model_result").at("Thk").get<std::vector<double>>();
  out.DataFit = P.at("DataFit").get<double>();
  // The engine writes a DOI it could not compute as null.
  out.DOI = P.contains("DOI") && !P.at("DOI").is_null() ? P.at("DOI").get<double>() : 0.0;
  for (const nlohmann::json& d : P.at("DataSet")) out.dBdt_Fwr.push_back(d.at("dBdt_Fwr").get<std::vector<double>>());
  return out;
}

}  // namespace quarvel

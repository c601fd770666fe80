/*
 * Reads the engine's result file into an OrvexOutput, checking that a value is there and of the
 * right type before using it. The whole text is parsed first, then ReadOrvexOutput walks down to
 * the first model position through the helpers of ResultFile, which turn a missing or mistyped
 * member into one exception. Whether the counts fit the job is left to the caller.
 */
#include "gui/App_functions/orvex_output.h"

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/App_functions/json_text.h"

namespace quarvel {

namespace {

using nlohmann::json;

// Walks the result's layout; every fault is one sentence naming the file.
class ResultFile {
 public:
  explicit ResultFile(const std::filesystem::path& path) : path_(path) {}

  [[noreturn]] void Fail(const std::string& reason) const {
    throw std::runtime_error("The engine result file " + path_.string() + " cannot be used: " + reason + ".");
  }
  // The result refers into the object passed in, so the parsed tree must outlive it.
  const json& Member(const json& object, const char* key, const std::string& where) const {
    if (!object.is_object()) Fail(where + " is not an object");
    const auto it = object.find(key);
    if (it == object.end()) Fail(where + " has no \"" + key + "\"");
    return *it;
  }
  double Number(const json& value, const std::string& what) const {
    if (!value.is_number()) Fail(what + " is not a number");
    return value.get<double>();
  }
  std::vector<double> Numbers(const json& value, const std::string& what) const {
    if (!value.is_array()) Fail(what + " is not a list of numbers");
    std::vector<double> out;
    out.reserve(value.size());
    for (const json& v : value) out.push_back(Number(v, "an entry of " + what));
    return out;
  }

 private:
  // Held by reference: the caller's path must live as long as this object.
  const std::filesystem::path& path_;
};

}  // namespace

OrvexOutput ReadOrvexOutput(const std::filesystem::path& FilePath) {
  const ResultFile file(FilePath);
  json root;
  try {
    root = ParseGuardedJson(ReadGuardedFile(FilePath, kMaxEngineFileSize));
  } catch (const std::runtime_error& e) {
    file.Fail(e.what());
  }
  const json& positions =
      file.Member(file.Member(root, "Inversion_Result", "the file"), "Model_position", "\"Inversion_Result\"");
  if (!positions.is_array() || positions.empty()) file.Fail("\"Model_position\" holds no model position");
  const json& P = positions.front();
  const json& model = file.Member(P, "Model_result", "the first model position");
  OrvexOutput out;
  out.Res = file.Numbers(file.Member(model, "Res", "\"Model_result\""), "\"Res\"");
  out.Thk = file.Numbers(file.Member(model, "Thk", "\"Model_result\""), "\"Thk\"");
  out.DataFit = file.Number(file.Member(P, "DataFit", "the first model position"), "\"DataFit\"");
  // The engine writes a DOI it could not compute as null.
  const auto doi = P.find("DOI");
  // A DOI that is present but neither null nor a number still fails the read.
  out.DOI = doi == P.end() || doi->is_null() ? 0.0 : file.Number(*doi, "\"DOI\"");
  const json& datasets = file.Member(P, "DataSet", "the first model position");
  if (!datasets.is_array()) file.Fail("\"DataSet\" is not a list");
  for (const json& d : datasets) {
    // Kept in file order, because the caller matches entry i to the i-th dataset it sent.
    out.dBdt_Fwr.push_back(file.Numbers(file.Member(d, "dBdt_Fwr", "a dataset"), "\"dBdt_Fwr\""));
  }
  return out;
}

}  // namespace quarvel

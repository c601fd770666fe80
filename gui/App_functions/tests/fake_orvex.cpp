// A stand-in for the engine launcher: it answers a job with a result in the
// engine's layout (the start model back, DataFit 1.25, DOI 123, dB/dt of
// 1e-9 x (t / 1 ms)^-2.5 at every gate sent), or fails as FAKE_ORVEX_MODE
// asks: "exit1" exits 1, "crash" aborts, "silent" exits 0 writing nothing,
// "logged" exits 1 after logging two error lines as the engine does,
// "deep" and "array" exit 0 with a result nested 100000 deep or a bare array.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  const char* mode_env = std::getenv("FAKE_ORVEX_MODE");
  const std::string mode = mode_env ? mode_env : "";
  if (mode == "exit1") return 1;
  if (mode == "crash") std::abort();
  if (mode == "silent" || argc != 3) return 0;
  const std::string job_path = argv[1];
  const std::string base = job_path.substr(0, job_path.size() - 5);
  if (mode == "logged") {
    std::ofstream(base + ".log") << "Orvex run\n[ERROR] CLI execution failed: an earlier line.\n[WARN ] a warning\n"
                                 << "[ERROR] CLI execution failed: Model position 0: every 'VCon_Res' factor must be "
                                    "finite and > 0.\r\nRun time 0.1 s\n";
    return 1;
  }
  if (mode == "deep" || mode == "array") {
    std::ofstream(base + "_output.json") << (mode == "array" ? "[1, 2]"
                                                             : std::string(100000, '[') + std::string(100000, ']'));
    return 0;
  }
  std::ifstream in(job_path);
  const nlohmann::json job = nlohmann::json::parse(in);
  const nlohmann::json& position = job.at("Model_position").at(0);
  nlohmann::json datasets = nlohmann::json::array();
  for (const auto& d : position.at("DataSet")) {
    std::vector<double> predicted;
    for (double t : d.at("Time_Cen").get<std::vector<double>>()) predicted.push_back(1e-9 * std::pow(t / 1e-3, -2.5));
    datasets.push_back({{"dBdt_Fwr", predicted}});
  }
  nlohmann::json result = {
      {"Model_result", position.at("Model_start")}, {"DataFit", 1.25}, {"DOI", 123.0}, {"DataSet", datasets}};
  nlohmann::json out = {{"Inversion_Result", {{"Model_position", {result}}}}};
  std::ofstream(base + "_output.json") << out.dump(1);
  return 0;
}

// Building and writing the full result document of a profile job: N positions, two datasets of 30 gates each,
// 30-layer models, as the batch run does after the inversion.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/entry/result_documents.h"
#include "engine/input/json_document_writer.h"

namespace {

using nlohmann::json;
using namespace inversion;

constexpr int kGates = 30;
constexpr int kLayers = 30;

// Builds a geometric series: element i is first * factor^i, so Ramp(3, 2.0, 1.1) gives 2.0, 2.2,
// 2.42. A count of zero gives an empty vector.
std::vector<double> Ramp(int n, double first, double factor) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(first * std::pow(factor, i));
  return v;
}

// The two lists run in parallel: models[i] is the result for input.Model_position[i], so both must
// grow together.
struct Profile {
  InputModel input;
  std::vector<InversionModel> models;
};

Profile MakeProfile(int positions) {
  Profile p;
  p.input.N_Layer = kLayers;
  for (int i = 0; i < positions; ++i) {
    ModelPositionRecord position;
    position.XYZ = {500000.0 + 10.0 * i, 6200000.0, 42.5};
    position.Model_start.Res = std::vector<double>(kLayers, 100.0);
    // One thickness fewer than resistivities, because the deepest layer has no lower boundary.
    position.Model_start.Thk = Ramp(kLayers - 1, 2.0, 1.1);
    position.DataFit = 1.0 + 1e-3 * i;
    position.DOI = 150.0 + 0.37 * i;
    for (int d = 0; d < 2; ++d) {
      DatasetRecord dataset;
      dataset.dBdt_Inp = Ramp(kGates, 1e-6, 0.7);
      dataset.Std_Inp = std::vector<double>(kGates, 0.03);
      dataset.Time_Open = Ramp(kGates, 1e-5, 1.2);
      // Starting one factor of 1.2 later than Time_Open makes the gates adjoin: gate 0 closes at
      // 1.2e-5, where gate 1 opens.
      dataset.Time_Close = Ramp(kGates, 1.2e-5, 1.2);
      // Same decay as dBdt_Inp but 1 % higher at every gate.
      dataset.dBdt_Fwr = Ramp(kGates, 1.01e-6, 0.7);
      dataset.input_json = KeepJson({{"ResponseType", 2}, {"GateShape", 1}, {"Waveform", {{"PeriodTime", 0.01}}}});
      position.DataSet.push_back(std::move(dataset));
    }
    position.input_json = KeepJson({{"LineNum", 1}, {"VCon_Res", std::vector<double>(kLayers - 1, 0.5)}});
    p.input.Model_position.push_back(std::move(position));
    InversionModel model;
    model.res = Ramp(kLayers, 50.0, 1.05);
    p.models.push_back(std::move(model));
  }
  return p;
}

void BM_FullResultDocument(benchmark::State& state) {
  const Profile profile = MakeProfile(static_cast<int>(state.range(0)));
  const EngineSettings settings;
  const json settings_document = {{"IteMax", 40}, {"LogData", true}};
  size_t bytes = 0;
  // Both building the JSON tree and turning it into text are timed, as is freeing them at the end
  // of each pass.
  for (auto _ : state) {
    const json document = BuildResultJson(profile.input, profile.models, settings, settings_document, std::nullopt);
    const std::string text = WriteJsonDocument(document, 2);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // Multiplying the last size by the iteration count is exact only while every pass writes the
  // same text; the inputs are constant for that reason.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FullResultDocument)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_FloatText(benchmark::State& state) {
  // The values climb from about 1.2e-9 to 6.8e-4, so the exponent varies as well as the digits.
  const std::vector<double> values = Ramp(1024, 1.2345678e-9, 1.013);
  for (auto _ : state) {
    for (double v : values) benchmark::DoNotOptimize(FormatJsonDouble(v));
  }
  // The 1024 must match the length of values, or the rate per number is wrong.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_FloatText);

}  // namespace

// Shared by the inversion benchmarks: the process's peak resident memory, and the timed loop that builds
// and inverts one job per benchmark iteration with the counters they all report.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "engine/inversion/inversion_loop.h"

inline double PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Counters: positions, iterations of the last run, its mean DataFit, peak_rss_MB and cores.
inline void TimeInversionRuns(benchmark::State& state, const inversion::EngineSettings& settings,
                              const nlohmann::json& doc) {
  int iterations = 0;
  double fit = 0.0;
  std::size_t positions = 0;
  for (auto _ : state) {
    inversion::InversionJob job(settings, inversion::ReadInputModel(doc), nullptr, {});
    inversion::RunInversionLoop(job);
    iterations = job.results.final_record ? job.results.final_record->Iteration : -1;
    positions = job.input.Model_position.size();
    fit = 0.0;
    for (const inversion::ModelPositionRecord& p : job.input.Model_position) fit += p.DataFit;
    fit /= static_cast<double>(positions);
  }
  state.counters["positions"] = static_cast<double>(positions);
  state.counters["iterations"] = iterations;
  state.counters["mean_data_fit"] = fit;
  state.counters["peak_rss_MB"] = PeakResidentMegabytes();
  state.counters["cores"] = std::thread::hardware_concurrency();
}

// Shared by the inversion benchmarks: the process's peak resident memory, the peak of one job above what the
// process held before it, and the timed loop that builds and inverts one job per benchmark iteration with the
// counters they all report.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/inversion/inversion_loop.h"

inline double PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A field of /proc/self/status in MB ("VmRSS", "VmHWM"); 0 when it cannot be read.
inline double ProcessStatusMegabytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(key.size() + 1));
    double kb = 0.0;
    fields >> kb;
    return kb / 1024.0;
  }
  return 0.0;
}

// Starts a new peak window: freed heap goes back to the system and the kernel's high-water mark (VmHWM) drops
// to the current resident size. Returns that size in MB.
inline double StartPeakWindow() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return ProcessStatusMegabytes("VmRSS");
}

// Counters: positions, iterations of the last run, its mean DataFit, peak_rss_MB (the process's), job_peak_MB
// (the last run's peak above the resident size before it: reading the job document into records, the
// inversion and the appraisal), job_KB_per_position and cores.
inline void TimeInversionRuns(benchmark::State& state, const inversion::EngineSettings& settings,
                              const nlohmann::json& doc) {
  int iterations = 0;
  double fit = 0.0;
  double job_peak = 0.0;
  std::size_t positions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double before = StartPeakWindow();
    state.ResumeTiming();
    {
      inversion::InversionJob job(settings, inversion::ReadInputModel(doc), nullptr, {});
      inversion::RunInversionLoop(job);
      iterations = job.results.final_record ? job.results.final_record->Iteration : -1;
      positions = job.input.Model_position.size();
      fit = 0.0;
      for (const inversion::ModelPositionRecord& p : job.input.Model_position) fit += p.DataFit;
      fit /= static_cast<double>(positions);
    }
    job_peak = ProcessStatusMegabytes("VmHWM") - before;
  }
  state.counters["positions"] = static_cast<double>(positions);
  state.counters["iterations"] = iterations;
  state.counters["mean_data_fit"] = fit;
  state.counters["peak_rss_MB"] = PeakResidentMegabytes();
  state.counters["job_peak_MB"] = job_peak;
  state.counters["job_KB_per_position"] = positions > 0 ? job_peak * 1024.0 / static_cast<double>(positions) : 0.0;
  state.counters["cores"] = std::thread::hardware_concurrency();
}

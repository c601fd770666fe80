// The shared frame of the instruction-set probes: a fixed earth and low-pass filter to solve, and a main that
// writes a probe's values as exact hexadecimal doubles or compares two such files value by value. Each probe is
// built once against each instruction-set build so CTest can check that both builds compute the same bits.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "engine/forward/forward_records.h"

namespace inversion::testing {

constexpr int kIsaProbeSkip = 77;

// Five layers with strong contrasts, and two low-pass stages.
inline void IsaProbeEarth(EarthModel& m, ReceiverLowPass& lp) {
  m.layerCount = 5;
  m.resistivity = {40.0, 8.0, 150.0, 20.0, 500.0};
  m.topDepth = {0.0, 10.0, 35.0, 70.0, 130.0};
  lp.halfRepetitionRate = 25.0;
  lp.cutoffFrequencies = {3e5, 4.5e5};
}

inline bool ReadIsaProbeFile(const std::string& path, std::vector<double>& values) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) values.push_back(std::strtod(line.c_str(), nullptr));
  return true;
}

// "write FILE" (skipped where the build's instructions are missing) or "compare FILE FILE"; an empty probe fails.
template <class Probe>
int RunIsaProbe(int argc, char** argv, const char* name, Probe probe) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 3) {
#if defined(__AVX2__)
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return kIsaProbeSkip;
#endif
    const std::vector<double> values = probe();
    if (values.empty()) return 1;
    FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) return 1;
    for (double v : values) std::fprintf(out, "%a\n", v);
    return std::fclose(out) == 0 ? 0 : 1;
  }
  if (mode == "compare" && argc == 4) {
    std::vector<double> a, b;
    if (!ReadIsaProbeFile(argv[2], a) || !ReadIsaProbeFile(argv[3], b)) return kIsaProbeSkip;
    if (a.empty() || a.size() != b.size()) {
      std::cerr << "The probe files differ in length: " << a.size() << " and " << b.size() << ".\n";
      return 1;
    }
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i] ? 1 : 0;
    std::cout << a.size() << " values, " << differ << " differ\n";
    return differ == 0 ? 0 : 1;
  }
  std::cerr << "usage: " << name << " write FILE | compare FILE FILE\n";
  return 2;
}

}  // namespace inversion::testing

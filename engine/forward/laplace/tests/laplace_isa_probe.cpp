// Writes Laplace-domain solves (response and every derivative column) of a fixed set of
// configurations as exact hexadecimal doubles, or compares two such files for identity. Built once
// against each instruction-set build so CTest can check that both builds compute the same bits.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "engine/forward/laplace/laplace_solver.h"

namespace {

using namespace inversion;

constexpr int kSkip = 77;

std::vector<double> Probe() {
  EarthModel m;
  m.layer_count = 5;
  m.resistivity = {40.0, 8.0, 150.0, 20.0, 500.0};
  m.top_depth = {0.0, 10.0, 35.0, 70.0, 130.0};
  FilterRepetitionConfig lp;
  lp.half_inverse_period = 25.0;
  lp.cutoff_hz = {3e5, 4.5e5};
  std::vector<double> all;
  for (int kind = 0; kind < 3; ++kind) {
    LoopGeometry g;
    g.loop_area = 1600.0;
    g.tx_height = {1.0, 1.0};
    g.rx_height = {1.0, 1.0};
    g.corners_x = {-20.0, 20.0, 20.0, -20.0};
    g.corners_y = {-20.0, -20.0, 20.0, 20.0};
    g.rx_dx = kind == 2 ? 3.0 : 0.0;
    g.rx_dy = kind == 2 ? 4.0 : 0.0;
    ForwardOptions o;
    o.want_derivatives = 1;
    o.txheight_column = 1;
    o.numerical_derivatives = kind == 1 ? 1 : 0;
    ForwardSolverOutput out;
    if (!SolveLaplaceWithDerivatives(m, g, RequestedTimes{}, lp, o, out)) return {};
    all.insert(all.end(), out.response.begin(), out.response.end());
    all.insert(all.end(), out.derivatives.begin(), out.derivatives.end());
  }
  return all;
}

bool Read(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 3) {
#if defined(__AVX2__)
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return kSkip;
#endif
    const std::vector<double> values = Probe();
    if (values.empty()) return 1;
    FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) return 1;
    for (double v : values) std::fprintf(out, "%a\n", v);
    return std::fclose(out) == 0 ? 0 : 1;
  }
  if (mode == "compare" && argc == 4) {
    std::vector<std::string> a, b;
    if (!Read(argv[2], a) || !Read(argv[3], b)) return kSkip;
    if (a.empty() || a != b) {
      std::cerr << "The two builds' Laplace solves differ.\n";
      return 1;
    }
    return 0;
  }
  std::cerr << "usage: laplace_isa_probe write FILE | compare FILE FILE\n";
  return 2;
}
